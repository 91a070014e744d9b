#pragma once

#include "foundation/String.h"

// Starting the program again and ending the process: the last steps of an update that
// replaced the program or needs a restart. Tests put a recording implementation in place so
// that an update can "restart" without ending the test process.
class IProcessControl {
public:
    // Starts the running executable again with its own command line followed by `extra`.
    virtual void StartAgain(const slib::string& extra) = 0;
    // Ends the process with `exitCode`; the recording implementation returns.
    virtual void EndProcess(int exitCode) = 0;

protected:
    ~IProcessControl() = default;
};

// The process-wide implementation: the real one unless a test replaced it.
IProcessControl& ProcessControl();
// Replaces it; null puts the real one back. Returns the previous replacement (or null).
IProcessControl* SetProcessControl(IProcessControl* control);
