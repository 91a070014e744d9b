// The program's own start and its movie hand-over:
// (1) from starting launcher.exe (a pack holding a one-colour scene beside it) until the
//     scene's colour is on the screen, against a program that only opens a window of that
//     colour, started the same way, in alternating rounds;
// (2) RunMovie of a 32 MiB movie from an aes pack (read, deciphered, handed to the player
//     with its variables) against reading the same bytes from a plain file.
#include "Bench.h"

#include "pack/PackFile.h"
#include "shell/ContentBridge.h"
#include "shell/PlayerModule.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Five counted rounds are run, plus one uncounted warm-up round.
const int Rounds = 5;
// This must match SceneColourHex byte for byte. The hex goes into the scene and onto the minimal
// window's command line, and this value recognises the colour on screen.
const COLORREF SceneColour = RGB(0x0A, 0x7F, 0x3C);
const char SceneColourHex[] = "0a7f3c";
// 32 × 1024 × 1024 = 33554432 bytes.
const int32_t MovieSize = 32 * 1024 * 1024;

std::string BuildFile(const std::string& name) {
    // For "launcher.exe" this gives "Z:" followed by the build directory and "\launcher.exe", with
    // every forward slash turned into a backslash.
    std::string path = std::string("Z:") + LAUNCHER_BINARY_DIR + "/" + name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is written and closed by the end of the statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The vector is taken by copy, so sorting leaves the caller's vector alone. With 5 values this
// returns index 2, the middle one.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool Near(COLORREF actual, COLORREF expected) {
    // Each channel may differ by at most 11. For example, a red of 0x14 against 0x0A is 10 apart
    // and passes. An unreadable pixel (CLR_INVALID) never matches.
    return actual != CLR_INVALID && abs(GetRValue(actual) - GetRValue(expected)) < 12 &&
           abs(GetGValue(actual) - GetGValue(expected)) < 12 &&
           abs(GetBValue(actual) - GetBValue(expected)) < 12;
}

bool ScreenCentreShows(COLORREF colour) {
    HDC screen = GetDC(nullptr);
    // Only the single pixel at the centre of the primary screen is sampled.
    const COLORREF pixel =
        GetPixel(screen, GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
    ReleaseDC(nullptr, screen);
    return Near(pixel, colour);
}

struct Started {
    PROCESS_INFORMATION process = {};
    // A value of -1 means the colour never appeared, either because the start failed, the process
    // exited or 60 s passed.
    double firstPaintMs = -1;
};

// Starts the program and waits for its first picture in the middle of the screen.
Started StartAndWaitForColour(const std::string& exe, const std::string& arguments) {
    Started started;
    std::string commandLine = "\"" + exe + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    // The program runs with its own folder as the working directory, so it finds the pack and ini
    // files placed beside it.
    const std::string folder = exe.substr(0, exe.find_last_of('\\'));
    LARGE_INTEGER frequency, begin, now;
    QueryPerformanceFrequency(&frequency);
    // The clock starts before CreateProcessA, so process creation counts towards the time to first
    // paint.
    QueryPerformanceCounter(&begin);
    if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &started.process)) {
        printf("cannot start %s\n", exe.c_str());
        return started;
    }
    for (;;) {
        QueryPerformanceCounter(&now);
        // Counter ticks are converted to milliseconds using the counter's frequency.
        const double ms = (now.QuadPart - begin.QuadPart) * 1000.0 / frequency.QuadPart;
        if (ScreenCentreShows(SceneColour)) {
            started.firstPaintMs = ms;
            break;
        }
        // Polling stops after 60 s, or as soon as the process has already exited. Sleep(1) keeps
        // the polling fine-grained without spinning.
        if (ms > 60000 || WaitForSingleObject(started.process.hProcess, 0) == WAIT_OBJECT_0)
            break;
        Sleep(1);
    }
    return started;
}

