/*
 * Talks to the player window of another process over WM_COPYDATA. AskPlayer makes a message-only
 * reply window whose user data points at a stack Exchange, sends the request prefixed with a
 * unique id and with the reply window as wParam, then pumps messages until the player's reply
 * carrying that id arrives or time runs out; the reply is sorted into ok, error or plain text.
 * FindPlayerWindow finds the window by class among the process's top-level windows and their
 * children. PlayerVariables, PlayerFiles and PlayerTraffic parse the line-based answers.
 */
#include "support/PlayerAutomation.h"

#include "PlayerAutomationProtocol.h"

#include <cstdlib>

namespace testing_support {

namespace {

const char kReplyClass[] = "PlayerAutomationReply";

// Lives on AskPlayer's stack; the reply window points to it only until DestroyWindow.
struct Exchange {
    std::string id;
    bool arrived = false;
    std::string reply;
};

LRESULT CALLBACK ReplyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA)
        return DefWindowProcA(window, message, wParam, lParam);
    auto* exchange = reinterpret_cast<Exchange*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // FALSE tells the sender the message was not taken, e.g. for a copy-data message with another
    // tag.
    if (exchange == nullptr || data == nullptr || data->dwData != kPlayerAutomationTag)
        return FALSE;
    const std::string reply(static_cast<const char*>(data->lpData), data->cbData);
    // An answer to an earlier request that timed out is not this one's.
    if (reply.compare(0, exchange->id.size() + 1, exchange->id + " ") != 0)
        return FALSE;
    exchange->reply = reply.substr(exchange->id.size() + 1);
    exchange->arrived = true;
    return TRUE;
}

HWND CreateReplyWindow(Exchange* exchange) {
    // Registered once per process; if registration failed, every AskPlayer returns an empty
    // answer.
    static const bool registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = ReplyWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kReplyClass;
        return RegisterClassA(&windowClass) != 0;
    }();
    if (!registered)
        return nullptr;
    // HWND_MESSAGE makes a message-only window: never shown, yet it can receive sent messages.
    HWND window = CreateWindowA(kReplyClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    if (window != nullptr)
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(exchange));
    return window;
}

// done is a reference, so the change ReplyWindowProc makes during dispatch is seen; each wait is
// limited to the time left.
void PumpUntil(const bool& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        MSG message;
        // Posted messages are dispatched too, not only the reply.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK MatchPlayerChild(HWND window, LPARAM parameter) {
    char className[64] = {0};
    GetClassNameA(window, className, sizeof(className));
    // The class must match exactly; other windows keep the enumeration going.
    if (lstrcmpA(className, kPlayerWindowClass) != 0)
        return TRUE;
    reinterpret_cast<Search*>(parameter)->found = window;
    return FALSE;
}

BOOL CALLBACK MatchPlayerTopLevel(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId)
        return TRUE;
    // The top-level window is tried first; EnumChildWindows then covers all its descendants.
    MatchPlayerChild(window, parameter);
    if (search->found == nullptr)
        EnumChildWindows(window, MatchPlayerChild, parameter);
    // Returning FALSE once found stops EnumWindows.
    return search->found == nullptr;
}

// Keeps empty lines and any CR; a final newline adds no empty line, so "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::vector<std::string> PlayerAnswer::Lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(text))
        lines.push_back(UnescapeAutomationText(line));
    return lines;
}

std::string PlayerAnswer::Value(const std::string& key) const {
    for (const std::string& line : Lines()) {
        // The first line starting with "key=" wins; a missing key and an empty value both give an
        // empty string.
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return std::string();
}

HWND FindPlayerWindow(DWORD processId, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (true) {
        Search search = {processId, nullptr};
        EnumWindows(MatchPlayerTopLevel, reinterpret_cast<LPARAM>(&search));
        // At least one search is made even with a timeout of 0; otherwise it polls every 50 ms.
        if (search.found != nullptr || GetTickCount() - start >= timeoutMs)
            return search.found;
        Sleep(50);
    }
}

PlayerAnswer AskPlayer(HWND player, const std::string& request, DWORD timeoutMs) {
    static unsigned long serial = 0;
    PlayerAnswer answer;
    Exchange exchange;
    // The process id and a per-process counter make each request's id distinct, e.g. "r1234-5".
    exchange.id = "r" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    HWND reply = CreateReplyWindow(&exchange);
    if (reply == nullptr)
        return answer;
    const std::string text = exchange.id + " " + request;
    COPYDATASTRUCT data = {};
    data.dwData = kPlayerAutomationTag;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    DWORD_PTR result = 0;
    // Accepted needs both a send that succeeds in time and a nonzero return from the player's
    // handler; SMTO_ABORTIFHUNG gives up at once on a hung player.
    answer.accepted = SendMessageTimeoutA(player, WM_COPYDATA, reinterpret_cast<WPARAM>(reply),
                                          reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                          timeoutMs, &result) != 0 &&
                      result != 0;
    if (answer.accepted)
        PumpUntil(exchange.arrived, timeoutMs);
    // Once the window is destroyed, a late reply cannot reach the stack Exchange.
    DestroyWindow(reply);
    answer.arrived = exchange.arrived;
    if (!answer.arrived)
        return answer;
    // "ok" alone gives empty text and "ok\na=1" gives "a=1"; "okay" falls through to plain text
    // with ok false.
    if (exchange.reply.compare(0, 3, "ok\n") == 0 || exchange.reply == "ok") {
        answer.ok = true;
        answer.text = exchange.reply.size() > 3 ? exchange.reply.substr(3) : std::string();
    } else if (exchange.reply.compare(0, 6, "error ") == 0) {
        answer.text = exchange.reply.substr(6);
    } else {
        answer.text = exchange.reply;
    }
    return answer;
}

std::vector<std::pair<std::string, std::string>> PlayerVariables(HWND player) {
    std::vector<std::pair<std::string, std::string>> variables;
    const PlayerAnswer answer = AskPlayer(player, "variables");
    if (!answer.ok)
        return variables;
    for (const std::string& line : SplitLines(answer.text)) {
        const size_t equals = line.find('=');
        // Split at the first '='; lines without one are skipped, and key and value are unescaped
        // separately.
        if (equals == std::string::npos)
            continue;
        variables.emplace_back(UnescapeAutomationText(line.substr(0, equals)),
                               UnescapeAutomationText(line.substr(equals + 1)));
    }
    return variables;
}

std::vector<PlayerFile> PlayerFiles(HWND player) {
    std::vector<PlayerFile> files;
    const PlayerAnswer answer = AskPlayer(player, "files");
    if (!answer.ok)
        return files;
    for (const std::string& line : SplitLines(answer.text)) {
        const size_t first = line.find('\t');
        // Lines read "path<TAB>size<TAB>md5"; those with fewer than two tabs are skipped, and a
        // size without digits reads as 0.
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos)
            continue;
        PlayerFile file;
        file.path = UnescapeAutomationText(line.substr(0, first));
        file.size = std::strtoull(line.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
        file.md5 = line.substr(second + 1);
        files.push_back(file);
    }
    return files;
}

std::vector<std::string> PlayerTraffic(HWND player) {
    const PlayerAnswer answer = AskPlayer(player, "traffic");
    // An answer that failed or reported an error gives an empty list.
    return answer.ok ? answer.Lines() : std::vector<std::string>();
}

} // namespace testing_support
