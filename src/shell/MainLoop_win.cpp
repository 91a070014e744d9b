/*
 * Pumps the main thread's messages, acting on two Ctrl shortcuts before dispatch and dispatching
 * each message inside a guard. The guard catches what the handler throws or leaves pending:
 * library exceptions bring an Abort/Retry/Ignore question, aborted operations pass silently, and
 * Abort or any other exception ends the loop.
 */
#include "shell/MainLoop.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/PendingException.h"
#include "foundation/Translator.h"
#include "foundation/WideText.h"
#include "shell/MainWindow.h"

#include <windows.h>

using slib::string;

namespace {

enum class GuardResult { Continue, Leave };

// Asks the user what to do about an exception that escaped a message handler. Retry
// dispatches the same message again under the same guard, so a handler that keeps
// failing keeps asking.
GuardResult AskAboutError(const MSG& msg, const slib::exception& error, const string& caption,
                          bool& retry) {
    slib::WriteAbove(1, "exception : " + error.Message());
    const int answer = slib::ShowMessageBox(msg.hwnd, error.Message(), caption,
                                            MB_ABORTRETRYIGNORE | MB_ICONERROR);
    if (answer == IDABORT) {
        slib::WriteAbove(1, "> aborted");
        return GuardResult::Leave;
    }
    if (answer == IDRETRY) {
        slib::WriteAbove(1, "> retried");
        retry = true;
        return GuardResult::Continue;
    }
    slib::WriteAbove(1, "> ignored");
    return GuardResult::Continue;
}

GuardResult DispatchGuarded(const MSG& msg, const string& caption) {
    for (;;) {
        bool retry = false;
        try {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            // Raises an exception left pending during dispatch, so it meets the same handlers as
            // one thrown directly.
            slib::RethrowPendingException();
            return GuardResult::Continue;
        } catch (const slib::abort_operation&) {
            return GuardResult::Continue;
        } catch (const slib::exception& error) {
            if (AskAboutError(msg, error, caption, retry) == GuardResult::Leave)
                return GuardResult::Leave;
        } catch (...) {
            const string text =
                slib::Tr("An unknown error occurred. Application will be terminated.");
            slib::WriteAbove(1, text);
            slib::ShowMessageBox(nullptr, text, "Error", MB_OK | MB_ICONERROR);
            return GuardResult::Leave;
        }
        // Ignore leaves retry false and moves on to the next message; only Retry runs the loop
        // again.
        if (!retry)
            return GuardResult::Continue;
    }
}

bool IsControlKey(const MSG& msg, WPARAM key) {
    // GetKeyState is negative while the key is down, so Control must be held when the key message
    // is taken.
    return msg.message == WM_KEYDOWN && msg.wParam == key && GetKeyState(VK_CONTROL) < 0;
}

} // namespace

int RunMainLoop(const string& caption) {
    MSG msg = {};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_DESTROY)
            slib::Log(string::Format("[message] : wm_destory 0x%x",
                                     static_cast<unsigned>(reinterpret_cast<UINT_PTR>(msg.hwnd))));
        // Ctrl+Q leaves before dispatch, so no window ever handles that key message.
        if (IsControlKey(msg, 'Q'))
            break;
        if (IsControlKey(msg, 'W'))
            ToggleWindowMode();
        if (DispatchGuarded(msg, caption) == GuardResult::Leave)
            break;
    }
    // After WM_QUIT this is the code PostQuitMessage gave; after a break it is the last message's
    // wParam, such as the key code 'Q'.
    return static_cast<int>(msg.wParam);
}
