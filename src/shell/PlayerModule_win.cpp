/*
 * Owns a player module that the player kit loaded from memory: Load hands the module to a new
 * object, and the destructor gives it back to the kit to unload. LoadBuiltIn returns null without
 * calling the kit when the resource is missing or empty.
 */
#include "shell/PlayerModule.h"

#include "PlayerKit.h"
#include "streams/ResourceStream.h"

PlayerModule::~PlayerModule() {
    PlayerUnloadModule(module);
}

std::unique_ptr<PlayerModule> PlayerModule::Load(const void* bytes, size_t size) {
    HMODULE module = PlayerLoadModule(bytes, size);
    if (module == nullptr)
        return nullptr;
    return std::unique_ptr<PlayerModule>(new PlayerModule(module));
}

std::unique_ptr<PlayerModule> PlayerModule::LoadBuiltIn() {
    slib::CResourceStream resource("FLASHOCXCODE");
    if (resource.size() <= 0)
        return nullptr;
    return Load(resource.Memory(), static_cast<size_t>(resource.size()));
}
