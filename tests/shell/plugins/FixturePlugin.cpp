// A plug-in library for the plug-in manager's tests. One source, built once per kind: the
// kind chooses which entry points a build exports, what RegisterPlugin answers, which games it
// lists and whether its sound announcement raises. Every call it receives is kept in order and
// read back through FixtureCalls.

#include <windows.h>

#if defined(FIXTURE_KIND_Full)
#define FIXTURE_HANDLE 11
// An empty line between CR LF ends, then LF ends.
#define FIXTURE_GAMES "alpha\r\n\r\nbeta\nshared\n"
#elif defined(FIXTURE_KIND_Twin)
#define FIXTURE_HANDLE 12
#define FIXTURE_GAMES "shared\r\ngamma"
#elif defined(FIXTURE_KIND_RequiredOnly)
#define FIXTURE_HANDLE 13
#define FIXTURE_GAMES "delta"
#define FIXTURE_REQUIRED_ONLY
#elif defined(FIXTURE_KIND_Refused)
#define FIXTURE_HANDLE 0
#define FIXTURE_GAMES "epsilon"
#elif defined(FIXTURE_KIND_SoundRaises)
#define FIXTURE_HANDLE 14
#define FIXTURE_GAMES "zeta"
#define FIXTURE_SOUND_RAISES
#else
#define FIXTURE_NO_INTERFACE
#endif

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

std::string calls;

void Note(const char* name, int32_t value) {
    calls += name;
    calls += "(";
    calls += std::to_string(value);
    calls += ");";
}

} // namespace

#define FIXTURE_EXPORT extern "C" __declspec(dllexport)

FIXTURE_EXPORT const char* WINAPI FixtureCalls() {
    return calls.c_str();
}

#ifndef FIXTURE_NO_INTERFACE

FIXTURE_EXPORT int32_t WINAPI RegisterPlugin() {
    Note("RegisterPlugin", FIXTURE_HANDLE);
    return FIXTURE_HANDLE;
}

FIXTURE_EXPORT const char* WINAPI GetPluginClassName(int32_t handle) {
    Note("GetPluginClassName", handle);
    return "FixtureGameClass";
}

FIXTURE_EXPORT const char* WINAPI GetPluginGameList(int32_t handle) {
    Note("GetPluginGameList", handle);
    return FIXTURE_GAMES;
}

FIXTURE_EXPORT void WINAPI UnregisterPlugin(int32_t handle) {
    Note("UnregisterPlugin", handle);
}

#ifndef FIXTURE_REQUIRED_ONLY

FIXTURE_EXPORT void WINAPI SetMouseVisible(int32_t visible) {
    Note("SetMouseVisible", visible);
}

FIXTURE_EXPORT void WINAPI SetSoundEnabled(int32_t enabled) {
    Note("SetSoundEnabled", enabled);
#ifdef FIXTURE_SOUND_RAISES
    throw std::runtime_error("the fixture's sound failed");
#endif
}

FIXTURE_EXPORT void WINAPI SetLanguage(int32_t language) {
    Note("SetLanguage", language);
}

#endif
#endif
