#include "net/HttpStream.h"

#include "foundation/Cancellation.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "net/SSLCrypt.h"
#include "net/Socket.h"

#include <cstring>

using slib::exception;
using slib::string;

namespace {

// Raised when the server delivers less than it announced.
const char* const ServerDataLimit = "превышен лимит ожидания данных от сервера.";
// WSAECONNRESET, the code of a connection the peer dropped.
const int ConnectionResetCode = 10054;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Under TLS a receive that finds nothing looks like a closed session, so there the wait
// (which knows the session's own buffer) always comes first.
CHttpReceiveStream::CHttpReceiveStream(CSocketClient& client, int timeLimitMs)
    : client(&client), block(new char[BlockSize]), deadline(timeLimitMs) {
    tryFirst = !client.Ssl() && HttpSetNonBlocking(client);
}

int32_t CHttpReceiveStream::WriteBuffer(const void* bytes, int32_t count) {
    throw exception("CHttpReceiveStream::WriteBuffer unsupported");
}

int32_t CHttpReceiveStream::ReadBuffer(void* bytes, int32_t count) {
    char* out = static_cast<char*>(bytes);
    int32_t got = 0;
    while (got < count) {
        if (cursor == filled) {
            CheckProperEnd();
            if (closed)
                break;
            // A large read takes its bytes straight into the caller's memory.
            if (count - got >= BlockSize / 2) {
                got += ReceiveSome(out + got, count - got);
                continue;
            }
            filled = ReceiveSome(block.get(), BlockSize);
            cursor = 0;
            continue;
        }
        int32_t part = count - got < filled - cursor ? count - got : filled - cursor;
        memcpy(out + got, block.get() + cursor, part);
        cursor += part;
        got += part;
    }
    delivered += got;
    return got;
}

// One receive of whatever the connection holds, after the same bounded wait the socket's
// own reads use; 0 when the server has closed the connection.
int32_t CHttpReceiveStream::ReceiveSome(char* buffer, int32_t count) {
    slib::CheckAbort();
    bool wait = !tryFirst;
    for (;;) {
        CheckTimeLimit();
        // A wait that the answer's time limit cut short ends the answer.
        const int waitMs = deadline.LeftMs(ReadWaitMs);
        if (wait && !client->WaitReadable(waitMs)) {
            client->Disconnect();
            if (waitMs < ReadWaitMs)
                throw slib::socket_stream_timeout();
            throw slib::socket_exception(slib::Tr("reading data is timed out"), LastSocketError());
        }
        wait = true;
        int received = client->Receive(buffer, count);
        if (received == 0) {
            closed = true;
            cutShort = client->Ssl() && !client->Crypt()->CloseNotified();
            CheckProperEnd();
            return 0;
        }
        if (received > 0)
            return received;
    }
}

// The connection is given up: nothing more of this answer is worth waiting for.
void CHttpReceiveStream::CheckTimeLimit() {
    if (!deadline.Passed())
        return;
    client->Disconnect();
    throw slib::socket_stream_timeout();
}

// Raised on every read after such an end, so that a caller that goes on reading never takes
// the data for complete.
void CHttpReceiveStream::CheckProperEnd() {
    if (closed && cutShort && requireCloseNotify)
        throw slib::socket_exception(
            string::Format(
                slib::Tr("The TLS connection to %s ended without a close notification").CStr(),
                client->TlsName().CStr()),
            ConnectionResetCode);
}

CHttpStream::CHttpStream(slib::CStream& inner, int32_t contentLength)
    : inner(&inner), contentLength(contentLength), start(inner.position()) {}

// A length-limited body checks its length only by warnings: the server is the judge.
CHttpStream::~CHttpStream() {
    try {
        if (contentLength != UnknownLength && position() != contentLength)
            slib::Log("[http] warning: sended data less then Content_Length");
    } catch (...) {
        // A destructor reports nothing else.
    }
}

int32_t CHttpStream::WriteBuffer(const void* bytes, int32_t count) {
    if (contentLength != UnknownLength && count > contentLength - position())
        slib::Log("[http] warning: sended data exceeded Content_Length");
    return inner->WriteBuffer(bytes, count);
}

int32_t CHttpStream::ReadBuffer(void* bytes, int32_t count) {
    if (contentLength != UnknownLength) {
        int32_t left = contentLength - position();
        if (count > left)
            count = left;
    }
    if (count <= 0)
        return 0;
    int32_t received = inner->ReadBuffer(bytes, count);
    // The connection ended before the announced length: it was dropped, and callers that
    // retry dropped connections (the updater) must see a socket failure.
    if (received < count && contentLength != UnknownLength)
        throw slib::socket_exception(ServerDataLimit, ConnectionResetCode);
    return received < 0 ? 0 : received;
}

int32_t CHttpStream::position() {
    return inner->position() - start;
}

CHttpChunkedStream::CHttpChunkedStream(slib::CStream& inner) : inner(&inner) {}

// The terminating chunk must not be lost when the caller never called Finish; a failure here
// cannot leave a destructor, so it is only logged (the exception logs itself).
CHttpChunkedStream::~CHttpChunkedStream() {
    try {
        Finish();
    } catch (const exception&) {
    } catch (...) {
    }
}

// An empty write would be read as the end of the body, so it sends nothing.
int32_t CHttpChunkedStream::WriteBuffer(const void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    writeState = 1;
    string header = string::Format("%x \r\n", static_cast<unsigned>(count));
    slib::Write(*inner, header.CStr(), header.Length());
    slib::Write(*inner, bytes, count);
    slib::Write(*inner, "\r\n", 2);
    delivered += count;
    return count;
}

void CHttpChunkedStream::Finish() {
    if (writeState != 1)
        return;
    writeState = -1;
    slib::Write(*inner, "0\r\n\r\n", 5);
}

int32_t CHttpChunkedStream::ReadBuffer(void* bytes, int32_t count) {
    if (endOfBody)
        return 0;
    char* buffer = static_cast<char*>(bytes);
    int32_t got = 0;
    while (got < count) {
        if (chunkSize != 0 && consumed == chunkSize) {
            ReadChunkLine(); // the line break after the chunk data
            chunkSize = 0;
            consumed = 0;
        }
        if (chunkSize == 0) {
            ReadChunkSize();
            if (chunkSize == 0) {
                endOfBody = true;
                break; // trailer lines are not read
            }
        }
        uint32_t wanted = static_cast<uint32_t>(count - got);
        uint32_t left = chunkSize - consumed;
        int32_t part = static_cast<int32_t>(wanted < left ? wanted : left);
        ReadChunkData(buffer + got, part);
        consumed += part;
        got += part;
    }
    delivered += got;
    return got;
}

// Sizes are at most eight hexadecimal digits; anything else (extensions included) is refused.
void CHttpChunkedStream::ReadChunkSize() {
    string line = ReadChunkLine().Trim().ToLower();
    if (line.Length() > 8)
        throw exception("invalid chunk size");
    uint32_t size = 0;
    for (int i = 0; i < line.Length(); ++i) {
        int digit = HexDigitValue(line.CStr()[i]);
        if (digit < 0)
            throw exception("invalid chunk size format");
        size = size * 16 + static_cast<uint32_t>(digit);
    }
    chunkSize = size;
    consumed = 0;
}

void CHttpChunkedStream::ReadChunkData(char* buffer, int32_t count) {
    try {
        slib::Read(*inner, buffer, count);
    } catch (...) {
        throw slib::socket_stream_timeout();
    }
}

// One byte at a time, so that nothing of the next chunk is taken from the connection.
string CHttpChunkedStream::ReadChunkLine() {
    char line[MaxLineLength + 1];
    int length = 0;
    for (;;) {
        char c = 0;
        if (inner->ReadBuffer(&c, 1) != 1)
            throw exception(ServerDataLimit);
        if (c == '\n')
            break;
        line[length++] = c;
        if (length == MaxLineLength + 1) {
            slib::Log(string::Format("%s\n", string(line, MaxLineLength).CStr()));
            throw exception("Line is long");
        }
    }
    if (length > 0 && line[length - 1] == '\r')
        --length;
    return string(line, length);
}
