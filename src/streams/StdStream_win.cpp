#include "streams/StdStream.h"

#include "foundation/Exception.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace slib {

CStdStream::CStdStream() {
    if (_setmode(_fileno(stdout), _O_BINARY) == -1)
        throw exception("cant set stdout to binary mode");
    if (_setmode(_fileno(stdin), _O_BINARY) == -1)
        throw exception("cant set stdin to binary mode");
}

int32_t CStdStream::WriteBuffer(const void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    return static_cast<int32_t>(std::fwrite(bytes, 1, static_cast<size_t>(count), stdout));
}

int32_t CStdStream::ReadBuffer(void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    return static_cast<int32_t>(std::fread(bytes, 1, static_cast<size_t>(count), stdin));
}

} // namespace slib
