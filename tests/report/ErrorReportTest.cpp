// The report dialog's place against the window it follows, its states under real clicks, its
// progress bar during an upload, and the screenshot the report asks of the movie's window
// from another thread.
#include "report/DialogPlacement.h"
#include "report/ErrorReportDialog2.h"
#include "report/Screenshot.h"

#include "foundation/Delegate.h"
#include "foundation/InvokerWindow.h"
#include "streams/MemoryStream.h"
#include "support/Pump.h"
#include "support/Display.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using testing_support::PumpUntil;

namespace {

// ---- Placement ----

struct PlacementCase {
    const char* name;
    int anchors;
    int anchorX;
    int anchorY;
    DialogArea area;
    DialogBounds collapsed;
    DialogBounds expanded;
};

TEST(ReportDialogPlacement, AgainstTheFollowedWindow) {
    const PlacementCase cases[] = {
        // The settings' defaults: right,top, -160, 34; the expanded panel keeps the right edge.
        {"right top", 6, -160, 34, {100, 100, 900, 700}, {740, 134, 136, 26}, {524, 134, 352, 180}},
        {"left top", 3, 10, 20, {100, 100, 900, 700}, {110, 120, 136, 26}, {110, 120, 352, 180}},
        // Left wins over right, top over bottom.
        {"all edges", 15, 10, 20, {100, 100, 900, 700}, {110, 120, 136, 26}, {110, 120, 352, 180}},
        // Anchored at the bottom, the panel grows upwards.
        {"right bottom",
         12,
         -160,
         -60,
         {0, 0, 1000, 700},
         {840, 640, 136, 26},
         {624, 486, 352, 180}},
        // Neither top nor bottom: anchorY from the top of the screen.
        {"right only", 4, -160, 40, {100, 300, 900, 700}, {740, 40, 136, 26}, {524, 40, 352, 180}},
        // The panel stays on the 1024 x 768 screen.
        {"off the left", 6, -160, 34, {0, 0, 200, 700}, {40, 34, 136, 26}, {0, 34, 352, 180}},
        {"off the bottom", 3, 10, 700, {0, 0, 800, 600}, {10, 700, 136, 26}, {10, 588, 352, 180}},
        {"off the right", 3, 900, 0, {0, 0, 800, 600}, {900, 0, 136, 26}, {672, 0, 352, 180}},
    };
    for (const PlacementCase& c : cases) {
        const DialogPlacement placed =
            PlaceDialog(c.anchors, c.anchorX, c.anchorY, c.area, 136, 26, 352, 180, 1024, 768);
        const DialogBounds* actual[] = {&placed.collapsed, &placed.expanded};
        const DialogBounds* expected[] = {&c.collapsed, &c.expanded};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(actual[i]->x, expected[i]->x) << c.name << " " << i;
            EXPECT_EQ(actual[i]->y, expected[i]->y) << c.name << " " << i;
            EXPECT_EQ(actual[i]->width, expected[i]->width) << c.name << " " << i;
            EXPECT_EQ(actual[i]->height, expected[i]->height) << c.name << " " << i;
        }
    }
}

// ---- Dialog ----

struct Counter {
    int count = 0;
    void Add() { ++count; }
};

slib::IDelegateVoid* Counting(Counter& counter) {
    return new slib::MemberDelegateVoid<Counter>(&counter, &Counter::Add);
}

bool HasBounds(HWND window, int x, int y, int width, int height) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect.left == x && rect.top == y && rect.right - rect.left == width &&
           rect.bottom - rect.top == height;
}

HWND ChildWithText(HWND parent, const wchar_t* text) {
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t buffer[64] = {0};
        GetWindowTextW(child, buffer, 64);
        if (lstrcmpW(buffer, text) == 0)
            return child;
    }
    return nullptr;
}

HWND ChildOfClass(HWND parent, const char* className) {
    return FindWindowExA(parent, nullptr, className, nullptr);
}

std::wstring WindowText(HWND window) {
    wchar_t buffer[256] = {0};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

COLORREF ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return colour;
}

bool Near(COLORREF a, COLORREF b) {
    return abs(GetRValue(a) - GetRValue(b)) <= 8 && abs(GetGValue(a) - GetGValue(b)) <= 8 &&
           abs(GetBValue(a) - GetBValue(b)) <= 8;
}

class ReportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterToolkitClass(ErrorReportDialog2::kClassName);
        dialog.OnExpand.Add(Counting(expands));
        dialog.OnScreenshot.Add(Counting(screenshots));
        dialog.OnSend.Add(Counting(sends));
        dialog.OnCollapse.Add(Counting(collapses));
        dialog.anchors = 6;
        dialog.anchorX = -160;
        dialog.anchorY = 34;
        dialog.Place(DialogArea{100, 100, 900, 700});
        dialog.Create();
        ShowWindow(dialog.Handle(), dialog.showCommand);
        UpdateWindow(dialog.Handle());
    }

    // Clicks a point of the screen and handles this thread's messages until `done`.
    template <class Predicate> bool ClickAndWait(int x, int y, Predicate done) {
        testing_support::Click(x, y);
        return PumpUntil(3000, done);
    }

    ErrorReportDialog2 dialog;
    Counter expands, screenshots, sends, collapses;
};

// Collapsed it is one button at 740, 134; a click expands it to the left, keeping its right
// edge; Prn.Scr works once per expansion; Clear empties the text; Cancel and Send collapse it.
TEST_F(ReportDialogTest, ExpandsCollapsesAndFiresItsEvents) {
    testing_support::RealInputTurn turn;
    HWND window = dialog.Handle();
    ASSERT_TRUE(HasBounds(window, 740, 134, 136, 26));
    testing_support::Pump(200);
    EXPECT_TRUE(Near(ScreenPixel(740 + 20, 134 + 4), GetSysColor(COLOR_BTNFACE)));
    HWND mainButton = ChildWithText(window, L"Error inform");
    ASSERT_NE(mainButton, nullptr);

    ASSERT_TRUE(ClickAndWait(740 + 68, 134 + 13, [&] { return expands.count == 1; }));
    EXPECT_TRUE(HasBounds(window, 524, 134, 352, 180));
    EXPECT_EQ(WindowText(mainButton), L"Send report");
    EXPECT_EQ(dialog.CurrentState(), ErrorReportDialog2::Expanded);
    // The text field now shows where the collapsed button was not.
    testing_support::Pump(200);
    EXPECT_TRUE(Near(ScreenPixel(524 + 100, 134 + 80), GetSysColor(COLOR_WINDOW)));

    HWND screenshotButton = ChildWithText(window, L"Prn.Scr");
    ASSERT_NE(screenshotButton, nullptr);
    ASSERT_TRUE(ClickAndWait(524 + 291 + 30, 134 + 13, [&] { return screenshots.count == 1; }));
    EXPECT_FALSE(IsWindowEnabled(screenshotButton));
    testing_support::Click(524 + 291 + 30, 134 + 13);
    testing_support::Pump(300);
    EXPECT_EQ(screenshots.count, 1);

    testing_support::Click(524 + 100, 134 + 80);
    testing_support::Pump(100);
    testing_support::TypeText("lost bet");
    ASSERT_TRUE(PumpUntil(3000, [&] { return dialog.Text() == "lost bet"; }));
    ASSERT_TRUE(ClickAndWait(524 + 231 + 30, 134 + 13, [&] { return dialog.Text().IsEmpty(); }));

    ASSERT_TRUE(ClickAndWait(524 + 136 + 40, 134 + 13, [&] { return collapses.count == 1; }));
    EXPECT_TRUE(HasBounds(window, 740, 134, 136, 26));
    EXPECT_EQ(WindowText(mainButton), L"Error inform");
    EXPECT_EQ(sends.count, 0);

    // The next expansion lets Prn.Scr take a picture again; Send fires once and collapses.
    ASSERT_TRUE(ClickAndWait(740 + 68, 134 + 13, [&] { return expands.count == 2; }));
    EXPECT_TRUE(IsWindowEnabled(screenshotButton));
    ASSERT_TRUE(ClickAndWait(524 + 68, 134 + 13, [&] { return collapses.count == 2; }));
    EXPECT_EQ(sends.count, 1);
    EXPECT_TRUE(HasBounds(window, 740, 134, 136, 26));
    EXPECT_EQ(expands.count, 2);
}

