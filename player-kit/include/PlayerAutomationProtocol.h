#pragma once

// Remote control of player windows, for tests and demonstrations. It is off unless the
// process that loads the player module has the environment variable PLAYER_AUTOMATION set
// to 1 when it loads it. Then a player window takes requests as WM_COPYDATA (dwData
// kPlayerAutomationTag, wParam the window that receives the answer, the data the request
// text) and answers each with a WM_COPYDATA of the same tag to that window (wParam the
// player window). player-kit/README.md lists the requests.
//
// A request is "<id> <verb>[ <rest>]"; its answer is "<id> ok" or "<id> error <reason>",
// then, for "ok", a line feed and the answer's lines. Texts are 8-bit, passed unchanged.
// Where an answer line carries a text that may hold line breaks, the text is escaped:
// backslash, line feed, carriage return and tab become \\, \n, \r and \t.

#include <string>

const char kPlayerAutomationVariable[] = "PLAYER_AUTOMATION";
const unsigned long kPlayerAutomationTag = 0x504C4159; // "PLAY"

// The window class of every player window; automation clients find players by it.
const char kPlayerWindowClass[] = "PlayerKitMovie";

inline std::string EscapeAutomationText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

inline std::string UnescapeAutomationText(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n':
            plain += '\n';
            break;
        case 'r':
            plain += '\r';
            break;
        case 't':
            plain += '\t';
            break;
        default:
            plain += next;
        }
    }
    return plain;
}
