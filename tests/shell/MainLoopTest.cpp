/*
 * Checks RunMainLoop, which dispatches this thread's messages until WM_QUIT and returns its code,
 * and what it does when a handler throws. The test window's procedure throws on WM_APP as set up
 * by Fail, wrapped in CallCatching, and the loop still reacts to the exception. A BoxAnswerer
 * thread answers the message boxes the loop shows, in order. Retry dispatches the same message
 * again, Abort ends the loop with that message's wParam, Ignore goes on, an aborted operation is
 * skipped with no box, and an unknown exception shows a fixed box and ends the loop.
 */
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "streams/MemoryStream.h"
#include "foundation/PendingException.h"
#include "shell/MainLoop.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

enum class Failure { None, ProgramError, Abort, Unknown };

// calls counts WM_APP dispatches; failure and failuresLeft are set by Fail and read by the window
// procedure.
std::atomic<int> calls{0};
std::atomic<Failure> failure{Failure::None};
std::atomic<int> failuresLeft{0};

LRESULT CALLBACK ThrowingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP)
        return DefWindowProcA(window, message, wParam, lParam);
    return slib::CallCatching<LRESULT>(0, [] {
        ++calls;
        // The count is decremented on every dispatch and the old value is tested, so Fail(kind, 1)
        // throws on the first dispatch only: 1 > 0 throws, then 0 does not, and the count keeps
        // going negative.
        if (failuresLeft.fetch_sub(1) > 0) {
            switch (failure.load()) {
            case Failure::ProgramError:
                throw slib::exception("handler failed");
            case Failure::Abort:
                throw slib::abort_operation();
            case Failure::Unknown:
                throw 5;
            case Failure::None:
                break;
            }
        }
        return LRESULT(0);
    });
}

struct SeenBox {
    std::string caption;
    std::string text;
};

