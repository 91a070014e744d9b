#pragma once

#include "PlayerKit.h"
#include "support/Display.h"
#include "support/TestFiles.h"
#include "support/ScratchFolder.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace player_tests {

// The player module as the launcher carries it.
std::string ModuleBytes();

// One notification the host received.
struct HostEvent {
    UINT code = 0;
    std::string command;
    bool hasArgs = false;
    std::string args;
    std::string path;
};

// A host window standing in for the launcher's main window: it carries one child player
// window filling its client area, serves files to the movie and records notifications.
// The module is loaded with the temporary folder pointed into a scratch folder, so that the
// kit's files of one test are its own.
class PlayerHost {
public:
    struct Options {
        std::string automation = "1"; // PLAYER_AUTOMATION when the module loads; empty: unset
        int x = 40, y = 40, width = 800, height = 600;
        bool topmost = false;
    };
    PlayerHost();
    explicit PlayerHost(const Options& options);
    ~PlayerHost();

    bool Loaded() const { return module_ != nullptr && player_ != nullptr; }
    HMODULE Module() const { return module_; }
    HWND Player() const { return player_; }
    HWND Window() const { return host_; }
    const std::string& TempFolder() const { return scratch_.Path(); }

    void Put(const std::string& movie);
    // Puts the movie and waits for its ready-state notification.
    bool PutAndWait(const std::string& movie, DWORD timeoutMs = 10000);
    void SetVariable(const std::string& name, const std::string& value);
    void Serve(const std::string& path, const std::string& bytes) { files_[path] = bytes; }

    // Handles this thread's messages until `done` holds or the time is up.
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);
    void Pump(DWORD ms);

    std::vector<HostEvent> Events() const { return events_; }
    size_t Count(UINT code) const;
    // The commands received, in order.
    std::vector<HostEvent> Commands() const;

    // Called for every notification before the host handles it (it may destroy the player).
    std::function<void(const HostEvent&)> onNotify;

    void UnloadNow();

private:
    static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnNotify(const NMHDR* header);

    testing_support::ScratchFolder scratch_;
    std::string savedTemp_;
    HMODULE module_ = nullptr;
    HWND host_ = nullptr;
    HWND player_ = nullptr;
    std::vector<HostEvent> events_;
    std::map<std::string, std::string> files_;
};

// A picture of what the player shows (PLAYER_SNAPSHOT), as 32-bit pixels.
class Snapshot {
public:
    explicit Snapshot(HWND player);
    bool Valid() const { return width_ > 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bits_; }
    COLORREF At(int x, int y) const;
    // Whether some pixel of the rectangle is within `tolerance` of the colour.
    bool Contains(const RECT& area, COLORREF color, int tolerance = 0) const;
    // How many pixels differ from those of another snapshot inside the rectangle.
    int Differences(const Snapshot& other, const RECT& area) const;

private:
    int width_ = 0;
    int height_ = 0;
    int bits_ = 0;
    std::vector<uint32_t> pixels_;
};

using testing_support::DescribeColour;
using testing_support::NearColour;

// A rectangle from the player's "layout" answer: "<kind> x y w h detail".
struct LayoutItem {
    std::string kind;
    RECT rect = {};
    std::string detail;
};
std::vector<LayoutItem> Layout(HWND player);
std::optional<LayoutItem> FindItem(const std::vector<LayoutItem>& items, const std::string& kind,
                                   const std::string& detail);

// A Windows BMP: `pixel(x, y)` gives 0xAARRGGBB; 24-bit pictures drop the alpha.
std::string MakeBmp(int width, int height, int bits,
                    const std::function<uint32_t(int, int)>& pixel);

// A Flash header: signature, version, declared length, then the body given.
std::string FlashHeader(const char* signature, int version, uint32_t declaredLength);
// The frame fields after the header: a rectangle in twips, rate (8.8) and frame count.
std::string FrameFields(int32_t widthTwips, int32_t heightTwips, uint16_t rate, uint16_t frames);
std::string Deflate(const std::string& bytes);

using testing_support::Md5Hex;

using testing_support::Click;
using testing_support::RealInputTurn;

// Nothing ever listens on this port, so a connection to it is refused even while other tests
// run their peers beside this one.
constexpr int kRefusingPort = 18829;

// A TCP peer on a loopback port from 18820 to 18828: it takes connections one after another,
// records every zero-terminated message and answers each with "<echo>" + message + "</echo>".
class EchoPeer {
public:
    EchoPeer();
    ~EchoPeer();
    int Port() const { return port_; }
    std::vector<std::string> Received() const;

private:
    void Run();

    uintptr_t listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<std::string> received_;
    std::thread thread_;
};

} // namespace player_tests
