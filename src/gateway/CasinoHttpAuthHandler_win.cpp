/*
 * Asks the user for a web login on behalf of a worker thread. RequestCredentials records the
 * request under stateLock, posts ShowDialog to the main thread and blocks on the answered event.
 * ShowDialog shows LoginDialog with the owner window disabled, fills in the credentials and the
 * save choice on acceptance, and signals the event however it ends. A login that is not accepted
 * stops the worker with abort_operation and posts a quit message on the main thread.
 */
#include "gateway/CasinoHttpAuthHandler.h"

#include "foundation/Delegate.h"
#include "foundation/Exception.h"
#include "foundation/InvokerWindow.h"
#include "foundation/Log.h"
#include "foundation/StringList.h"
#include "foundation/Thread.h"
#include "gateway/CredentialStore.h"
#include "gateway/LoginDialog.h"
#include "ui/StartupWindow.h"

#include <windows.h>

using slib::string;

namespace {

// Signals the event when the scope ends, however it ends: the waiting worker must never be
// left waiting for a dialog that failed to open.
class SignalOnExit {
public:
    explicit SignalOnExit(HANDLE event) : event(event) {}
    ~SignalOnExit() { Signal(); }
    void Signal() {
        if (event != nullptr)
            SetEvent(event);
        // Cleared so the destructor does not signal a second time after an explicit Signal.
        event = nullptr;
    }

private:
    HANDLE event;
};

bool OnMainThread() {
    return GetCurrentThreadId() == slib::MainThread().ThreadId();
}

} // namespace

CasinoHttpAuthHandler::CasinoHttpAuthHandler()
    : answered(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (!answered)
        throw slib::os_exception("CreateEvent");
    loadedText = LoadCredentialCache();
    slib::StringList lines;
    lines.SetText(loadedText);
    // Each cache line is "host=value" under the list's default '=' separator; lines without a host
    // name, including those without '=', are skipped.
    for (int i = 0; i < lines.Count; ++i) {
        const string host = lines.Name(i);
        if (!host.IsEmpty())
            StoreValue(host, lines.ValueAt(i));
    }
}

CasinoHttpAuthHandler::~CasinoHttpAuthHandler() {
    try {
        SaveIfChosen();
    } catch (...) {
        // The process is ending: a cache that cannot be written is simply not kept.
    }
}

void CasinoHttpAuthHandler::SetOwnerWindow(HWND window) {
    std::lock_guard<std::mutex> hold(stateLock);
    ownerWindow = window;
}

HWND CasinoHttpAuthHandler::OwnerWindow() const {
    {
        std::lock_guard<std::mutex> hold(stateLock);
        if (ownerWindow != nullptr && IsWindow(ownerWindow))
            return ownerWindow;
    }
    return CurrentProgressFormWindow();
}

void CasinoHttpAuthHandler::RequestCredentials(CHttpClient* client, HttpCredentials& credentials) {
    // The dialog runs in the main thread's message loop; a request made on that thread would
    // wait for itself.
    if (OnMainThread() || slib::InvokerWindow() == nullptr) {
        slib::Log("[auth] no way to ask for a login on this thread");
        return;
    }
    // Serialises workers: the pending fields hold only one request, and answered is a single
    // event.
    std::lock_guard<std::mutex> oneAtATime(requestLock);
    {
        std::lock_guard<std::mutex> hold(stateLock);
        pendingClient = client;
        pendingCredentials = &credentials;
    }
    slib::PostToMainThread(new slib::MemberDelegateVoid<CasinoHttpAuthHandler>(
        this, &CasinoHttpAuthHandler::ShowDialog));
    // This is an auto-reset event, released once per ShowDialog, which signals even if it returns
    // early or throws.
    WaitForSingleObject(answered.Get(), INFINITE);
    {
        std::lock_guard<std::mutex> hold(stateLock);
        pendingClient = nullptr;
        pendingCredentials = nullptr;
    }
    // When the dialog is cancelled or never shown, the thread's abort flag is raised so that its
    // later waits stop too, and then the request is abandoned.
    if (credentials.accepted)
        return;
    if (slib::CThread* thread = slib::CThread::Current())
        thread->Terminate();
    throw slib::abort_operation();
}

// On the main thread, posted by the waiting worker.
void CasinoHttpAuthHandler::ShowDialog() {
    SignalOnExit signal(answered.Get());
    HttpCredentials* credentials = nullptr;
    bool saveTick = false;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        credentials = pendingCredentials;
        saveTick = save;
    }
    // With no pending request the method returns, and the event is still signalled.
    if (credentials == nullptr)
        return;

    HWND owner = OwnerWindow();
    // The owner is disabled so the dialog is modal for it; every exit below enables it again,
    // including a throw.
    if (owner != nullptr)
        EnableWindow(owner, FALSE);
    int result = LoginDialog::Cancelled;
    try {
        LoginDialog dialog(owner);
        dialog.SetMessage(LoginDialog::MessageFor(credentials->host, credentials->realm));
        dialog.saveData->state = saveTick ? CheckBox::Checked : CheckBox::Unchecked;
        result = dialog.ShowModal();
        if (result == LoginDialog::Accepted) {
            credentials->user = dialog.userName->Value();
            credentials->password = dialog.password->Value();
            credentials->accepted = true;
            std::lock_guard<std::mutex> hold(stateLock);
            save = dialog.saveData->state == CheckBox::Checked;
        }
    } catch (...) {
        if (owner != nullptr)
            EnableWindow(owner, TRUE);
        throw;
    }
    // A login that is not accepted ends the main thread's message loop.
    if (result != LoginDialog::Accepted)
        PostQuitMessage(0);
    // Signalled before the owner is enabled again, so the worker resumes at once; the destructor's
    // later call then does nothing.
    signal.Signal();
    if (owner != nullptr) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
}
