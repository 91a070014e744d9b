// The start-up update window (needs a display):
//  1. its first paint: from constructing the window (its pictures loaded) to the end of its
//     first paint, against a plain window that loads the background and copies it once;
//  2. the paint after a progress change, against copying the whole background onto the
//     window, and how long a change takes to reach the screen;
//  3. a 48 MiB download from a local file server (bench/ui_bench_server.py, 127.0.0.1:18895)
//     with its progress reported: the download rate while the window shows every change,
//     against the same download without a window, rounds interleaved; and the paints per
//     second the window made meanwhile.
#include "Bench.h"
#include "support/HostCommand.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/MemIniFile.h"
#include "foundation/Thread.h"
#include "net/HttpClient.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/Progress.h"
#include "streams/Stream.h"
#include "ui/ProgressForm.h"
#include "ui/Window.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int Port = 18895;
const double MiB = 1024.0 * 1024.0;
const int Rounds = 3;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool RunServerScript(const char* action) {
    // The compiler names this file relative to the build tree when it lies below the sources.
    std::string source = __FILE__;
    if (source.empty() || source[0] != '/')
        source = std::string(LAUNCHER_BINARY_DIR) + "/" + source;
    std::string root = source.substr(0, source.find_last_of('/'));
    root = root.substr(0, root.find_last_of('/'));
    return testing_support::RunHostPython(
        root + "/bench/ui_bench_server.py",
        std::string(action) + " " + root + " " + LAUNCHER_BINARY_DIR, 300000);
}

// The pack the windows stand on: an empty one in memory (the window offers Start only over
// a pack; with "skipupdate" it runs no update of its own).
UpdaterTarget BenchTarget() {
    static CPackFile pack(new slib::CMemoryStream, true);
    UpdaterTarget target;
    target.pack = &pack;
    return target;
}

// The update window that counts its paints and notes when the last one ended.
class MeasuredForm : public ProgressForm {
public:
    MeasuredForm() : ProgressForm(BenchTarget()) {}
    void OnPaint() override {
        const double start = Now();
        ProgressForm::OnPaint();
        lastPaint = Now();
        paintSeconds += lastPaint - start;
        ++paints;
    }
    int paints = 0;
    double lastPaint = 0;
    double paintSeconds = 0;
};

void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void PumpUntil(const std::function<bool()>& done, double seconds) {
    const double end = Now() + seconds;
    while (!done() && Now() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
    }
}

// The plainest window that shows the background: a class with no brush and a paint that
// copies the loaded bitmap.
HBITMAP plainBitmap = nullptr;
std::atomic<int> plainPaints{0};

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(source, plainBitmap);
        BitBlt(dc, 0, 0, 576, 344, source, 0, 0, SRCCOPY);
        SelectObject(source, previous);
        DeleteDC(source);
        EndPaint(window, &paint);
        ++plainPaints;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

double PlainFirstPaint() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = PlainProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"UiBenchPlain";
        RegisterClassW(&windowClass);
        registered = true;
    }
    const double start = Now();
    plainBitmap = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1013),
                                                  IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    const int before = plainPaints;
    HWND window = CreateWindowExW(0, L"UiBenchPlain", L"", WS_POPUP, 224, 212, 576, 344, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    PumpUntil([&] { return plainPaints > before; }, 5);
    const double seconds = Now() - start;
    DestroyWindow(window);
    DeleteObject(plainBitmap);
    return seconds;
}

double FormFirstPaint() {
    const double start = Now();
    MeasuredForm form;
    form.Create();
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    UpdateWindow(form.Handle());
    PumpUntil([&] { return form.paints > 0; }, 5);
    const double seconds = form.lastPaint - start;
    form.Destroy();
    return seconds;
}

void MeasureFirstPaint() {
    std::vector<double> form, plain;
    for (int i = 0; i < 7; ++i) {
        form.push_back(FormFirstPaint());
        plain.push_back(PlainFirstPaint());
    }
    bench::Report("update window first paint (median of 7)", Median(form) * 1000,
                  Median(plain) * 1000, "ms");
}

