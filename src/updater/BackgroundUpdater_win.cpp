#include "updater/BackgroundUpdater.h"

#include "foundation/Log.h"

#include <windows.h>

// Posted, never sent: the main thread must not be held up by the updater. Without a window
// the main thread's message loop receives it as a thread message.
void CBackgroundUpdater::PostEndMessage() {
    BOOL posted = FALSE;
    if (window != nullptr)
        posted = PostMessageA(static_cast<HWND>(window), UpdaterFinishedMessage, 0, 0);
    else
        posted = PostThreadMessageA(slib::MainThread().ThreadId(), UpdaterFinishedMessage, 0, 0);
    if (!posted)
        slib::Log(slib::string::Format("[updater] end message not posted (error %lu)",
                                       static_cast<unsigned long>(GetLastError())));
}
