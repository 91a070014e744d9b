// Waiting for what another process brings about, as the whole-program tests do.
#pragma once

#include <windows.h>

#include <functional>

namespace testing_support {

// Polls `done` until it holds or `timeoutMs` have passed; whether it held.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs);
// The same while this thread's windows go on handling their messages: the program under test
// may send them messages (activation moving between its windows and the test's) and wait.
bool WaitPumping(const std::function<bool()>& done, DWORD timeoutMs);

} // namespace testing_support
