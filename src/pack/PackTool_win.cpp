#include "pack/PackTool.h"

#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/WideText.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

using slib::string;

// The box names no owner: the tool runs before any window of the program exists. Its text is
// the program's word for "done" and is shown as it stands in every language.
void ShowPackToolDone(const string& caption) {
    slib::ShowMessageBox(nullptr, "Готово", caption, MB_OK);
}

namespace {

string FullPath(const string& path) {
    char full[MAX_PATH * 2] = {0};
    const DWORD length = GetFullPathNameA(path.IsEmpty() ? "." : path.CStr(),
                                          static_cast<DWORD>(sizeof(full)), full, nullptr);
    if (length == 0 || length >= sizeof(full))
        return string();
    return string(full, static_cast<int>(length));
}

} // namespace

// The system resolves the path as the file was written: "..", drives and a leading "\" are
// taken the way they would have been, so only a file really under the folder counts.
bool IsUnpackedInto(const string& folder, const string& name) {
    const string base = slib::IncludeTrailingBackslash(FullPath(folder));
    const string target = FullPath(slib::IncludeTrailingBackslash(folder) + name);
    if (base.IsEmpty() || target.Length() <= base.Length())
        return false;
    if (!string::StartsWith(base, target, true))
        return false;
    return slib::FileExists(target);
}

// Lines end with CR LF, written as they are (binary mode), as a Windows console or a script
// reading a redirected file expects. Only standard output is touched: a script may well start
// the program with no standard input at all. Without a console and without redirection the
// report goes nowhere; the exit code still tells the script the outcome.
void PrintPackToolReport(const slib::StringList& lines) {
    if (!slib::AttachParentConsole())
        return;
    _setmode(_fileno(stdout), _O_BINARY);
    for (int i = 0; i < lines.Count; ++i) {
        const slib::string line = lines.Get(i) + "\r\n";
        std::fwrite(line.CStr(), 1, static_cast<size_t>(line.Length()), stdout);
    }
    std::fflush(stdout);
}
