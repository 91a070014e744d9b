#include "streams/ResourceStream.h"

#include "foundation/Exception.h"

#include <windows.h>

namespace slib {

// Resource memory belongs to the loaded module and stays valid while it is loaded, so the
// stream only points at it.
CResourceStream::CResourceStream(const string& name) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(module, name.CStr(), "BIN");
    if (!info)
        return;
    HGLOBAL loaded = LoadResource(module, info);
    const void* memory = loaded ? LockResource(loaded) : nullptr;
    if (memory)
        UseMemory(memory, static_cast<int32_t>(SizeofResource(module, info)));
}

CResourceStream::~CResourceStream() {
    ForgetMemory();
}

int32_t CResourceStream::WriteBuffer(const void* bytes, int32_t count) {
    throw exception("CResourceStream::WriteBuffer - invalid operation");
}

void CResourceStream::set_size(int32_t value) {
    throw exception("CResourceStream::set_size - invalid operation");
}

} // namespace slib
