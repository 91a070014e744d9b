#pragma once

#include "foundation/WinTypes.h"

#include <cstddef>
#include <memory>

// The player module, loaded through the player kit from bytes in memory and unloaded (with
// every player window still open) when the object goes.
class PlayerModule {
public:
    ~PlayerModule();
    PlayerModule(const PlayerModule&) = delete;
    PlayerModule& operator=(const PlayerModule&) = delete;

    // Null when the kit refuses the bytes.
    static std::unique_ptr<PlayerModule> Load(const void* bytes, size_t size);
    // The module the program carries as its resource "FLASHOCXCODE".
    static std::unique_ptr<PlayerModule> LoadBuiltIn();

    HMODULE Handle() const { return module; }

private:
    explicit PlayerModule(HMODULE module) : module(module) {}

    HMODULE module;
};
