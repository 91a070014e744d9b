#pragma once

#include "PlayerKit.h"

#include "Automation.h"
#include "MoviePanel.h"
#include "Painter_win.h"
#include "Scene.h"
#include "XmlSocket_win.h"

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace player {

// Whether player windows take automation requests; set when the module opens.
void EnableAutomation(bool enabled);

// Module-wide list of live player windows, so that closing the module can end them.
void ForEachPlayerWindow(void (*action)(HWND window));

// Asks a player window of another thread to destroy itself.
const UINT kPlayerDestroyMessage = WM_APP + 3;

// The player window: keeps the movie, what the host has told it and what it has shown, and
// talks to the host through notifications. The host may destroy the window while it handles
// any notification, so every notification is followed by a check, and the object outlives
// its window until the outermost message call has returned.
class PlayerWindow : private XmlSocketListener {
public:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    struct RequestedFile {
        std::string path;
        uint64_t size = 0;
        std::string md5;
    };
    struct PendingRequest {
        HWND client;
        std::string text;
    };
    struct PendingAnswer {
        HWND client = nullptr;
        std::string id;
    };

    explicit PlayerWindow(HWND window);
    ~PlayerWindow() override;

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    LRESULT OnPutMovie(const PlayerMovie* movie);
    void DescribeMovie();
    LRESULT OnSetVariable(const PlayerVariable* variable);
    LRESULT OnSnapshot(HBITMAP* target);
    void OnStartMovie(unsigned generation);
    bool LoadSceneFiles(unsigned generation);
    void OnPaint();
    void OnMouseDown(POINT point);
    void OnMouseUp(POINT point);
    void OnMouseMove(POINT point);
    bool OnSetCursor();
    void Click(int item);
    LRESULT OnCopyData(HWND client, const COPYDATASTRUCT* data);
    void OnAutomationQueued();
    void OnTimer(UINT_PTR timer);
    void OnDestroy();

    // Notifications; each returns false when the window was destroyed meanwhile.
    bool Notify(NMHDR* header);
    bool NotifyCode(UINT code);
    bool NotifyCommand(const std::string& command, const std::string* args);
    bool RequestFile(const std::string& path, std::string* bytes, RequestedFile* record);

    // The XML socket.
    void OpenSocket(const std::string& host, uint16_t port, const std::string* message);
    void SendOnSocket(const std::string& message);
    void CloseSocket();
    void OnSocketConnected() override;
    void OnSocketMessage(const std::string& message) override;
    void OnSocketClosed(const std::string& reason) override;
    void RecordTraffic(const std::string& entry);
    std::string SocketText() const;

    // Automation.
    void Automate(HWND client, const std::string& text);
    void Answer(HWND client, const std::string& text);
    void AnswerSocket(bool ok, const std::string& text);
    std::string LayoutLines() const;

    PlayerView View() const;
    SceneLayout Layout() const;
    void Repaint();

    HWND window_;
    int depth_ = 0;
    bool destroyed_ = false;
    unsigned generation_ = 0;

    std::vector<uint8_t> movie_;
    MoviePanel panel_;
    std::unique_ptr<Scene> scene_;
    std::vector<std::string> facts_;
    bool loaded_ = false;

    VariableList variables_;
    std::vector<RequestedFile> files_;
    PictureMap pictures_;

    std::unique_ptr<XmlSocket> socket_;
    SocketState socketState_ = SocketState::None;
    std::string socketEndpoint_;
    std::string socketProblem_;
    std::string lastSent_;
    std::string lastReceived_;
    std::vector<std::string> unsent_; // messages waiting for the connection
    std::vector<std::string> traffic_;

    std::deque<PendingRequest> requests_;
    PendingAnswer socketAnswer_;

    int pressed_ = -1;
    int hover_ = -1;
    bool trackingLeave_ = false;
};

} // namespace player
