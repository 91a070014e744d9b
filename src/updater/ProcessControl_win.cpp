/*
 * Windows implementation of restarting and ending the process, plus a process-wide slot through
 * which a test's replacement is used instead until null is set back.
 */
#include "updater/ProcessControl.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/ScopedWin.h"

#include <windows.h>

namespace {

// Restarts through CreateProcess with the full command line the process was given, so the
// new copy sees the same arguments and settings as this one.
class WindowsProcessControl : public IProcessControl {
public:
    void StartAgain(const slib::string& extra) override {
        slib::string program = slib::string::ModuleFileName();
        slib::string commandLine = slib::CommandLine() + extra;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started = {};
        slib::Log("start " + commandLine);
        // CreateProcessA may write into the command line it is given, hence the string's own
        // writable buffer; the program path names the executable, so the first word of the command
        // line is not searched for.
        if (!CreateProcessA(program.CStr(), commandLine.Data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &started))
            slib::ThrowOsError("CreateProcess " + program);
        // The new process is not waited for; the two handles CreateProcess returns are taken by
        // ScopedHandle objects at once.
        slib::ScopedHandle process(started.hProcess);
        slib::ScopedHandle thread(started.hThread);
    }

    void EndProcess(int exitCode) override { ExitProcess(static_cast<UINT>(exitCode)); }
};

WindowsProcessControl realControl;
IProcessControl* replacement = nullptr;

} // namespace

IProcessControl& ProcessControl() {
    if (replacement != nullptr)
        return *replacement;
    return realControl;
}

IProcessControl* SetProcessControl(IProcessControl* control) {
    IProcessControl* previous = replacement;
    replacement = control;
    return previous;
}
