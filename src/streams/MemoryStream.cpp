#include "streams/MemoryStream.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace slib {

namespace {

// From this capacity on the buffer at least doubles when it grows.
const int64_t GeometricFrom = 65536;

// The growth rule alone adds only about twice the write to a stream that is appended to, so
// copying a large file into memory block by block would move a quadratic number of bytes. A
// large buffer therefore at least doubles; small ones follow the rule exactly.
int64_t GrownCapacity(int64_t wanted, int64_t capacity) {
    if (capacity >= GeometricFrom && wanted < 2 * capacity)
        return 2 * capacity;
    return wanted;
}

} // namespace

CMemoryStream::~CMemoryStream() {
    std::free(data_);
}

// Grows to twice the end of the write, less what is already held, so that a run of small
// writes reallocates rarely. A write that cannot be held is reported as short.
int32_t CMemoryStream::WriteBuffer(const void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    if (count > INT32_MAX - position_)
        count = INT32_MAX - position_;
    int32_t end = position_ + count;
    if (end > capacity_ &&
        !Reallocate(GrownCapacity(2 * static_cast<int64_t>(end) - size_, capacity_)))
        return 0;
    std::memcpy(data_ + position_, bytes, count);
    position_ = end;
    if (size_ < position_)
        size_ = position_;
    return count;
}

int32_t CMemoryStream::ReadBuffer(void* bytes, int32_t count) {
    if (count > size_ - position_)
        count = size_ - position_;
    if (count <= 0)
        return 0;
    std::memcpy(bytes, data_ + position_, count);
    position_ += count;
    return count;
}

// Bytes gained by growing read as zeros, never as what an earlier, longer content left.
void CMemoryStream::set_size(int32_t value) {
    if (value < 0)
        throw invalid_parameter("size");
    if (value > capacity_ &&
        !Reallocate(GrownCapacity(2 * static_cast<int64_t>(value) - capacity_, capacity_)))
        throw std::bad_alloc();
    if (value > size_)
        std::memset(data_ + size_, 0, value - size_);
    size_ = value;
    if (position_ > value)
        position_ = value;
}

// Moving past the end extends the stream; seek never does.
void CMemoryStream::set_position(int32_t value) {
    if (value < 0)
        throw exception(Tr("set stream position fail"));
    if (value > size_)
        set_size(value);
    position_ = value;
}

int32_t CMemoryStream::seek(int32_t offset, int origin) {
    int64_t base = 0;
    if (origin == FromCurrent)
        base = position_;
    else if (origin == FromEnd)
        base = size_;
    else if (origin != FromBeginning)
        throw invalid_parameter("origin");
    int64_t target = base + offset;
    if (target < 0)
        target = 0;
    if (target > size_)
        target = size_;
    position_ = static_cast<int32_t>(target);
    return position_;
}

void CMemoryStream::UseMemory(const void* memory, int32_t size) {
    std::free(data_);
    data_ = static_cast<char*>(const_cast<void*>(memory));
    size_ = size;
    capacity_ = size;
    position_ = 0;
}

void CMemoryStream::ForgetMemory() {
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    position_ = 0;
}

bool CMemoryStream::Reallocate(int64_t capacity) {
    if (capacity > INT32_MAX)
        capacity = INT32_MAX;
    char* grown = static_cast<char*>(std::realloc(data_, static_cast<size_t>(capacity)));
    if (!grown)
        return false;
    data_ = grown;
    capacity_ = static_cast<int32_t>(capacity);
    return true;
}

} // namespace slib
