#include "streams/Stream.h"

#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/Translator.h"
#include "streams/StreamObserver.h"

#include <openssl/evp.h>

#include <memory>
#include <new>
#include <vector>

namespace slib {

// Observers are told the stream is going away so that none keeps a pointer to it. A
// destructor must not throw, so an observer that fails to detach cleanly is dropped anyway.
CStream::~CStream() {
    if (!observers)
        return;
    while (observers->Count > 0) {
        IStreamObserver* observer = observers->Get(0);
        try {
            observer->Detach(this);
        } catch (...) {
        }
        if (observers->Count > 0 && observers->Get(0) == observer)
            observers->Extract(observer);
    }
    delete observers;
}

int32_t CStream::position() {
    return seek(0, FromCurrent);
}

int32_t CStream::size() {
    int32_t remembered = position();
    int32_t result = seek(0, FromEnd);
    seek(remembered, FromBeginning);
    return result;
}

// A negative position is refused before seek, whose failure answer (-1) it would match.
void CStream::set_position(int32_t value) {
    if (value < 0 || seek(value, FromBeginning) != value)
        throw exception(Tr("set stream position fail"));
}

void CStream::set_size(int32_t value) {}

int32_t CStream::seek(int32_t offset, int origin) {
    throw exception("CStream::seek unsupported");
}

void CStream::Flush() {}

void CStream::Finish() {}

void Write(CStream& stream, const void* bytes, int32_t count) {
    int32_t written = stream.WriteBuffer(bytes, count);
    if (written < count)
        throw exception(Tr("write to stream fail"));
    NotifyTransfer(stream, written);
}

void Read(CStream& stream, void* bytes, int32_t count) {
    if (count == 0)
        return;
    int32_t received = stream.ReadBuffer(bytes, count);
    if (received < count)
        throw exception(Tr("read from stream fail"));
    NotifyTransfer(stream, received);
}

// Copies until a read comes back short of a full block; returns the bytes copied.
int32_t CopyAll(CStream& destination, CStream& source) {
    std::vector<char> buffer(StreamCopyBlock);
    int32_t total = 0;
    for (;;) {
        int32_t received = source.ReadBuffer(buffer.data(), StreamCopyBlock);
        if (received <= 0)
            break;
        Write(destination, buffer.data(), received);
        NotifyTransfer(source, received);
        total += received;
        if (received < StreamCopyBlock)
            break;
    }
    return total;
}

// A short read is not an error as long as the source has more to give (sockets and pipes
// deliver what they have); only a source that ends before count bytes fails the copy.
void CopyFrom(CStream& destination, CStream& source, int32_t count) {
    std::vector<char> buffer(StreamCopyBlock);
    while (count > 0) {
        int32_t wanted = count < StreamCopyBlock ? count : StreamCopyBlock;
        int32_t received = source.ReadBuffer(buffer.data(), wanted);
        if (received <= 0)
            throw exception(Tr("copy stream fail"));
        Write(destination, buffer.data(), received);
        NotifyTransfer(source, received);
        count -= received;
    }
}

// The length travels in one byte, so longer texts cannot be framed; refusing them keeps the
// reader in step with the writer.
void WriteUInt32Le(CStream& stream, uint32_t value) {
    unsigned char bytes[4];
    PutUInt32Le(bytes, value);
    Write(stream, bytes, 4);
}

uint32_t ReadUInt32Le(CStream& stream) {
    unsigned char bytes[4];
    Read(stream, bytes, 4);
    return GetUInt32Le(bytes);
}

void WriteShortString(CStream& stream, const string& text) {
    if (text.Length() > 255)
        throw invalid_parameter("text");
    uint8_t length = static_cast<uint8_t>(text.Length());
    Write(stream, &length, 1);
    Write(stream, text.CStr(), length);
}

string ReadShortString(CStream& stream) {
    uint8_t length = 0;
    Read(stream, &length, 1);
    string text;
    text.Reserve(length);
    text.SetLength(length);
    Read(stream, text.Data(), length);
    return text;
}

void WriteLine(CStream& stream, const string& text) {
    Write(stream, text.CStr(), text.Length());
    Write(stream, "\r\n", 2);
}

// Reads byte by byte so that nothing after the line is consumed. The end of the stream ends
// the line too.
string ReadLine(CStream& stream) {
    string line;
    char c = 0;
    while (stream.ReadBuffer(&c, 1) == 1) {
        NotifyTransfer(stream, 1);
        if (c == '\n' || c == '\0')
            break;
        line.Append(c);
    }
    if (c == '\n' && line.Length() > 0 && line.CStr()[line.Length() - 1] == '\r')
        line.SetLength(line.Length() - 1);
    return line;
}

string StreamMD5(CStream& stream) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        throw exception("MD5 digest unavailable");
    std::vector<char> buffer(StreamCopyBlock);
    for (;;) {
        int32_t received = stream.ReadBuffer(buffer.data(), StreamCopyBlock);
        if (received <= 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), received);
        NotifyTransfer(stream, received);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);

    static const char digits[] = "0123456789abcdef";
    string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.Append(digits[digest[i] >> 4]);
        text.Append(digits[digest[i] & 15]);
    }
    return text;
}

void AttachObserver(CStream& stream, IStreamObserver* observer) {
    if (!stream.observers)
        stream.observers = new CPointerList<IStreamObserver>(false);
    stream.observers->Add(observer);
}

void DetachObserver(CStream& stream, IStreamObserver* observer) {
    if (stream.observers)
        stream.observers->Extract(observer);
}

// An observer may detach itself while it is told; the index then stays on the next one.
void NotifyTransfer(CStream& stream, int32_t count) {
    CPointerList<IStreamObserver>* list = stream.observers;
    if (!list)
        return;
    for (int i = 0; i < list->Count;) {
        IStreamObserver* observer = list->Get(i);
        observer->OnTransfer(&stream, count);
        if (i < list->Count && list->Get(i) == observer)
            ++i;
    }
}

} // namespace slib
