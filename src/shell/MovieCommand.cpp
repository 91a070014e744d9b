/*
 * Turns the text a movie sends its host into typed values: command names into MovieCommand by a
 * table lookup ignoring case, launch arguments into a LaunchRequest, sound and language arguments
 * into a flag and a language choice, and stored text into the movie's language code and pack entry
 * names. Every function works only on its argument and keeps no state.
 */
#include "shell/MovieCommand.h"

#include "foundation/StringList.h"

#include <cstdlib>

using slib::string;

MovieCommand ParseMovieCommand(const string& command) {
    // A linear search of this table; the first name that matches wins.
    static const struct {
        const char* name;
        MovieCommand command;
    } names[] = {
        {"ready", MovieCommand::Ready},       {"quit", MovieCommand::Quit},
        {"restart", MovieCommand::Restart},   {"launch", MovieCommand::Launch},
        {"minimize", MovieCommand::Minimize}, {"maximize", MovieCommand::Maximize},
        {"error", MovieCommand::Error},       {"sound", MovieCommand::Sound},
        {"language", MovieCommand::Language},
    };
    for (const auto& entry : names) {
        if (command.Equals(entry.name, true))
            return entry.command;
    }
    // No match, including an empty command, gives Unknown.
    return MovieCommand::Unknown;
}

LaunchRequest ParseLaunchRequest(const string& args) {
    slib::StringList items;
    items.Split(args, '&');
    LaunchRequest request;
    // Anything but exactly four '&'-separated items leaves the request invalid with its defaults;
    // "game=g&session=s&port=80&ip=h" has four and is read by name, in any order.
    if (items.Count != 4)
        return request;
    request.valid = true;
    request.firstItem = items.Get(0);
    request.session = items.Value("session");
    request.game = items.Value("game");
    // atoi gives 0 for a port that is not a number.
    request.port = atoi(items.Value("port").CStr());
    request.ip = items.Value("ip");
    return request;
}

bool SoundRequested(const char* args) {
    // Null or any text other than "0", even empty, means the sound is on.
    return args == nullptr || string(args) != "0";
}

LanguageChoice ParseLanguage(const char* args) {
    LanguageChoice choice;
    const string code = args;
    if (code == "ru") {
        choice.supported = true;
        choice.word = "russian";
        choice.number = 0;
    } else if (code == "en") {
        choice.supported = true;
        choice.word = "english";
        choice.number = 1;
    }
    return choice;
}

string MovieLanguage(const string& stored) {
    // "russian" gives "RU" and "english" gives "EN".
    if (string::StartsWith("ru", stored))
        return "RU";
    if (string::StartsWith("en", stored))
        return "EN";
    return string();
}

string ResourceEntryName(const string& path) {
    // "img/a.png" becomes "img\a.png".
    return path.Replace("/", "\\");
}
