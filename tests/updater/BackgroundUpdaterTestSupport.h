// Shared by the background updater's and the self-update's tests: the servers of
// tests/updater/servers/background_fixture.py, a folder per test, settings, and recorders of
// progress texts, end messages and restarts.
#pragma once

#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "foundation/String.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/Progress.h"
#include "streams/Stream.h"
#include "support/ProgramRunner.h"
#include "updater/ProcessControl.h"
#include "updater/UpdaterSettings.h"
#include "support/TestLog.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace background_test {

using testing_support::LogHas;
using testing_support::MemoryLogText;

// The update-url service of the fixture; its sections name the servers.
const char* const ServiceUrl = "http://127.0.0.1:18663/updateurl.cgi";
const char* const ContentServer = "http://127.0.0.1:18663/master.cgi";
const char* const OtherServer = "http://127.0.0.1:18664/master.cgi";
const char* const ClosedServiceUrl = "http://127.0.0.1:18660/updateurl.cgi";
const char* const MissingServiceUrl = "http://127.0.0.1:18663/missing.cgi";
const unsigned EndMessage = 1026;

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file the fixture left in BINARY_DIR/updater_background.
inline std::string FixtureFile(const std::string& relative) {
    return ReadBytes(testing_support::BuildPath("updater_background/" + relative));
}

inline std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The public key the fixture's programs are signed with, and one that signed nothing.
inline std::string PublisherKey() {
    return Trimmed(FixtureFile("keys/publisher.b64"));
}
inline std::string OtherKey() {
    return Trimmed(FixtureFile("keys/other.b64"));
}

// The settings of an updater in a test: the publisher key the fixture signs with (or
// another), the version the test program counts as (the host program's own, older than the
// fixture's new programs), and a work folder inside the test's folder.
inline UpdateEngineSettings TrustedSettings(const std::string& folder,
                                            const std::string& key = PublisherKey()) {
    UpdateEngineSettings settings;
    settings.trust.publisherKey = CPublisherKey(key.c_str());
    settings.trust.runningVersion = RunningProgramVersion();
    settings.selfName = "prog.exe";
    settings.workFolder = (folder + "\\work\\").c_str();
    return settings;
}

// A fresh folder for one test, made the current folder (files beside the program are
// written relative to it).
inline std::string WorkFolder(const std::string& name) {
    const std::string root = testing_support::BuildPath("updater_background_work");
    CreateDirectoryA(root.c_str(), nullptr);
    const std::string path = root + "\\" + name;
    testing_support::RemoveTree(path);
    CreateDirectoryA(path.c_str(), nullptr);
    SetCurrentDirectoryA(path.c_str());
    return path;
}

// Settings of one test. Every value goes into a new source at the end of the chain, so a
// later value overrides an earlier one of the same key.
class Settings {
public:
    void Set(const char* section, const char* key, const std::string& value) {
        slib::CMemIniFile* ini = new slib::CMemIniFile();
        ini->SetValue(section, key, value.c_str());
        slib::AddConfigSource(ini, false);
    }
    void Service(const std::string& url, const std::string& name) {
        Set("connect", "url", url);
        Set("connect", "name", name);
    }
    void Switch(const char* name) { Set("switches", name, "on"); }
};

// Every text the progress display was given, in order.
class ProgressRecorder {
public:
    ProgressRecorder() {
        {
            std::lock_guard<std::mutex> hold(Lock());
            Store().clear();
        }
        slib::SetProgressSink(Record);
    }
    ~ProgressRecorder() { slib::SetProgressSink(nullptr); }

    static std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> hold(Lock());
        return Store();
    }
    static bool Saw(const std::string& text) {
        for (const std::string& seen : Texts())
            if (seen == text)
                return true;
        return false;
    }
    static std::string Last() {
        std::vector<std::string> texts = Texts();
        return texts.empty() ? std::string() : texts.back();
    }
    // Waits until the text has been shown; false on time-out.
    static bool WaitFor(const std::string& text, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (Saw(text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Saw(text);
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Store() {
        static std::vector<std::string> texts;
        return texts;
    }
    static void Record(const slib::string& text, slib::CProgress*, int) {
        std::lock_guard<std::mutex> hold(Lock());
        std::vector<std::string>& texts = Store();
        if (!text.IsEmpty() && (texts.empty() || texts.back() != text.CStr()))
            texts.push_back(text.CStr());
    }
};

// Takes the place of the real restart and exit while it lives.
class RecordingProcessControl : public IProcessControl {
public:
    RecordingProcessControl() { previous = SetProcessControl(this); }
    ~RecordingProcessControl() { SetProcessControl(previous); }

    void StartAgain(const slib::string& extra) override { starts.push_back(extra.CStr()); }
    void EndProcess(int exitCode) override { ends.push_back(exitCode); }

    std::vector<std::string> starts;
    std::vector<int> ends;

private:
    IProcessControl* previous = nullptr;
};

// A hidden window of the test thread that receives the end message.
class MessageWindow {
public:
    MessageWindow() {
        handle = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    }
    ~MessageWindow() { DestroyWindow(handle); }
    HWND Handle() const { return handle; }

private:
    HWND handle;
};

// Takes the end messages waiting for the window (or, for null, this thread) and counts them;
// both parameters must be 0.
inline int TakeEndMessages(HWND window) {
    int count = 0;
    MSG message;
    HWND filter = window != nullptr ? window : reinterpret_cast<HWND>(-1);
    while (PeekMessageA(&message, filter, EndMessage, EndMessage, PM_REMOVE)) {
        if (message.wParam == 0 && message.lParam == 0)
            ++count;
    }
    return count;
}

// The current thread needs a queue before a thread message can reach it.
inline void EnsureMessageQueue() {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

inline std::string PackEntry(CPackFile& pack, const char* name) {
    slib::CMemoryStream content;
    pack.Read(name, content);
    std::string bytes(static_cast<size_t>(content.size()), '\0');
    content.set_position(0);
    if (!bytes.empty())
        slib::Read(content, &bytes[0], static_cast<int32_t>(bytes.size()));
    return bytes;
}

} // namespace background_test