struct WindowOfProcess {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowOfProcess*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // The first visible window owned by the process is taken. Returning FALSE stops EnumWindows
    // there.
    if (owner == search->processId && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Closes the program's window the way a user does and waits until it has ended (and, for
// the launcher, given up its single-instance mutex) and its picture has left the screen.
void Close(Started& started) {
    WindowOfProcess search = {started.process.dwProcessId, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr)
        PostMessageA(search.found, WM_CLOSE, 0, 0);
    // The process gets 20 s to end on its own after WM_CLOSE before it is terminated.
    if (WaitForSingleObject(started.process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(started.process.hProcess, 1);
    CloseHandle(started.process.hThread);
    CloseHandle(started.process.hProcess);
    // This waits at most 200 × 10 ms = 2 s for the colour to leave the centre, so the next start
    // is not timed against a picture that is already there.
    for (int i = 0; i < 200 && ScreenCentreShows(SceneColour); ++i)
        Sleep(10);
}

// A folder holding the program and a pack with a scene of one colour, built by the
// program's own pack tool.
std::string PrepareLauncher() {
    const std::string folder = bench::ScratchFolder("shell-start");
    const std::string exe = folder + "\\launcher.exe";
    // FALSE lets the copy overwrite a launcher left from an earlier run.
    CopyFileA(BuildFile("launcher.exe").c_str(), exe.c_str(), FALSE);
    CreateDirectoryA((folder + "\\content").c_str(), nullptr);
    // This is the one-line scene whose background is the colour being looked for.
    WriteFile(folder + "\\content\\main.scene", std::string("PLAYER-SCENE 1\nsize 800 600\n"
                                                            "background #") +
                                                    SceneColourHex + "\n");
    WriteFile(folder + "\\content\\pack.ini", "[run]\r\nscreen_0=main.scene\r\n");
    WriteFile(folder + "\\launcher.ini", "[window]\r\nwindow=0\r\n[log]\r\nlevel=0\r\n");
    // Removing the old pack means the pack=content run below builds it afresh from the content
    // folder.
    DeleteFileA((folder + "\\launcher.dat").c_str());
    // The packing run gets up to 60 s. Its result is not checked here, but a missing pack shows up
    // later as a colour that never appears.
    std::string commandLine = "\"" + exe + "\" pack=content /quiet";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                       folder.c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, 60000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return exe;
}

void StartToFirstPaint() {
    const std::string launcher = PrepareLauncher();
    const std::string minimal = BuildFile("bench_minimal_window.exe");
    std::vector<double> launcherTimes;
    std::vector<double> minimalTimes;
    // One start of each first, not counted: the system's own caches fill for both.
    for (int round = -1; round < Rounds; ++round) {
        Started baseline = StartAndWaitForColour(minimal, SceneColourHex);
        Close(baseline);
        Started program = StartAndWaitForColour(launcher, "");
        Close(program);
        // Any failed round, the warm-up included, ends the benchmark without a report.
        if (baseline.firstPaintMs < 0 || program.firstPaintMs < 0) {
            printf("round %d: the colour did not appear (%.0f / %.0f ms)\n", round,
                   baseline.firstPaintMs, program.firstPaintMs);
            return;
        }
        if (round >= 0) {
            minimalTimes.push_back(baseline.firstPaintMs);
            launcherTimes.push_back(program.firstPaintMs);
        }
    }
    bench::Report("start to the movie's first paint (median)", Median(launcherTimes),
                  Median(minimalTimes), "ms");
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Subtracting DWORD values keeps the elapsed time right even if GetTickCount wraps. WM_QUIT is
// taken off the queue but not dispatched.
void PumpFor(DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message != WM_QUIT)
                DispatchMessageA(&message);
        }
        Sleep(5);
    }
}

void RunMovieFromAesPack() {
    const std::string folder = bench::ScratchFolder("shell-movie");
    const std::string plainPath = folder + "\\movie.bin";
    const std::string packPath = folder + "\\movie.dat";
    std::string movie(MovieSize, '\0');
    uint32_t state = 2024;
    for (char& b : movie) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    WriteFile(plainPath, movie);
    PackSettings settings;
    settings.cryptMethod = PackCryptAes;
    // Deleting first means the pack is created fresh rather than opened over an older file.
    DeleteFileA(packPath.c_str());
    {
        CPackFile pack(new slib::CFileStream(slib::FileCreate, packPath.c_str(), 0), true,
                       settings);
        slib::CMemoryStream source;
        slib::Write(source, movie.data(), MovieSize);
        source.set_position(0);
        pack.Write("big.movie", &source);
        pack.SaveFat();
    }

    // The player module is loaded from bytes in memory rather than from its path.
    const std::string moduleBytes = ReadFile(BuildFile("player_module.dll"));
    std::unique_ptr<PlayerModule> module =
        PlayerModule::Load(moduleBytes.data(), moduleBytes.size());
    if (!module) {
        printf("the player module did not load\n");
        return;
    }
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ShellBenchHost";
    RegisterClassA(&windowClass);
    // The host is a hidden 800 by 600 popup that the player is placed in. It is never shown.
    HWND host = CreateWindowExA(0, "ShellBenchHost", "", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    CPackFile pack(new slib::CFileStream(slib::FileOpenReadWrite, packPath.c_str(), 0), true,
                   settings);
    // The bridge works on the module's handle and reads the movie through the open aes pack.
    std::unique_ptr<ContentBridge> bridge(new ContentBridge(module->Handle(), &pack));

    std::vector<double> runTimes;
    std::vector<double> plainTimes;
    for (int round = -1; round < Rounds; ++round) {
        const double plain = bench::TimeSeconds([&] {
            // Sized first, as the pack sizes the movie's stream: appending block by block
            // would grow the memory stream a little at a time.
            slib::CFileStream file(slib::FileOpenRead, plainPath.c_str(), 1);
            slib::CMemoryStream target;
            target.set_size(file.size());
            target.set_position(0);
            slib::CopyFrom(target, file, file.size());
        });
        // The player window from the previous round is destroyed only after the new RunMovie,
        // outside the timed call.
        HWND previous = bridge->MainPlayer();
        const double run =
            bench::TimeSeconds([&] { bridge->RunMovie("big.movie", 0, 0, 800, 600, host, true); });
        if (previous != nullptr)
            DestroyWindow(previous);
        // Pumping for 200 ms lets messages from the destroyed and new windows settle before the
        // next round is timed.
        PumpFor(200);
        if (round >= 0) {
            // Seconds are converted to milliseconds.
            plainTimes.push_back(plain * 1000);
            runTimes.push_back(run * 1000);
        }
    }
    bench::Report("RunMovie 32 MiB from an aes pack (median)", Median(runTimes), Median(plainTimes),
                  "ms");
    // The bridge is released before the host window and the module it was built on.
    bridge.reset();
    DestroyWindow(host);
    module.reset();
    DeleteFileA(plainPath.c_str());
    DeleteFileA(packPath.c_str());
}

bench::Registration startRegistration("shell start to first paint", StartToFirstPaint);
// This is the second benchmark of the file, registered under its own name.
bench::Registration movieRegistration("shell RunMovie", RunMovieFromAesPack);

} // namespace
