#pragma once

#include <windows.h>

namespace testing_support {

// Real input goes to whatever window is under the pointer: tests that move the display's
// mouse or press its keys take turns, across labels and test programs, for as long as this
// object lives.
class RealInputTurn {
public:
    RealInputTurn();
    ~RealInputTurn();
    RealInputTurn(const RealInputTurn&) = delete;
    RealInputTurn& operator=(const RealInputTurn&) = delete;

private:
    HANDLE mutex_;
};

} // namespace testing_support
