// A stand-in for the launcher that does nothing but update itself, so that the self-update
// can be tried end to end: the real executable replaced on disk, the real restart.
//
// Every start first runs the start check of a self-update (a new copy on trial, or one to
// roll back), as the launcher's start-up does. Then, by its command line:
//   " /autoupdate"  the restart after an update: the new copy confirms its start, writes its
//                   command line to "restarted.txt" and ends with 0; a copy whose bytes end
//                   with the fail-start tail instead ends with 9 before confirming, as a new
//                   program that crashes during its start would
//   " /probe"       writes "probe.txt" and ends with 0: the program starts
//   otherwise       one background update (mode 0) over "pack.dat" beside it, with the
//                   settings of "setup.ini" beside it and the publisher key of its command
//                   line (updater.publisher_key=...); writes "result.txt" (the updater's exit
//                   code and its last progress text). "stop_at=N" ends the process with 7
//                   as step N of a self-replacement begins.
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
int stopAtStep = 0;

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

void StopAtStep(int step) {
    if (step == stopAtStep)
        ExitProcess(7);
}

// Put together at run time, so that the text does not stand in this program's own bytes.
bool CarriesFailStartTail(const slib::string& exe) {
    const std::string tail = std::string("fail-") + "start-" + "tail";
    const slib::string bytes = slib::ReadFileText(exe);
    return std::string(bytes.CStr(), bytes.Length()).find(tail) != std::string::npos;
}

int RunUpdate(const slib::string& folder) {
    // The end message goes to this thread: it needs a message queue before the updater runs.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    slib::SetProgressSink(RememberText);
    stopAtStep = slib::CommandLineValue("stop_at").ToInt(0);
    if (stopAtStep > 0)
        SetSelfUpdateStepObserver(StopAtStep);
    CPackFile pack(slib::Combine(folder, "pack.dat"), false);
    const slib::string exe = slib::ExecutablePath();
    CBackgroundUpdater updater(nullptr, &pack, exe, ConfiguredEngineSettings(exe));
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
    const slib::string exe = slib::ExecutablePath();
    const slib::string folder = slib::Directory(exe);
    SetCurrentDirectoryA(folder.CStr());
    const bool restarted = slib::CommandLine().Find("/autoupdate") >= 0;
    if (RecoverSelfUpdateAtStart(exe, restarted) == StartRolledBack)
        return 1;
    if (restarted) {
        if (CarriesFailStartTail(exe))
            return 9;
        ConfirmSelfUpdate(exe);
        WriteText(slib::Combine(folder, "restarted.txt"), slib::CommandLine().CStr());
        return 0;
    }
    if (slib::CommandLine().Find("/probe") >= 0) {
        WriteText(slib::Combine(folder, "probe.txt"), "started");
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
