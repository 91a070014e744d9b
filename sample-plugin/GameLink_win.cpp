/*
 * Drives one table's link through its states on the window thread. Start checks host and port,
 * arms the link timer and either connects to an IPv4 literal at once or hands the name to a worker
 * thread; OnMessage then routes the look-up result, socket events and timer ticks. After
 * FD_CONNECT the session is sent, an accepted answer makes the link Ready and places a pending
 * bet, and each bet waits in Waiting until its answer fills lastRound_. Fail tears down socket,
 * look-up and timer and records why, so a later Start or Bet begins afresh.
 */
#include "GameLink_win.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <ws2tcpip.h>

namespace sample_games {

namespace {

// An answer longer than this is not one of ours: the connection is dropped.
const size_t kLongestAnswer = 64 * 1024;

} // namespace

// A host-name look-up shared by the link and its worker thread, so that either may go first.
struct GameLink::Lookup {
    // Guards found and address, written by the worker thread and read by OnLookupDone on the
    // window thread.
    std::mutex lock;
    // Set only after address holds a resolved IPv4 address.
    bool found = false;
    in_addr address = {};
};

GameLink::GameLink(HWND window, std::string host, int port, std::string session, std::string game)
    : window_(window), host_(std::move(host)), port_(port), session_(std::move(session)),
      game_(std::move(game)), incoming_(kLongestAnswer) {
    WSADATA data;
    // The destructor calls WSACleanup only when this startup succeeded, keeping Winsock's count
    // balanced.
    winsockStarted_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

GameLink::~GameLink() {
    CloseSocket();
    // CloseSocket leaves the timer alone, so it is killed here too.
    KillTimer(window_, kLinkTimer);
    if (winsockStarted_)
        WSACleanup();
}

bool GameLink::CanRetry() const {
    // Only a missing host or an out-of-range port rule out retrying; network and server failures
    // may pass on a later attempt.
    return problem_ != Problem::NoServer && problem_ != Problem::BadPort;
}

void GameLink::Start() {
    // Stop is final: no later Start reconnects.
    if (state_ == State::Stopped)
        return;
    CloseSocket();
    // Dropping lookup_ makes OnLookupDone ignore a look-up still running from an earlier attempt.
    lookup_.reset();
    problem_ = Problem::None;
    errorCode_ = 0;
    reason_.clear();
    if (host_.empty()) {
        Fail(Problem::NoServer);
        return;
    }
    // Ports 1 to 65535 pass; 0 or 70000 fail as BadPort before any socket exists.
    if (port_ <= 0 || port_ > 65535) {
        Fail(Problem::BadPort);
        return;
    }
    if (!winsockStarted_) {
        Fail(Problem::ConnectFailed, WSASYSNOTREADY);
        return;
    }
    // One deadline of kConnectSeconds covers look-up and connect together; OnTimer turns its
    // expiry into ConnectTimeout.
    SetTimer(window_, kLinkTimer, kConnectSeconds * 1000, nullptr);
    in_addr address;
    if (inet_pton(AF_INET, host_.c_str(), &address) == 1)
        Connect(address);
    else
        BeginLookup();
}

void GameLink::Bet() {
    if (state_ == State::Ready) {
        PlaceBet();
    } else if ((state_ == State::Failed && CanRetry()) || state_ == State::Idle) {
        betPending_ = true;
        Start();
    }
}

void GameLink::Stop() {
    CloseSocket();
    lookup_.reset();
    KillTimer(window_, kLinkTimer);
    betPending_ = false;
    state_ = State::Stopped;
}

bool GameLink::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The whole socket range is claimed so stale events posted under an earlier attempt's message
    // never reach the window; only the current message number is acted on.
    if (message >= kFirstSocketMessage && message < kFirstSocketMessage + kSocketMessages) {
        if (message == socketMessage_)
            OnSocketEvent(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                          WSAGETSELECTERROR(lParam));
        return true;
    }
    switch (message) {
    case kLookupMessage:
        OnLookupDone(wParam);
        return true;
    case WM_TIMER:
        // Other timers belong to the window.
        if (wParam != kLinkTimer)
            return false;
        OnTimer();
        return true;
    default:
        return false;
    }
}

void GameLink::BeginLookup() {
    state_ = State::Resolving;
    // Shared with the worker so the Lookup outlives a reset of lookup_ or the link itself.
    auto lookup = std::make_shared<Lookup>();
    lookup_ = lookup;
    // Numbered across all tables: a late answer must not pass for another table's, even
    // should that table get the handle of a closed one.
    static std::atomic<WPARAM> lastSerial{0};
    // Serials only grow, so a table whose first look-up got 3 ignores a late post carrying 2.
    const WPARAM serial = ++lastSerial;
    lookupSerial_ = serial;
    HWND window = window_;
    // The lambda takes copies only and never touches this, which may be gone when it finishes.
    std::string host = host_;
    // getaddrinfo blocks for as long as the name service takes; the window must not.
    auto work = [lookup, window, serial, host] {
        WSADATA data;
        // The worker holds its own Winsock reference, so the link's WSACleanup cannot pull Winsock
        // from under a look-up still running.
        const bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        addrinfo hints = {};
        // IPv4 only, since Connect takes an in_addr.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (started && getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
            std::lock_guard<std::mutex> guard(lookup->lock);
            lookup->found = true;
            lookup->address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        }
        if (found)
            freeaddrinfo(found);
        if (started)
            WSACleanup();
        // Fails harmlessly when the window has gone meanwhile.
        PostMessageW(window, kLookupMessage, serial, 0);
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        // When no thread can be created the link fails at once, and Fail kills the connect timer.
        Fail(Problem::LookupFailed);
    }
}

