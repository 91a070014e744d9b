#pragma once

#include "streams/Stream.h"

#include <cstdint>
#include <vector>

namespace slib {

// Gathers small transfers into transfers of bufferSize bytes on the inner stream, which is
// not owned. Callers seek (or set the position) between reading and writing. Pending writes
// reach the inner stream on Flush, on any move of the position and on destruction.
class CBufferedStream : public CStream {
public:
    CBufferedStream(CStream& inner, int32_t bufferSize);
    ~CBufferedStream() override;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override;
    int32_t size() override;
    void set_position(int32_t value) override;
    void set_size(int32_t value) override;
    int32_t seek(int32_t offset, int origin) override;
    void Flush() override;

private:
    enum Mode { Idle = 0, Reading = 1, Writing = 2 };

    void WritePending();
    void GiveBackReadAhead();
    void Empty();

    CStream* inner;
    std::vector<char> buffer;
    int32_t bufferSize;
    int32_t fill = 0;
    int32_t cursor = 0;
    Mode mode = Idle;
};

} // namespace slib
