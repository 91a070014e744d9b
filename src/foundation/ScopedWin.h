#pragma once

#include "foundation/WinTypes.h"

namespace slib {

// One owner for every kind of Windows handle the program holds. Each kind has a small traits
// type that says which value means "none" and how the handle is given back; the scoped type
// closes it when it goes out of scope, and moves but never copies.
template <typename Traits> class ScopedWinHandle {
public:
    typedef typename Traits::Type Type;

    ScopedWinHandle() = default;
    explicit ScopedWinHandle(Type handle) : handle_(handle) {}
    ScopedWinHandle(const ScopedWinHandle&) = delete;
    ScopedWinHandle& operator=(const ScopedWinHandle&) = delete;
    ScopedWinHandle(ScopedWinHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedWinHandle& operator=(ScopedWinHandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~ScopedWinHandle() { Reset(); }

    Type Get() const { return handle_; }
    bool IsValid() const { return Traits::IsValid(handle_); }
    explicit operator bool() const { return IsValid(); }

    // Gives up ownership without closing.
    Type Release() {
        Type handle = handle_;
        handle_ = Type();
        return handle;
    }

    // Closes the current handle (if any) and takes the new one.
    void Reset(Type handle = Type()) {
        if (handle == handle_)
            return;
        if (Traits::IsValid(handle_))
            Traits::Close(handle_);
        handle_ = handle;
    }

private:
    Type handle_ = Type();
};

// Kernel objects. Both null and INVALID_HANDLE_VALUE mean "no handle", since system calls
// use either to report failure.
struct KernelHandleTraits {
    typedef HANDLE Type;
    static bool IsValid(HANDLE handle);
    static void Close(HANDLE handle);
};

// A search started by FindFirstFile.
struct FindFileTraits {
    typedef HANDLE Type;
    static bool IsValid(HANDLE handle);
    static void Close(HANDLE handle);
};

struct RegistryKeyTraits {
    typedef HKEY Type;
    static bool IsValid(HKEY key) { return key != nullptr; }
    static void Close(HKEY key);
};

// A library loaded by LoadLibrary.
struct ModuleTraits {
    typedef HMODULE Type;
    static bool IsValid(HMODULE module) { return module != nullptr; }
    static void Close(HMODULE module);
};

// DeleteObject, for the GDI objects below.
void DeleteGdiObject(HGDIOBJ object);

// Bitmaps, fonts, regions, brushes and pens: everything DeleteObject gives back.
template <typename T> struct GdiObjectTraits {
    typedef T Type;
    static bool IsValid(T object) { return object != nullptr; }
    static void Close(T object) { DeleteGdiObject(object); }
};

struct IconTraits {
    typedef HICON Type;
    static bool IsValid(HICON icon) { return icon != nullptr; }
    static void Close(HICON icon);
};

// A device context made by CreateCompatibleDC or CreateDC.
struct CreatedDcTraits {
    typedef HDC Type;
    static bool IsValid(HDC dc) { return dc != nullptr; }
    static void Close(HDC dc);
};

struct WindowTraits {
    typedef HWND Type;
    static bool IsValid(HWND window) { return window != nullptr; }
    static void Close(HWND window);
};

typedef ScopedWinHandle<KernelHandleTraits> ScopedHandle;
typedef ScopedWinHandle<FindFileTraits> ScopedFindFile;
typedef ScopedWinHandle<RegistryKeyTraits> ScopedKey;
typedef ScopedWinHandle<ModuleTraits> ScopedModule;
typedef ScopedWinHandle<GdiObjectTraits<HBITMAP>> ScopedBitmap;
typedef ScopedWinHandle<GdiObjectTraits<HFONT>> ScopedFont;
typedef ScopedWinHandle<GdiObjectTraits<HRGN>> ScopedRegion;
typedef ScopedWinHandle<GdiObjectTraits<HBRUSH>> ScopedBrush;
typedef ScopedWinHandle<GdiObjectTraits<HPEN>> ScopedPen;
typedef ScopedWinHandle<IconTraits> ScopedIcon;
typedef ScopedWinHandle<CreatedDcTraits> ScopedMemoryDC;
typedef ScopedWinHandle<WindowTraits> ScopedWindow;

// A device context borrowed from a window with GetDC and handed back with ReleaseDC.
class ScopedWindowDC {
public:
    explicit ScopedWindowDC(HWND window);
    ~ScopedWindowDC();
    ScopedWindowDC(const ScopedWindowDC&) = delete;
    ScopedWindowDC& operator=(const ScopedWindowDC&) = delete;

    HDC Get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// Selects an object into a device context and puts the previous one back at the end of the
// scope, so that the object can be deleted afterwards.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object);
    ~ScopedSelectObject();
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

} // namespace slib
