#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/String.h"
#include "foundation/WinTypes.h"
#include "net/HttpAuth.h"

#include <mutex>

// The program's answer to a web server that asks for a password: the login dialog, shown on
// the main thread while the asking worker waits. The answers are kept per host for the run
// and, when the user ticks "Save data", for later runs (protected for the current user).
// Cancelling the dialog ends the program.
class CasinoHttpAuthHandler : public HttpAuthHandler {
public:
    // The program's handler, made on the first call and kept until the process ends. Start-up
    // calls it before any worker can send a request.
    static CasinoHttpAuthHandler& Install();

    CasinoHttpAuthHandler();
    ~CasinoHttpAuthHandler() override;

    // Called on the thread that runs the request; returns with the credentials accepted, or
    // stops that thread with abort_operation when the user cancels.
    void RequestCredentials(CHttpClient* client, HttpCredentials& credentials) override;

    // The window the dialog belongs to and disables while it is open: the main window once it
    // exists. Until then, the update window's.
    void SetOwnerWindow(HWND window);

    // Whether the cache is written back when the handler goes; also the dialog's first tick.
    bool SaveChoice() const;
    // Writes the cache back now when "Save data" was chosen and it changed.
    void SaveIfChosen();

private:
    void ShowDialog();
    HWND OwnerWindow() const;

    // One request is answered at a time; a second one waits here.
    std::mutex requestLock;
    // Guards what the main thread and the worker share.
    mutable std::mutex stateLock;
    slib::string loadedText;
    bool save = false;
    CHttpClient* pendingClient = nullptr;
    HttpCredentials* pendingCredentials = nullptr;
    slib::ScopedHandle answered;
    HWND ownerWindow = nullptr;
};
