#include "streams/StdStream.h"

#include "foundation/Exception.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace slib {

namespace {

// A window program started without a console or redirection has no standard input at all;
// that is no reason to refuse writing to a standard output that exists.
bool IsOpen(FILE* file) {
    const int descriptor = _fileno(file);
    return descriptor >= 0 && _get_osfhandle(descriptor) != -1 && _get_osfhandle(descriptor) != -2;
}

} // namespace

CStdStream::CStdStream() {
    if (IsOpen(stdout) && _setmode(_fileno(stdout), _O_BINARY) == -1)
        throw exception("cant set stdout to binary mode");
    if (IsOpen(stdin) && _setmode(_fileno(stdin), _O_BINARY) == -1)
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