void GameLink::OnLookupDone(WPARAM serial) {
    // Drops answers of older look-ups, any answer after Fail, Start or Stop reset lookup_, and any
    // answer once the link left Resolving.
    if (serial != lookupSerial_ || !lookup_ || state_ != State::Resolving)
        return;
    bool found;
    in_addr address;
    {
        std::lock_guard<std::mutex> guard(lookup_->lock);
        found = lookup_->found;
        address = lookup_->address;
    }
    lookup_.reset();
    if (found)
        Connect(address);
    else
        Fail(Problem::LookupFailed);
}

void GameLink::Connect(const in_addr& address) {
    state_ = State::Connecting;
    // Steps through the 16 messages: the first attempt uses WM_APP + 17, and after WM_APP + 31 it
    // wraps to WM_APP + 16.
    socketMessage_ =
        kFirstSocketMessage + (socketMessage_ - kFirstSocketMessage + 1) % kSocketMessages;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) {
        Fail(Problem::ConnectFailed, WSAGetLastError());
        return;
    }
    if (WSAAsyncSelect(socket_, window_, socketMessage_,
                       FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        Fail(Problem::ConnectFailed, WSAGetLastError());
        return;
    }
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<u_short>(port_));
    target.sin_addr = address;
    // The socket is nonblocking after WSAAsyncSelect, so WSAEWOULDBLOCK means the connect is
    // pending.
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            Fail(error == WSAECONNREFUSED ? Problem::Refused : Problem::ConnectFailed, error);
    }
}

void GameLink::OnSocketEvent(SOCKET socket, int event, int error) {
    if (socket != socket_ || socket_ == INVALID_SOCKET)
        return;
    switch (event) {
    case FD_CONNECT:
        if (error != 0) {
            Fail(error == WSAECONNREFUSED ? Problem::Refused : Problem::ConnectFailed, error);
            return;
        }
        // The session message goes first, and the timer now waits for its answer.
        state_ = State::Joining;
        SetTimer(window_, kLinkTimer, kAnswerSeconds * 1000, nullptr);
        Send(ConnectMessage(session_));
        break;
    case FD_WRITE:
        Flush();
        break;
    case FD_READ:
        OnReadable();
        break;
    case FD_CLOSE:
        // What the server sent before it closed still counts.
        if (error == 0)
            OnReadable();
        // OnReadable may already have failed the link, which must not be failed twice.
        if (socket_ != INVALID_SOCKET)
            Fail(Problem::Closed, error);
        break;
    default:
        break;
    }
}

