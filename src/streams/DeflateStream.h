#pragma once

#include "streams/Stream.h"

#include <cstdint>

namespace slib {

// Compresses what is written to it into the inner stream (zlib format, default level). The
// inner stream is not owned. Finish ends the compressed data; a stream destroyed unfinished
// finishes quietly, logging any failure, because a destructor must not throw.
class CDeflateStream : public CStream {
public:
    explicit CDeflateStream(CStream& inner);
    ~CDeflateStream() override;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override { return total; }
    int32_t size() override { return declaredSize; }
    void set_size(int32_t value) override { declaredSize = value; }
    void Finish() override;

    bool Finished() const { return finished; }

private:
    struct State;
    static const int32_t OutputLength = 4096;

    void Deflate(int flush);
    void WriteOutput();

    CStream* inner;
    State* state;
    char output[OutputLength];
    int32_t declaredSize = -1;
    int32_t total = 0;
    bool finished = false;
};

// Decompresses zlib-format data read from the inner stream, which is not owned. Its size is
// unknown (-1) until set or until the end of the compressed data was read.
class CInflateStream : public CStream {
public:
    explicit CInflateStream(CStream& inner);
    ~CInflateStream() override;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override { return total; }
    int32_t size() override { return knownSize; }
    void set_size(int32_t value) override { knownSize = value; }

private:
    struct State;
    static const int32_t InputLength = 4096;

    CStream* inner;
    int32_t knownSize = -1;
    int32_t total = 0;
    State* state;
    char input[InputLength];
    bool ended = false;
};

} // namespace slib
