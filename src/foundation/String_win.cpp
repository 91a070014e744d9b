#include "foundation/String.h"

#include <windows.h>

namespace slib {

// The executable's path never changes while the process runs, so it is read once.
string string::ModuleFileName() {
    static const string path = [] {
        char buffer[MAX_PATH + 1] = {0};
        const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
        return string(buffer, static_cast<int>(length));
    }();
    return path;
}

} // namespace slib
