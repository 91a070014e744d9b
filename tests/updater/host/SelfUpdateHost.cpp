// A stand-in for the launcher that does nothing but update itself, so that the self-update
// can be tried end to end: the real executable replaced on disk, the real restart.
//
// Started plainly, it runs one background update (mode 0) over "pack.dat" beside it, with
// the settings of "setup.ini" beside it and the publisher key of its command line
// (updater.publisher_key=...), and writes "result.txt" (the updater's exit code and its last
// progress text). A successful self-update ends the process with code 1 and
// starts the new copy with " /autoupdate", which deletes the leftover "<exe>.bak" the way
// the launcher's start-up does and writes its command line to "restarted.txt".
#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Path.h"
#include "pack/PackFile.h"
#include "streams/Progress.h"
#include "updater/BackgroundUpdater.h"
#include "updater/SelfUpdate.h"

#include <windows.h>

#include <fstream>
#include <mutex>
#include <string>

namespace {

std::mutex textLock;
std::string lastText;

void RememberText(const slib::string& text, slib::CProgress*, int) {
    if (text.IsEmpty())
        return;
    std::lock_guard<std::mutex> hold(textLock);
    lastText = text.CStr();
}

void WriteText(const slib::string& path, const std::string& text) {
    std::ofstream out(path.CStr(), std::ios::binary);
    out << text;
}

int RunUpdate(const slib::string& folder) {
    // The end message goes to this thread: it needs a message queue before the updater runs.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    slib::SetProgressSink(RememberText);
    CPackFile pack(slib::Combine(folder, "pack.dat"), false);
    CBackgroundUpdater updater(nullptr, &pack, slib::ExecutablePath());
    updater.SetMode(CBackgroundUpdater::CheckAndUpdate);
    updater.Start();
    updater.WaitFor(INFINITE);
    const int exitCode = updater.ExitCode();
    std::lock_guard<std::mutex> hold(textLock);
    WriteText(slib::Combine(folder, "result.txt"), std::to_string(exitCode) + "\n" + lastText);
    return exitCode == CBackgroundUpdater::Failed ? 3 : exitCode;
}

} // namespace

int main() {
    DeleteSelfUpdateLeftover();
    const slib::string folder = slib::Directory(slib::ExecutablePath());
    SetCurrentDirectoryA(folder.CStr());
    if (slib::CommandLine().Find("/autoupdate") >= 0) {
        WriteText(slib::Combine(folder, "restarted.txt"), slib::CommandLine().CStr());
        return 0;
    }
    try {
        return RunUpdate(folder);
    } catch (const slib::exception& error) {
        WriteText(slib::Combine(folder, "result.txt"),
                  "error\n" + std::string(error.Message().CStr()));
        return 4;
    }
}