// Matches a visible window of the dialog class #32770 that belongs to this process, and returning
// FALSE stops the enumeration at the first match.
BOOL CALLBACK MatchOwnMessageBox(HWND window, LPARAM parameter) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[64] = {0};
    GetClassNameA(window, className, sizeof(className));
    if (owner == GetCurrentProcessId() && lstrcmpA(className, "#32770") == 0 &&
        IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(parameter) = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindOwnMessageBox() {
    HWND found = nullptr;
    EnumWindows(MatchOwnMessageBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A loaded machine shows message boxes slowly under Wine.
const DWORD kAnswerWithinMs = 60000;

// Answers the message boxes the loop shows, in order, with the given buttons, and keeps
// what each box said. A quit message would end a message box's own modal loop, so a test
// that needs one has the answerer post it after the last answer.
class BoxAnswerer {
public:
    // The worker starts at once, and mainThread_ is the constructing thread, where RunMainLoop
    // runs and where quit messages are posted.
    explicit BoxAnswerer(std::vector<int> answers, int quitCode = -1)
        : answers_(std::move(answers)), quitCode_(quitCode), mainThread_(GetCurrentThreadId()) {
        worker_ = std::thread([this] { Run(); });
    }
    // The worker checks stop_ only between boxes, so the destructor may wait while a box is still
    // being answered or timed out.
    ~BoxAnswerer() {
        stop_ = true;
        worker_.join();
    }
    // Returns a copy of the boxes recorded so far.
    std::vector<SeenBox> Seen() const { return seen_; }

private:
    void Run() {
        size_t next = 0;
        const DWORD start = GetTickCount();
        // Polls every 20 ms for a box, and one deadline bounds the whole run, not each box.
        while (!stop_ && next < answers_.size() && GetTickCount() - start < kAnswerWithinMs) {
            HWND box = FindOwnMessageBox();
            if (!box) {
                Sleep(20);
                continue;
            }
            char caption[256] = {0};
            char text[1024] = {0};
            // The box exists a moment before its text does.
            while (GetDlgItemTextA(box, 0xFFFF, text, sizeof(text)) == 0 && IsWindow(box) &&
                   GetTickCount() - start < kAnswerWithinMs)
                Sleep(20);
            GetWindowTextA(box, caption, sizeof(caption));
            seen_.push_back({caption, text});
            // Presses the button by posting WM_COMMAND with BN_CLICKED, then waits for the box to
            // close so the same box is not answered twice.
            const int id = answers_[next++];
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
            while (IsWindow(box) && GetTickCount() - start < kAnswerWithinMs)
                Sleep(20);
        }
        if (next < answers_.size()) {
            // A box that never came (or never went) must not leave the loop waiting forever:
            // end it, and let the test's checks report what was missing.
            PostThreadMessageA(mainThread_, WM_QUIT, 255, 0);
            return;
        }
        // A negative quit code posts nothing; code 255 above is only for a box that never came or
        // never went.
        if (quitCode_ >= 0)
            PostThreadMessageA(mainThread_, WM_QUIT, quitCode_, 0);
    }

    std::vector<int> answers_;
    int quitCode_;
    DWORD mainThread_;
    std::vector<SeenBox> seen_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

class MainLoopTest : public ::testing::Test {
protected:
    // RegisterClassA returns 0 in every test after the first, because the class is already
    // registered, and CreateWindowA still finds the class.
    void SetUp() override {
        calls = 0;
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = ThrowingWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "MainLoopTestWindow";
        RegisterClassA(&windowClass);
        window = CreateWindowA("MainLoopTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, window);
    }
    void TearDown() override { DestroyWindow(window); }

    void Fail(Failure kind, int times) {
        failure = kind;
        failuresLeft = times;
    }

    HWND window = nullptr;
};

} // namespace

TEST_F(MainLoopTest, QuitMessageEndsTheLoopWithItsCode) {
    // The posted WM_APP is dispatched before the quit message, which is only retrieved once the
    // queue holds nothing else, so calls is 1 and the code 7 is returned.
    PostMessageA(window, WM_APP, 0, 0);
    PostQuitMessage(7);
    EXPECT_EQ(7, RunMainLoop("Caption"));
    EXPECT_EQ(1, calls.load());
}

TEST_F(MainLoopTest, RetryDispatchesTheSameMessageAgainAndAbortLeaves) {
    // A hundred failures keep every dispatch throwing: Retry dispatches the message again, it
    // throws again, and Abort then returns its wParam 42, so calls is 2.
    Fail(Failure::ProgramError, 100);
    BoxAnswerer answerer({IDRETRY, IDABORT});
    PostMessageA(window, WM_APP, 42, 0);
    EXPECT_EQ(42, RunMainLoop("Test caption"));
    EXPECT_EQ(2, calls.load());
    const std::vector<SeenBox> seen = answerer.Seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Test caption", seen[0].caption);
    EXPECT_EQ("handler failed", seen[0].text);
}

TEST_F(MainLoopTest, IgnoreGoesOnWithTheNextMessage) {
    Fail(Failure::ProgramError, 1);
    // One failure answered with Ignore; the answerer then posts quit code 3.
    BoxAnswerer answerer({IDIGNORE}, 3);
    PostMessageA(window, WM_APP, 0, 0);
    EXPECT_EQ(3, RunMainLoop("Caption"));
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(1u, answerer.Seen().size());
}

TEST_F(MainLoopTest, AbortedOperationIsIgnoredWithoutAQuestion) {
    // Only the first of the two messages throws abort_operation; both are dispatched and no box
    // appears.
    Fail(Failure::Abort, 1);
    PostMessageA(window, WM_APP, 0, 0);
    PostMessageA(window, WM_APP, 0, 0);
    PostQuitMessage(0);
    EXPECT_EQ(0, RunMainLoop("Caption"));
    EXPECT_EQ(2, calls.load());
    EXPECT_EQ(nullptr, FindOwnMessageBox());
}

TEST_F(MainLoopTest, UnknownErrorIsShownAndEndsTheLoop) {
    // throw 5 is no known exception type: the box has the caption "Error", not the loop's caption,
    // and the loop returns the failing message's wParam, 9.
    Fail(Failure::Unknown, 1);
    BoxAnswerer answerer({IDOK});
    PostMessageA(window, WM_APP, 9, 0);
    EXPECT_EQ(9, RunMainLoop("Caption"));
    EXPECT_EQ(1, calls.load());
    const std::vector<SeenBox> seen = answerer.Seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].caption);
    EXPECT_EQ("An unknown error occurred. Application will be terminated.", seen[0].text);
}

TEST_F(MainLoopTest, DestroyMessagesAreLogged) {
    PostMessageA(window, WM_DESTROY, 0, 0);
    PostQuitMessage(0);
    EXPECT_EQ(0, RunMainLoop("Caption"));
    const std::string text = testing_support::MemoryLogText();
    // The handle is narrowed to unsigned to match %x in the expected log line.
    const std::string expected =
        slib::string::Format("[message] : wm_destory 0x%x",
                             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)))
            .CStr();
    EXPECT_NE(std::string::npos, text.find(expected)) << expected;
}
