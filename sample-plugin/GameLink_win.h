#pragma once

// One table's connection to the game server: connect with the session, then one bet and its
// answer per round. Everything runs on the window's thread without blocking it: the socket
// reports through window messages (WSAAsyncSelect), time-outs through a window timer, and a
// host name is looked up on a short-lived worker thread.

#include "Protocol.h"

#include <memory>
#include <string>
#include <winsock2.h>
#include <windows.h>

namespace sample_games {

// Window messages and the timer the link uses on its window. Each connection attempt reports
// through its own message of the socket range, so that what a closed socket left in the queue
// is never taken for news of the next one (which may even get the same socket handle).
const UINT kLookupMessage = WM_APP + 10;
const UINT kFirstSocketMessage = WM_APP + 16;
const UINT kSocketMessages = 16;
const UINT_PTR kLinkTimer = 1;

const int kConnectSeconds = 5;
const int kAnswerSeconds = 5;
const int kBetAmount = 10;

class GameLink {
public:
    enum class State { Idle, Resolving, Connecting, Joining, Ready, Waiting, Failed, Stopped };
    enum class Problem {
        None,
        NoServer,
        BadPort,
        LookupFailed,
        Refused,
        ConnectFailed,
        ConnectTimeout,
        NoAnswer,
        Closed,
        SessionRefused,
        AnswerTooLong,
    };
    struct Round {
        int number = 0; // 0 = no round finished yet
        int amount = 0;
        bool accepted = false;
        std::string result; // the server's outcome, when it named one
        std::string reason; // why the server refused the bet
    };

    GameLink(HWND window, std::string host, int port, std::string session, std::string game);
    ~GameLink();
    GameLink(const GameLink&) = delete;
    GameLink& operator=(const GameLink&) = delete;

    // Connects (again), dropping any connection there is.
    void Start();
    // Plays one round when at the table; after a failure, reconnects and then plays it.
    void Bet();
    // Drops the connection for good.
    void Stop();
    // Handles the link's socket, look-up and timer messages; false for any other message.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    State state() const { return state_; }
    Problem problem() const { return problem_; }
    int errorCode() const { return errorCode_; }
    const std::string& reason() const { return reason_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& session() const { return session_; }
    const std::string& lastAnswer() const { return lastAnswer_; }
    const Round& lastRound() const { return lastRound_; }
    // Whether trying again can help (false when the host gave no usable server).
    bool CanRetry() const;

private:
    struct Lookup;

    void Connect(const in_addr& address);
    void BeginLookup();
    void OnLookupDone(WPARAM serial);
    void OnSocketEvent(SOCKET socket, int event, int error);
    void OnReadable();
    void OnAnswer(const std::string& message);
    void OnTimer();
    void Send(const std::string& message);
    void Flush();
    void PlaceBet();
    void Fail(Problem problem, int errorCode = 0, const std::string& reason = std::string());
    void CloseSocket();

    HWND window_;
    std::string host_;
    int port_;
    std::string session_;
    std::string game_;
    bool winsockStarted_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    UINT socketMessage_ = kFirstSocketMessage;
    std::shared_ptr<Lookup> lookup_;
    WPARAM lookupSerial_ = 0;
    State state_ = State::Idle;
    Problem problem_ = Problem::None;
    int errorCode_ = 0;
    std::string reason_;
    bool betPending_ = false;
    int roundsPlayed_ = 0;
    std::string outgoing_;
    MessageSplitter incoming_;
    std::string lastAnswer_;
    Round lastRound_;
};

} // namespace sample_games
