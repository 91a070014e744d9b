#pragma once

// What the kit and the player module agree on: two exported functions and the version of
// this agreement. A module built for another version refuses to open.

#include <cstdint>

const uint32_t kPlayerModuleInterfaceVersion = 1;

// Starts the module (window class, sockets) for the given interface version and returns the
// name of the player window class, or null when the module cannot serve that version.
typedef const char* (*PlayerModuleOpenFunction)(uint32_t interfaceVersion);
const char kPlayerModuleOpenName[] = "PlayerModuleOpen";

// Destroys the module's remaining windows and releases what Open took. Called once before
// the module is unloaded.
typedef void (*PlayerModuleCloseFunction)();
const char kPlayerModuleCloseName[] = "PlayerModuleClose";
