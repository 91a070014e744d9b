#pragma once

// Every text the game window shows, in English and Russian. Plain C++, no system calls.

#include <initializer_list>
#include <string>

namespace sample_games {

enum class Text {
    Session,       // {0} = session
    NewSession,    // shown as the session before the server has given one
    Server,        // {0} = address, {1} = port
    NoServerShown, // shown as the server when none was given
    TableActive,
    TableInactive,
    Connecting, // {0} = address, {1} = port
    Joining,
    Ready,
    Waiting,
    Leaving,
    NoServer,
    BadPort,      // {0} = port
    LookupFailed, // {0} = address
    Refused,
    ConnectFailed,  // {0} = error number
    ConnectTimeout, // {0} = seconds
    NoAnswer,       // {0} = seconds
    Closed,
    SessionRefused, // {0} = the server's reason
    AnswerTooLong,
    RetryOrLeave,
    LeaveOnly,
    NoRoundYet,
    RoundResult,     // {0} = round, {1} = amount, {2} = outcome
    RoundRefused,    // {0} = round, {1} = amount, {2} = reason
    OutcomeAccepted, // the server took the bet and named no outcome
    OutcomeResult,   // {0} = the server's result
    LastAnswer,      // {0} = the answer
    NoAnswerYet,
    MouseShown,
    MouseHidden,
    MouseUnknown,
    SoundOn,
    SoundOff,
    SoundUnknown,
    LanguageRussian,
    LanguageEnglish,
    LanguageOther, // {0} = number
    LanguageUnknown,
    BetButton, // {0} = amount
    SoundButtonOn,
    SoundButtonOff,
    LeaveButton,
    UnknownReason,
};

// The text in the language (0 Russian, anything else English) with {0}, {1}, ... replaced
// by the arguments.
std::wstring Say(int language, Text text, std::initializer_list<std::wstring> args = {});

} // namespace sample_games
