#pragma once

#include <string>

namespace testing_support {

// The Windows path of a file on the Unix side: under Wine the Unix root is drive Z:.
std::string WinePath(const std::string& unixPath);

// Runs a Unix program (Wine starts host programs as they are) with the arguments and waits up
// to `timeoutMs` for it to end. Under Wine the handle of a host program may signal before the
// program is done, so callers check what it was to bring about (a port, a file) rather than
// rely on its end. False when it cannot be started.
bool RunHostCommand(const std::string& unixProgram, const std::string& arguments,
                    unsigned long timeoutMs);

// RunHostCommand for a Python 3 script of the host.
bool RunHostPython(const std::string& script, const std::string& arguments,
                   unsigned long timeoutMs);

} // namespace testing_support
