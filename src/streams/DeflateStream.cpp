/*
 * Wraps zlib in two one-way streams. CDeflateStream feeds each write through deflate into a fixed
 * output buffer that is emptied to the inner stream, and Finish ends the zlib data. CInflateStream
 * refills an input buffer from the inner stream and inflates into the caller's buffer until that
 * buffer is full or the data ends. Each keeps its z_stream in a State created by the constructor
 * and ended in the destructor, and both count uncompressed bytes as their position.
 */
#include "streams/DeflateStream.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <zlib.h>

#include <cstring>

namespace slib {

namespace {

// The library version the streams announce at initialisation.
const char* const ZlibVersionText = "1.2.3";

// Output space below which the compressor's buffer is written out.
const uInt LowWater = 16;

[[noreturn]] void ThrowZlib(int code, const z_stream& stream) {
    // Prefers the message zlib left on the stream and falls back to the generic text for the code.
    throw zlib_exception(code, stream.msg != nullptr ? stream.msg : zError(code));
}

} // namespace

struct CDeflateStream::State {
    z_stream stream;
};

struct CInflateStream::State {
    z_stream stream;
};

CDeflateStream::CDeflateStream(CStream& inner) : inner(&inner), state(new State) {
    std::memset(&state->stream, 0, sizeof(state->stream));
    int code = deflateInit_(&state->stream, Z_DEFAULT_COMPRESSION, ZlibVersionText,
                            static_cast<int>(sizeof(z_stream)));
    if (code != Z_OK) {
        // The z_stream is copied before State is deleted, so its message can still be used for the
        // exception.
        z_stream failed = state->stream;
        delete state;
        ThrowZlib(code, failed);
    }
    state->stream.next_out = reinterpret_cast<Bytef*>(output);
    state->stream.avail_out = OutputLength;
}

// Finishing here is the fallback for callers that did not call Finish; a destructor must not
// throw, so its failures are only logged.
CDeflateStream::~CDeflateStream() {
    if (!finished) {
        try {
            Finish();
        } catch (const exception& error) {
            Log("CDeflateStream: compressed data left unfinished: " + error.Message());
        } catch (...) {
            Log("CDeflateStream: compressed data left unfinished");
        }
    }
    deflateEnd(&state->stream);
    delete state;
}

// Writes the filled part of the output buffer to the inner stream and starts it afresh.
void CDeflateStream::WriteOutput() {
    int32_t filled = OutputLength - static_cast<int32_t>(state->stream.avail_out);
    state->stream.next_out = reinterpret_cast<Bytef*>(output);
    state->stream.avail_out = OutputLength;
    if (filled > 0)
        Write(*inner, output, filled);
}

void CDeflateStream::Deflate(int flush) {
    z_stream& stream = state->stream;
    // Loops until the input is used up, or when finishing until zlib reports the end. Whenever
    // fewer than LowWater bytes of room remain, the output buffer is emptied, so deflate always
    // has space to write into.
    for (;;) {
        int code = deflate(&stream, flush);
        if (flush == Z_FINISH && code == Z_STREAM_END)
            return;
        // No progress possible is not an error for a caller that gave no input.
        if (code == Z_BUF_ERROR && stream.avail_in == 0 && flush != Z_FINISH)
            return;
        if (code != Z_OK)
            ThrowZlib(code, stream);
        if (stream.avail_out < LowWater)
            WriteOutput();
        else if (flush != Z_FINISH && stream.avail_in == 0)
            return;
    }
}

int32_t CDeflateStream::WriteBuffer(const void* bytes, int32_t count) {
    if (finished)
        throw exception("CDeflateStream::WriteBuffer after Finish");
    if (count <= 0)
        return 0;
    z_stream& stream = state->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<void*>(bytes));
    stream.avail_in = static_cast<uInt>(count);
    Deflate(Z_NO_FLUSH);
    // Output already produced is sent on after every write, though zlib may still hold input back
    // until more arrives or Finish is called.
    WriteOutput();
    total += count;
    return count;
}

int32_t CDeflateStream::ReadBuffer(void* bytes, int32_t count) {
    throw exception("CDeflateStream::ReadBuffer unsupported");
}

// Marked finished before the work so that a failure is not retried by the destructor.
void CDeflateStream::Finish() {
    if (finished)
        return;
    finished = true;
    z_stream& stream = state->stream;
    // With no input and Z_FINISH, Deflate writes out zlib's pending data and trailer, looping
    // until Z_STREAM_END.
    stream.next_in = nullptr;
    stream.avail_in = 0;
    Deflate(Z_FINISH);
    WriteOutput();
}

CInflateStream::CInflateStream(CStream& inner) : inner(&inner), state(new State) {
    std::memset(&state->stream, 0, sizeof(state->stream));
    int code = inflateInit_(&state->stream, ZlibVersionText, static_cast<int>(sizeof(z_stream)));
    if (code != Z_OK) {
        z_stream failed = state->stream;
        delete state;
        ThrowZlib(code, failed);
    }
}

CInflateStream::~CInflateStream() {
    inflateEnd(&state->stream);
    delete state;
}

int32_t CInflateStream::WriteBuffer(const void* bytes, int32_t count) {
    throw exception("CInflateStream::WriteBuffer unsupported");
}

int32_t CInflateStream::ReadBuffer(void* bytes, int32_t count) {
    // Once the end of the compressed data was reached, every read answers 0 without touching the
    // inner stream.
    if (count <= 0 || ended)
        return 0;
    z_stream& stream = state->stream;
    stream.next_out = static_cast<Bytef*>(bytes);
    stream.avail_out = static_cast<uInt>(count);
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            // The inner stream is read only after zlib has used all earlier input; a read of 0 or
            // less gives zlib no new input.
            int32_t received = inner->ReadBuffer(input, InputLength);
            stream.next_in = reinterpret_cast<Bytef*>(input);
            stream.avail_in = received > 0 ? static_cast<uInt>(received) : 0;
        }
        int code = inflate(&stream, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            ended = true;
            // A read that reaches the end returns only what was produced: with 100 asked and 40
            // left in avail_out, it returns 60. The size is fixed at the total unless set_size
            // already gave one.
            int32_t produced = count - static_cast<int32_t>(stream.avail_out);
            total += produced;
            if (knownSize == -1)
                knownSize = total;
            return produced;
        }
        if (code != Z_OK)
            ThrowZlib(code, stream);
    }
    total += count;
    return count;
}

} // namespace slib
