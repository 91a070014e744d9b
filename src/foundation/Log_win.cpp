#include "foundation/Log.h"

#include "foundation/Path.h"
#include "streams/FileStream.h"

#include <windows.h>

#include <cstdio>

namespace slib {

namespace {

bool IsUsableHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

// The file is opened for each line so that others can read it while the program runs. The
// line that takes the file past the limit is kept in it; the file is then put aside under a
// time-stamped name and the next line starts a new one.
void Logger::AppendToFile(const string& line) {
    int32_t newSize = 0;
    {
        CFileStream file(FileOpenWrite, output, FILE_SHARE_READ | FILE_SHARE_WRITE);
        file.seek(0, FromEnd);
        slib::Write(file, line.CStr(), line.Length());
        newSize = file.position();
    }
    if (newSize > maxSize)
        RenameTo(output, output + "." + DateTime::Now().Format("%Y%m%d%H%M%S"));
}

// A GUI program gets no console of its own. Started from a console, it writes its standard
// output there; started with its output redirected to a file or pipe, it keeps that. Returns
// whether standard output leads anywhere.
bool AttachParentConsole() {
    if (IsUsableHandle(GetStdHandle(STD_OUTPUT_HANDLE)))
        return true;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    // The run time bound its stdout at start-up, when there was nothing to bind to.
    if (!std::freopen("CONOUT$", "w", stdout))
        return false;
    return true;
}

} // namespace slib