void GameLink::OnReadable() {
    char buffer[16384];
    // One recv per FD_READ; Winsock posts another FD_READ while data remains.
    const int received = recv(socket_, buffer, sizeof(buffer), 0);
    if (received <= 0)
        return; // FD_CLOSE follows an orderly close; a spurious FD_READ finds nothing
    // When the splitter refuses the bytes, the link fails with AnswerTooLong.
    if (!incoming_.Add(buffer, static_cast<size_t>(received))) {
        Fail(Problem::AnswerTooLong);
        return;
    }
    std::string message;
    // Stops as soon as an answer made the link fail.
    while (socket_ != INVALID_SOCKET && incoming_.Next(&message))
        OnAnswer(message);
}

void GameLink::OnAnswer(const std::string& message) {
    // Kept for every message, unrequested ones included.
    lastAnswer_ = message;
    const ServerAnswer answer = ParseAnswer(message);
    if (state_ == State::Joining) {
        if (!answer.ok()) {
            Fail(Problem::SessionRefused, 0, answer.text.empty() ? answer.status : answer.text);
            return;
        }
        KillTimer(window_, kLinkTimer);
        // The server may hand out a new session id, which later bets then use.
        if (!answer.session.empty())
            session_ = answer.session;
        state_ = State::Ready;
        if (betPending_)
            PlaceBet();
    } else if (state_ == State::Waiting) {
        KillTimer(window_, kLinkTimer);
        // PlaceBet has already counted this round, so the first finished round is number 1.
        lastRound_.number = roundsPlayed_;
        lastRound_.amount = kBetAmount;
        lastRound_.accepted = answer.ok();
        lastRound_.result = answer.result;
        lastRound_.reason = answer.text.empty() ? answer.status : answer.text;
        state_ = State::Ready;
    }
    // Anything else the server sends on its own is only shown.
}

void GameLink::OnTimer() {
    // The timer is one-shot for the link; each step that needs a deadline sets it again.
    KillTimer(window_, kLinkTimer);
    switch (state_) {
    case State::Resolving:
    case State::Connecting:
        Fail(Problem::ConnectTimeout);
        break;
    case State::Joining:
    case State::Waiting:
        Fail(Problem::NoAnswer);
        break;
    default:
        break;
    }
}

void GameLink::PlaceBet() {
    betPending_ = false;
    // The round is counted before its bet is sent.
    ++roundsPlayed_;
    state_ = State::Waiting;
    SetTimer(window_, kLinkTimer, kAnswerSeconds * 1000, nullptr);
    Send(BetMessage(session_, game_, kBetAmount));
}

void GameLink::Send(const std::string& message) {
    outgoing_ += message;
    outgoing_ += '\0';
    Flush();
}

void GameLink::Flush() {
    while (!outgoing_.empty() && socket_ != INVALID_SOCKET) {
        // The whole queue is offered; a partial send leaves the rest for the next call or
        // FD_WRITE.
        const int sent = send(socket_, outgoing_.data(), static_cast<int>(outgoing_.size()), 0);
        if (sent == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                Fail(Problem::Closed, error);
            return; // FD_WRITE says when to go on
        }
        outgoing_.erase(0, static_cast<size_t>(sent));
    }
}

void GameLink::Fail(Problem problem, int errorCode, const std::string& reason) {
    CloseSocket();
    lookup_.reset();
    KillTimer(window_, kLinkTimer);
    state_ = State::Failed;
    problem_ = problem;
    errorCode_ = errorCode;
    reason_ = reason;
    // A bet in flight is forgotten, so after a failure only a new Bet call plays again.
    betPending_ = false;
}

void GameLink::CloseSocket() {
    if (socket_ == INVALID_SOCKET)
        return;
    // The event selection is not cancelled here; events still queued carry an older message number
    // or a closed handle and are ignored.
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    outgoing_.clear();
    incoming_.Clear();
}

} // namespace sample_games