// What one progress change costs the window: its paint (the status line and the bar), and
// how long the change takes to reach the screen (the window takes changes at most every
// 40 ms, so a download is not held up by its display).
void MeasureRepaint() {
    MeasuredForm form;
    form.Create();
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    PumpUntil([&] { return form.paints > 0; }, 5);
    const int changes = 200;
    form.paints = 0;
    form.paintSeconds = 0;
    const double latency = bench::TimeSeconds([&] {
        for (int i = 0; i < changes; ++i) {
            const int before = form.paints;
            ProgressForm::DisplaySink(slib::string::Format("Downloading part %d", i), nullptr,
                                      i % 100);
            PumpUntil([&] { return form.paints > before; }, 5);
        }
    });
    const double paintMs = form.paintSeconds / form.paints * 1000;
    // The baseline: the background copied onto the window, as often.
    BitmapSlot background;
    background.Load(1013, false);
    const double plainSeconds = bench::TimeSeconds([&] {
        for (int i = 0; i < changes; ++i) {
            HDC dc = GetDC(form.Handle());
            HDC source = CreateCompatibleDC(dc);
            HGDIOBJ previous = SelectObject(source, background.Get());
            BitBlt(dc, 0, 0, background.Width(), background.Height(), source, 0, 0, SRCCOPY);
            SelectObject(source, previous);
            DeleteDC(source);
            ReleaseDC(form.Handle(), dc);
            GdiFlush();
        }
    });
    form.Destroy();
    bench::Report("paint after a progress change", paintMs, plainSeconds / changes * 1000, "ms");
    printf("ui: a progress change reached the screen after %.1f ms on average\n",
           latency / changes * 1000);
}

// Downloads the file on a thread of its own and reports its progress after every block, as
// a progress object on the updater's download stream does.
class Download : public slib::CThread {
public:
    int Execute() override {
        CHttpClient client(slib::string::Format("http://127.0.0.1:%d/download.bin", Port));
        client.Get();
        slib::CProgress progress;
        progress.SetCaption("download.bin");
        progress.expected = static_cast<uint32_t>(client.ResponseHeader("Content-Length").ToInt(0));
        slib::CStream* body = client.Body();
        std::vector<char> block(16384);
        const double start = Now();
        for (;;) {
            const int32_t got = body->ReadBuffer(block.data(), static_cast<int32_t>(block.size()));
            if (got <= 0)
                break;
            bytes += got;
            progress.done = static_cast<uint32_t>(bytes);
            progress.Update();
        }
        seconds = Now() - start;
        return 0;
    }
    int64_t bytes = 0;
    double seconds = 0;
};

// The server script may still be writing its file when its process is reported as ended.
bool ServerAnswers() {
    const double end = Now() + 120;
    while (Now() < end) {
        try {
            CHttpClient client(slib::string::Format("http://127.0.0.1:%d/download.bin", Port));
            client.Head();
            return true;
        } catch (const slib::exception&) {
            Sleep(500);
        }
    }
    return false;
}

// MiB/s of one download; with a form, the window is pumped meanwhile and its paints counted.
double DownloadRate(MeasuredForm* form, double& paintsPerSecond) {
    Download download;
    const int paintsBefore = form ? form->paints : 0;
    download.Start();
    PumpUntil([&] { return !download.IsRunning(); }, 600);
    download.WaitFor(INFINITE);
    paintsPerSecond =
        form && download.seconds > 0 ? (form->paints - paintsBefore) / download.seconds : 0;
    return download.seconds > 0 ? download.bytes / MiB / download.seconds : 0;
}

void MeasureDownload() {
    if (!RunServerScript("start") || !ServerAnswers()) {
        printf("ui: cannot start bench/ui_bench_server.py\n");
        return;
    }
    std::vector<double> with, without, paints;
    try {
        for (int round = 0; round < Rounds; ++round) {
            double perSecond = 0;
            without.push_back(DownloadRate(nullptr, perSecond));
            MeasuredForm form;
            form.Create();
            ShowWindow(form.Handle(), SW_SHOWNORMAL);
            PumpUntil([&] { return form.paints > 0; }, 5);
            with.push_back(DownloadRate(&form, perSecond));
            paints.push_back(perSecond);
            form.Destroy();
        }
    } catch (const slib::exception& error) {
        printf("ui: download failed: %s\n", error.Message().CStr());
    }
    RunServerScript("stop");
    bench::Report("48 MiB download shown in the window (median)", Median(with), Median(without),
                  "MiB/s");
    printf("ui: the window painted %.1f times per second during the downloads\n", Median(paints));
}

void RunUiBench() {
    // The window runs no update of its own here: the benchmark reports the progress itself.
    slib::CMemIniFile* settings = new slib::CMemIniFile();
    settings->SetValue("switches", "skipupdate", "on");
    slib::AddConfigSource(settings, false);
    // The window needs a display and its class; without a display nothing can be measured.
    try {
        RegisterToolkitClass("ProgressForm");
    } catch (const slib::exception& error) {
        printf("ui: no window class (%s)\n", error.Message().CStr());
        return;
    }
    MeasureFirstPaint();
    MeasureRepaint();
    MeasureDownload();
}

bench::Registration registration("ui", RunUiBench);

} // namespace
