/*
 * Gives each handle traits type its Windows release call (CloseHandle, FindClose, RegCloseKey,
 * FreeLibrary, DeleteObject, DestroyIcon, DeleteDC or DestroyWindow). It also implements the two
 * scope guards: one pairs GetDC with ReleaseDC, the other pairs SelectObject with putting the
 * previous object back.
 */
#include "foundation/ScopedWin.h"

#include <windows.h>

namespace slib {

bool KernelHandleTraits::IsValid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void KernelHandleTraits::Close(HANDLE handle) {
    CloseHandle(handle);
}

bool FindFileTraits::IsValid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void FindFileTraits::Close(HANDLE handle) {
    FindClose(handle);
}

void RegistryKeyTraits::Close(HKEY key) {
    RegCloseKey(key);
}

void ModuleTraits::Close(HMODULE module) {
    FreeLibrary(module);
}

void DeleteGdiObject(HGDIOBJ object) {
    DeleteObject(object);
}

void IconTraits::Close(HICON icon) {
    DestroyIcon(icon);
}

void CreatedDcTraits::Close(HDC dc) {
    DeleteDC(dc);
}

void WindowTraits::Close(HWND window) {
    DestroyWindow(window);
}

ScopedWindowDC::ScopedWindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}

ScopedWindowDC::~ScopedWindowDC() {
    if (dc_ != nullptr)
        ReleaseDC(window_, dc_);
}

ScopedSelectObject::ScopedSelectObject(HDC dc, HGDIOBJ object)
    : dc_(dc), previous_(SelectObject(dc, object)) {}

ScopedSelectObject::~ScopedSelectObject() {
    // SelectObject returns null or HGDI_ERROR when the selection failed; in that case nothing was
    // replaced, so nothing is put back.
    if (previous_ != nullptr && previous_ != HGDI_ERROR)
        SelectObject(dc_, previous_);
}

} // namespace slib
