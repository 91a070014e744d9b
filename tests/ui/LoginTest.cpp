// The login of a web server that asks for a password, end to end: the program's start-up
// updater asks an update-url service behind Basic authentication (tests/ui/servers/
// auth_service.py, port 18862, user "player"); the dialog is answered with the real keyboard
// and mouse; what is stored between runs is read from the registry.
#include "UiTestSupport.h"

#include "streams/CryptStream.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

using namespace ui_test;

namespace {

const char* const CacheValue = "auth_cache";
const char ProtectedMark[] = "\0KSDPAPI";
const std::string RightBasic = "cGxheWVyOnNlY3JldA=="; // player:secret
const DWORD RunTimeoutMs = 60000;

std::string LoginService() {
    return std::string("url=") + LoginServiceUrl + " name=r1";
}

std::vector<std::string> Requests() {
    std::vector<std::string> lines;
    const std::string log = FixtureFile("auth/requests.log");
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(log.substr(start, end - start));
    return lines;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Unprotect(const std::string& stored) {
    if (stored.size() < 8)
        return std::string();
    DATA_BLOB input = {static_cast<DWORD>(stored.size() - 8),
                       reinterpret_cast<BYTE*>(const_cast<char*>(stored.data() + 8))};
    DATA_BLOB output = {};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output))
        return std::string();
    std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
    LocalFree(output.pbData);
    return plain;
}

// The form earlier versions stored: the text through the built-in byte-wise cipher.
std::string OldForm(const std::string& text) {
    slib::CMemoryStream memory;
    {
        slib::CCryptStream cipher(memory, slib::BuiltInCryptKey());
        slib::Write(cipher, text.data(), static_cast<int32_t>(text.size()));
    }
    return std::string(memory.Memory(), static_cast<size_t>(memory.size()));
}

struct Dialog {
    HWND window = nullptr;
    HWND userName = nullptr;
    HWND password = nullptr;
    HWND saveData = nullptr;
    HWND ok = nullptr;
    HWND cancel = nullptr;
};

BOOL CALLBACK CollectEdits(HWND child, LPARAM parameter) {
    char name[32] = {0};
    GetClassNameA(child, name, sizeof(name));
    if (lstrcmpiA(name, "Edit") == 0) {
        Dialog* dialog = reinterpret_cast<Dialog*>(parameter);
        (dialog->userName == nullptr ? dialog->userName : dialog->password) = child;
    }
    return TRUE;
}

Dialog WaitForDialog(Host& host) {
    Dialog dialog;
    dialog.window = host.WaitForWindow("APP_WINDOW", 30000);
    if (dialog.window == nullptr)
        return dialog;
    const DWORD start = GetTickCount();
    while (!IsWindowVisible(dialog.window) && GetTickCount() - start < 5000)
        Sleep(50);
    EnumChildWindows(dialog.window, CollectEdits, reinterpret_cast<LPARAM>(&dialog));
    dialog.saveData = ChildWithText(dialog.window, L"Save data");
    dialog.ok = ChildWithText(dialog.window, L"OK");
    dialog.cancel = ChildWithText(dialog.window, L"Cancel");
    return dialog;
}

// Types into the dialog as a user does: click into a field, type, and so on.
void Answer(const Dialog& dialog, const std::string& user, const std::string& password,
            bool tickSave) {
    ClickChild(dialog.userName);
    Xdotool("type --delay 30 " + user);
    ClickChild(dialog.password);
    Xdotool("type --delay 30 " + password);
    if (tickSave) {
        RECT box = {};
        GetWindowRect(dialog.saveData, &box);
        Click(box.left + 6, (box.top + box.bottom) / 2);
        const DWORD start = GetTickCount();
        while (SendMessageW(dialog.saveData, BM_GETCHECK, 0, 0) != BST_CHECKED &&
               GetTickCount() - start < 5000)
            Sleep(50);
    }
    ClickChild(dialog.ok);
}

// Waits for Start after the update and ends the run through the main window.
void FinishRun(Host& host) {
    HWND form = host.WaitForForm();
    ASSERT_NE(nullptr, form);
    const POINT o = WindowOrigin(form);
    ASSERT_TRUE(WaitForPicture(
        o.x + StartButton.left, o.y + StartButton.top,
        ButtonOnBackground(StartButton.normal, StartButton.left, StartButton.top, true), 0.97,
        RunTimeoutMs))
        << "the update did not end";
    ClickSkinButton(form, StartButton);
    HWND main = host.WaitForMainWindow(10000);
    ASSERT_NE(nullptr, main);
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(0, host.WaitForExit());
}

// A first run that logs in through the dialog with "Save data" ticked.
void SaveLoginThroughTheDialog() {
    Host host("save_login", Program::Launcher);
    host.Start(LoginService());
    Dialog dialog = WaitForDialog(host);
    ASSERT_NE(nullptr, dialog.window);
    Answer(dialog, "player", "secret", true);
    FinishRun(host);
}

class LoginTest : public ::testing::Test {
protected:
    testing_support::RealInputTurn turn;
    void SetUp() override {
        DeleteUserValue(CacheValue);
        SetUserValue("language", nullptr);
        WriteFixtureFile("auth/password", "secret\n");
        WriteFixtureFile("auth/requests.log", "");
        MoveMouse(1020, 760);
    }
    void TearDown() override {
        DeleteUserValue(CacheValue);
        WriteFixtureFile("auth/password", "secret\n");
    }
};

} // namespace

