#pragma once

#include "net/HttpResponse.h"
#include "streams/Stream.h"

#include <cstdint>
#include <memory>

class CSocketClient;

// Puts a plain connection into non-blocking mode; false when the system refuses.
bool HttpSetNonBlocking(CSocketClient& client);

// The receiving side of a connection, read ahead in large blocks: a response head is read a
// byte at a time, and chunk lines too, which straight from the socket would cost a system
// call (and a wait) per byte. Reads deliver the whole count unless the server closes the
// connection first; then they deliver what came, and 0 after it, as a file does at its end.
// Bytes past the body are never used: every request has a connection of its own.
//
// The whole answer must arrive within the time limit given at construction (0: none): a
// read after it raises socket_stream_timeout, however steadily the bytes trickle in.
class CHttpReceiveStream : public slib::CStream {
public:
    explicit CHttpReceiveStream(CSocketClient& client, int timeLimitMs = 0);

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override { return delivered; }

    bool Closed() const { return closed; }

    // The end of the connection is the end of the data (a body without a length): over TLS
    // it then counts only with the server's close notification, since without it anyone on
    // the way could have cut the data short. Such an end raises socket_exception instead.
    void RequireCloseNotify() { requireCloseNotify = true; }

    // How long a read waits for data before the connection counts as dead.
    static constexpr int ReadWaitMs = 5000;
    static constexpr int32_t BlockSize = 65536;

private:
    int32_t ReceiveSome(char* buffer, int32_t count);
    void CheckTimeLimit();
    void CheckProperEnd();

    CSocketClient* client; // not owned
    std::unique_ptr<char[]> block;
    HttpDeadline deadline;
    int32_t filled = 0;
    int32_t cursor = 0;
    int32_t delivered = 0;
    bool closed = false;
    bool requireCloseNotify = false;
    bool cutShort = false;
    bool tryFirst; // a plain, non-blocking connection: receive first, wait only when empty
};

// A body of known length (Content-Length) over the connection's stream. With UnknownLength
// no limit applies and the body lasts as long as the connection, so that the server's
// orderly close ends it (a short read of the inner stream); with a known length, 0 included,
// the body ends there and a short read is an error.
class CHttpStream : public slib::CStream {
public:
    static const int32_t UnknownLength = -1;

    CHttpStream(slib::CStream& inner, int32_t contentLength);
    ~CHttpStream() override;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override;

    int32_t ContentLength() const { return contentLength; }

private:
    slib::CStream* inner; // not owned
    int32_t contentLength;
    int32_t start; // the inner position where the body begins
};

// The chunked transfer coding: writing frames every buffer as one chunk and ends the body
// with the zero-size chunk on Finish; reading takes the chunks apart until the zero-size one.
class CHttpChunkedStream : public slib::CStream {
public:
    explicit CHttpChunkedStream(slib::CStream& inner);
    ~CHttpChunkedStream() override;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override { return delivered; }
    void Finish() override;

    bool EndOfBody() const { return endOfBody; }

    // Longest chunk line (without its line break) the reader accepts.
    static constexpr int MaxLineLength = 127;

private:
    slib::string ReadChunkLine();
    void ReadChunkSize();
    void ReadChunkData(char* buffer, int32_t count);

    slib::CStream* inner; // not owned
    uint32_t chunkSize = 0;
    uint32_t consumed = 0;
    int writeState = 0; // 0 nothing written, 1 chunks written, -1 terminated
    bool endOfBody = false;
    int32_t delivered = 0;
};
