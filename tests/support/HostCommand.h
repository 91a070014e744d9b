#pragma once

#include <string>

namespace testing_support {

// The Windows path of a file on the Unix side: under Wine the Unix root is drive Z:.
std::string WinePath(const std::string& unixPath);

// Runs a Unix program (Wine starts host programs as they are) with the arguments and waits up
// to `timeoutMs` for it to end; a program that leaves a daemon behind ends when it has
// detached it. True when the program ran to its end, whatever its exit status, which goes to
// `exitStatus` when given (otherwise a status other than 0 is printed); false when it could
// not start or did not end in time.
bool RunHostCommand(const std::string& unixProgram, const std::string& arguments,
                    unsigned long timeoutMs, int* exitStatus = nullptr);

// RunHostCommand for a Python 3 script of the host.
bool RunHostPython(const std::string& script, const std::string& arguments, unsigned long timeoutMs,
                   int* exitStatus = nullptr);

} // namespace testing_support
