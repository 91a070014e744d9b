#include "streams/BufferedStream.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstring>

namespace slib {

CBufferedStream::CBufferedStream(CStream& inner, int32_t bufferSize)
    : inner(&inner), bufferSize(bufferSize) {
    if (bufferSize <= 0)
        throw invalid_parameter("bufferSize");
    buffer.resize(bufferSize);
}

// A destructor must not throw: a failure to write the last bytes is logged. Callers that
// must know call Flush first.
CBufferedStream::~CBufferedStream() {
    try {
        WritePending();
    } catch (const exception& error) {
        Log("CBufferedStream: pending bytes lost: " + error.Message());
    } catch (...) {
        Log("CBufferedStream: pending bytes lost");
    }
}

void CBufferedStream::Empty() {
    fill = 0;
    cursor = 0;
    mode = Idle;
}

// The buffer is emptied before the write so that a failed write is not repeated later.
void CBufferedStream::WritePending() {
    if (mode != Writing)
        return;
    int32_t pending = cursor;
    Empty();
    if (pending > 0)
        Write(*inner, buffer.data(), pending);
}

// Read-ahead that was not used is given back so that the inner stream stands at the
// position the caller sees; a write after a read then lands where the caller expects.
void CBufferedStream::GiveBackReadAhead() {
    if (mode == Reading && cursor < fill)
        inner->seek(cursor - fill, FromCurrent);
    if (mode == Reading)
        Empty();
}

int32_t CBufferedStream::WriteBuffer(const void* bytes, int32_t count) {
    GiveBackReadAhead();
    if (count > bufferSize - cursor) {
        WritePending();
        Empty();
        if (count >= bufferSize)
            return inner->WriteBuffer(bytes, count);
    }
    std::memcpy(buffer.data() + cursor, bytes, count);
    cursor += count;
    fill = cursor;
    mode = Writing;
    return count;
}

int32_t CBufferedStream::ReadBuffer(void* bytes, int32_t count) {
    WritePending();
    char* target = static_cast<char*>(bytes);
    int32_t available = fill - cursor;
    if (available >= count) {
        std::memcpy(target, buffer.data() + cursor, count);
        cursor += count;
        if (cursor == fill)
            Empty();
        return count;
    }
    std::memcpy(target, buffer.data() + cursor, available);
    // A refill that came back short met the end of the data.
    if (mode == Reading && fill < bufferSize) {
        Empty();
        return available;
    }
    int32_t wanted = count - available;
    if (wanted >= bufferSize) {
        Empty();
        int32_t received = inner->ReadBuffer(target + available, wanted);
        return available + std::max(received, 0);
    }
    fill = std::max(inner->ReadBuffer(buffer.data(), bufferSize), 0);
    cursor = 0;
    mode = Reading;
    int32_t chunk = std::min(wanted, fill);
    std::memcpy(target + available, buffer.data(), chunk);
    cursor = chunk;
    return available + chunk;
}

int32_t CBufferedStream::position() {
    int32_t below = inner->position();
    if (mode == Reading)
        return below + cursor - fill;
    if (mode == Writing)
        return below + cursor;
    return below;
}

// Bytes still waiting in the buffer may already reach past the end below.
int32_t CBufferedStream::size() {
    int32_t below = inner->size();
    if (mode == Writing)
        return std::max(below, position());
    return below;
}

void CBufferedStream::set_position(int32_t value) {
    WritePending();
    Empty();
    inner->set_position(value);
}

void CBufferedStream::set_size(int32_t value) {
    WritePending();
    GiveBackReadAhead();
    inner->set_size(value);
}

int32_t CBufferedStream::seek(int32_t distance, int origin) {
    if (origin == FromCurrent) {
        distance += position();
        origin = FromBeginning;
    }
    WritePending();
    Empty();
    return inner->seek(distance, origin);
}

void CBufferedStream::Flush() {
    WritePending();
    inner->Flush();
}

} // namespace slib