// Watches the dialog's progress bar after every block of the upload.
class BarWatcher : public slib::IStreamObserver {
public:
    explicit BarWatcher(HWND bar) : bar(bar) {}
    void OnTransfer(slib::CStream*, int32_t) override {
        positions.push_back(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
        if (!IsWindowVisible(bar))
            hiddenDuringUpload = true;
    }
    HWND bar;
    std::vector<int> positions;
    bool hiddenDuringUpload = false;
};

TEST_F(ReportDialogTest, ProgressBarFollowsTheUploadAndGoesAway) {
    dialog.SetState(ErrorReportDialog2::Expanded);
    HWND bar = ChildOfClass(dialog.Handle(), "msctls_progress32");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(IsWindowVisible(bar));

    slib::CMemoryStream picture;
    const std::string bytes(100000, 'p');
    slib::Write(picture, bytes.data(), static_cast<int32_t>(bytes.size()));
    picture.set_position(0);
    slib::CMemoryStream sent;
    BarWatcher watcher(bar);
    dialog.Attach(&picture);
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    watcher.Attach(&picture);
    char block[4096];
    while (picture.position() < picture.size()) {
        const int32_t count = std::min<int32_t>(sizeof(block), picture.size() - picture.position());
        slib::Read(picture, block, count);
        slib::Write(sent, block, count);
    }
    watcher.Detach(&picture);
    dialog.Detach(&picture);

    ASSERT_GT(watcher.positions.size(), 10u);
    for (size_t i = 1; i < watcher.positions.size(); ++i)
        EXPECT_LE(watcher.positions[i - 1], watcher.positions[i]) << i;
    EXPECT_LT(watcher.positions.front(), 10);
    EXPECT_EQ(watcher.positions.back(), 100);
    EXPECT_FALSE(watcher.hiddenDuringUpload);
    EXPECT_FALSE(IsWindowVisible(bar));
    EXPECT_EQ(sent.size(), 100000);
}

// ---- Screenshot from another thread ----

std::atomic<int> snapshotsTaken{0};

// Answers the snapshot message with a 40 x 30 bitmap, as the player's window does.
LRESULT CALLBACK PictureWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kSnapshotMessage) {
        HDC screen = GetDC(nullptr);
        *reinterpret_cast<HBITMAP*>(lParam) = CreateCompatibleBitmap(screen, 40, 30);
        ReleaseDC(nullptr, screen);
        ++snapshotsTaken;
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakePictureWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = PictureWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ReportTestPicture";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "ReportTestPicture", "", WS_POPUP, 0, 0, 40, 30, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

int BitmapWidth(HBITMAP bitmap) {
    BITMAP info = {};
    GetObjectA(bitmap, sizeof(info), &info);
    return info.bmWidth;
}

TEST(ReportScreenshot, AskedFromAnotherThreadWhileTheWindowsThreadRuns) {
    slib::CreateInvokerWindow();
    HWND source = MakePictureWindow();
    ASSERT_NE(source, nullptr);
    HBITMAP picture = nullptr;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        picture = SnapshotOfWindow(source);
        finished = true;
    });
    EXPECT_TRUE(PumpUntil(5000, [&] { return finished.load(); }));
    worker.join();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(BitmapWidth(picture), 40);
    DeleteObject(picture);
    // On the window's own thread the window is asked directly.
    HBITMAP direct = SnapshotOfWindow(source);
    ASSERT_NE(direct, nullptr);
    DeleteObject(direct);
    EXPECT_EQ(snapshotsTaken.load(), 2);
}

// The window's thread waits for the asking thread (as the main thread does in shutdown): the
// asking thread gives up after its bound and goes on without a picture, and the picture the
// window makes later is thrown away.
TEST(ReportScreenshot, GivesUpWhenTheWindowsThreadIsWaitingForIt) {
    slib::CreateInvokerWindow();
    HWND source = MakePictureWindow();
    ASSERT_NE(source, nullptr);
    HBITMAP picture = reinterpret_cast<HBITMAP>(1);
    DWORD waited = 0;
    std::thread worker([&] {
        const DWORD start = GetTickCount();
        picture = SnapshotOfWindow(source, 500);
        waited = GetTickCount() - start;
    });
    worker.join();
    EXPECT_EQ(picture, nullptr);
    EXPECT_GE(waited, 400u);
    EXPECT_EQ(snapshotsTaken.load(), 0);
    // The request still reaches the window once this thread handles its messages again.
    EXPECT_TRUE(PumpUntil(3000, [] { return snapshotsTaken.load() == 1; }));
}

TEST(ReportScreenshot, NoWindowNoPicture) {
    EXPECT_EQ(SnapshotOfWindow(nullptr), nullptr);
    HWND gone = MakePictureWindow();
    DestroyWindow(gone);
    EXPECT_EQ(SnapshotOfWindow(gone), nullptr);
}

} // namespace
