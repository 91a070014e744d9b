#include "foundation/Log.h"

#include "foundation/Path.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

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
    const int64_t newSize = slib::AppendToFile(output, line.CStr(), line.Length());
    if (newSize > maxSize)
        RenameTo(output, output + "." + DateTime::Now().Format("%Y%m%d%H%M%S"));
}

// Lines end with CR LF as built, so standard output is switched to binary mode: in text
// mode the run time would write CR CR LF.
void Logger::WriteStandardOutput(const string& line) {
    const int descriptor = _fileno(stdout);
    if (descriptor < 0 || _get_osfhandle(descriptor) == -1 || _get_osfhandle(descriptor) == -2)
        return;
    static const bool binary = _setmode(descriptor, _O_BINARY) != -1;
    (void)binary;
    std::fwrite(line.CStr(), 1, static_cast<size_t>(line.Length()), stdout);
    std::fflush(stdout);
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
