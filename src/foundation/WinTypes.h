#pragma once

// The Windows handle types, declared the way <windows.h> declares them, so that a header can
// name a handle without pulling the whole system header into every file that includes it.
// Including <windows.h> as well is harmless: the declarations are the same.

struct HWND__;
struct HINSTANCE__;
struct HKEY__;
struct HDC__;
struct HBITMAP__;
struct HFONT__;
struct HRGN__;
struct HBRUSH__;
struct HPEN__;
struct HICON__;
struct HMENU__;

typedef void* HANDLE;
typedef void* HGDIOBJ;
typedef HWND__* HWND;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HKEY__* HKEY;
typedef HDC__* HDC;
typedef HBITMAP__* HBITMAP;
typedef HFONT__* HFONT;
typedef HRGN__* HRGN;
typedef HBRUSH__* HBRUSH;
typedef HPEN__* HPEN;
typedef HICON__* HICON;
typedef HMENU__* HMENU;
