#pragma once

#include "foundation/String.h"

#include <cstdint>

// The commands a movie sends its host, compared ignoring letter case.
enum class MovieCommand {
    Unknown,
    Ready,
    Quit,
    Restart,
    Launch,
    Minimize,
    Maximize,
    Error,
    Sound,
    Language,
};

MovieCommand ParseMovieCommand(const slib::string& command);

// What "launch" asks for: "game=...&session=...&port=...&ip=..." in any order.
struct LaunchRequest {
    bool valid = false;     // exactly four name=value items
    slib::string firstItem; // the first item as the movie wrote it, for the log
    slib::string game;
    slib::string session;
    int32_t port = 0;
    slib::string ip;
};

LaunchRequest ParseLaunchRequest(const slib::string& args);

// "sound": only "0" turns the sound off.
bool SoundRequested(const char* args);

// "language": "ru" or "en" exactly. The stored word is "russian" or "english"; the number is
// what plug-ins are told (0 Russian, 1 English).
struct LanguageChoice {
    bool supported = false;
    slib::string word;
    int32_t number = 0;
};

LanguageChoice ParseLanguage(const char* args);

// The movie's "LANG" from the stored language: "RU" or "EN" by its first two letters (letter
// case counts); empty for anything else.
slib::string MovieLanguage(const slib::string& stored);

// The pack entry for a file the movie asks for: its path with '\' for '/'.
slib::string ResourceEntryName(const slib::string& path);
