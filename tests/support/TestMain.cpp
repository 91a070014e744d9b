#include <gtest/gtest.h>

#include <cstdio>
#include <windows.h>

// Every test program ends here as soon as its results are printed. Under a loaded Wine a
// test process very rarely hung in the exit path after all its output (seen twice in some
// thousand runs), which cost the whole run a two-minute time-out; the program's own exit
// path is exercised by the whole-program tests, which end the real launcher normally.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