// The dialog runs on the main thread (the update window's) while the updating thread waits;
// "Save data" stores the login protected, and the next run sends it without being asked.
TEST_F(LoginTest, DialogOnTheMainThreadAndASavedLoginIsSentNextRun) {
    {
        Host host("first", Program::Launcher);
        host.Start(LoginService());
        Dialog dialog = WaitForDialog(host);
        ASSERT_NE(nullptr, dialog.window);
        HWND form = host.WaitForForm();
        EXPECT_EQ(GetWindowThreadProcessId(form, nullptr),
                  GetWindowThreadProcessId(dialog.window, nullptr));
        EXPECT_FALSE(IsWindowEnabled(form)) << "the update window stays usable under the dialog";
        EXPECT_EQ(L"Authentication is required", WindowTextOf(dialog.window));
        EXPECT_NE(nullptr,
                  ChildWithText(dialog.window, L"'127.0.0.1' requires a user name and password. "
                                               L"The site says: Kestrelon test."));
        EXPECT_EQ(BST_UNCHECKED, SendMessageW(dialog.saveData, BM_GETCHECK, 0, 0));
        Sleep(1000);
        std::vector<std::string> requests = Requests();
        ASSERT_EQ(1u, requests.size()) << "the worker did not wait for the answer";
        EXPECT_TRUE(Has(requests[0], "\"status\": 401"));

        Answer(dialog, "player", "secret", true);
        FinishRun(host);
        requests = Requests();
        ASSERT_GE(requests.size(), 2u);
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_TRUE(Has(requests[i], "\"right\": true")) << requests[i];
        const std::string log = host.Log();
        for (const char* secret : {"secret", "player", RightBasic.c_str()})
            EXPECT_FALSE(Has(log, secret)) << secret << " reached the log";
    }

    const std::string stored = UserBinaryValue(CacheValue);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(std::string(ProtectedMark, 8), stored.substr(0, 8));
    for (const std::string& clear : {std::string("player"), std::string("secret"), RightBasic,
                                     OldForm("127.0.0.1=Basic " + RightBasic)})
        EXPECT_FALSE(Has(stored, clear)) << "readable in the registry: " << clear;
    EXPECT_TRUE(Has(Unprotect(stored), "=Basic " + RightBasic));

    WriteFixtureFile("auth/requests.log", "");
    Host next("second", Program::Launcher);
    next.Start(LoginService());
    FinishRun(next);
    EXPECT_EQ(nullptr, next.WaitForWindow("APP_WINDOW", 0));
    const std::vector<std::string> requests = Requests();
    ASSERT_FALSE(requests.empty());
    for (const std::string& request : requests)
        EXPECT_TRUE(Has(request, "\"right\": true")) << request;
}

// A stored login the server no longer takes is dropped and asked for again; a dialog after
// an accepted one with "Save data" ticked comes ticked.
TEST_F(LoginTest, WrongStoredPasswordAsksAgain) {
    SaveLoginThroughTheDialog();
    WriteFixtureFile("auth/password", "changed\n");
    WriteFixtureFile("auth/requests.log", "");
    Host host("wrong_stored", Program::Launcher);
    host.Start(LoginService());
    Dialog first = WaitForDialog(host);
    ASSERT_NE(nullptr, first.window);
    std::vector<std::string> requests = Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(Has(requests[0], "\"authorization\": true"));
    EXPECT_TRUE(Has(requests[0], "\"status\": 401"));
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(first.saveData, BM_GETCHECK, 0, 0));

    Answer(first, "player", "wrong", true);
    const DWORD start = GetTickCount();
    while (IsWindow(first.window) && GetTickCount() - start < 10000)
        Sleep(50);
    Dialog second = WaitForDialog(host);
    ASSERT_NE(nullptr, second.window);
    EXPECT_EQ(BST_CHECKED, SendMessageW(second.saveData, BM_GETCHECK, 0, 0));
    Answer(second, "player", "changed", false);
    FinishRun(host);
    requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(Has(requests.back(), "\"right\": true"));
}

TEST_F(LoginTest, CancelEndsTheProgram) {
    Host host("cancel", Program::Launcher);
    host.Start(LoginService());
    Dialog dialog = WaitForDialog(host);
    ASSERT_NE(nullptr, dialog.window);
    ClickChild(dialog.cancel);
    EXPECT_EQ(0, host.WaitForExit(15000));
    EXPECT_EQ(std::string::npos, host.Log().find("loader_kestrelon.swf in x="))
        << "the client was started";
    // Whether the stopped run's end reaches the window before the quit request depends on
    // timing; when it does, it must not pass for a finished update.
    EXPECT_EQ(std::string::npos, host.Log().find("update complete"))
        << "a stopped update passed for a finished one";
    EXPECT_TRUE(UserBinaryValue(CacheValue).empty());
}

// A login stored by an earlier version (the built-in cipher) still works once, and is then
// kept only in the protected form.
TEST_F(LoginTest, OldFormIsReadOnceAndStoredProtected) {
    SaveLoginThroughTheDialog();
    const std::string lines = Unprotect(UserBinaryValue(CacheValue));
    ASSERT_TRUE(Has(lines, "=Basic " + RightBasic));
    SetUserBinaryValue(CacheValue, OldForm(lines));
    WriteFixtureFile("auth/requests.log", "");

    Host host("old_form", Program::Launcher);
    host.Start(LoginService());
    ASSERT_TRUE(host.WaitForLog("[auth] saved logins moved to the protected form", 20000));
    const std::string stored = UserBinaryValue(CacheValue);
    EXPECT_EQ(std::string(ProtectedMark, 8), stored.substr(0, 8));
    EXPECT_EQ(lines, Unprotect(stored));
    FinishRun(host);
    EXPECT_EQ(nullptr, host.WaitForWindow("APP_WINDOW", 0));
    const std::vector<std::string> requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(Has(requests[0], "\"right\": true"));
}
