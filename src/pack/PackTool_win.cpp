#include "pack/PackTool.h"

#include "foundation/Log.h"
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
