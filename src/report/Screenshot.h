#pragma once

#include "foundation/WinTypes.h"

#include <cstdint>

// The message a window answers with a picture of itself: wParam 0, lParam the address of a
// bitmap handle it fills with a new bitmap that the caller owns.
const unsigned kSnapshotMessage = 5124;

// How long a thread other than the window's waits for the picture.
const uint32_t kSnapshotWaitMs = 3000;

// A picture of `source` asked for with the snapshot message. On the window's own thread the
// window is asked directly; from another thread the main thread (which owns the movie's
// windows) asks it, and the caller waits at most `waitMs`: when the main thread does not
// answer in time (it may itself be waiting for the caller), the result is null, and a picture
// that arrives later is thrown away. Null also when the window gives no picture.
HBITMAP SnapshotOfWindow(HWND source, uint32_t waitMs = kSnapshotWaitMs);

// A copy of the whole primary screen; null when it cannot be made.
HBITMAP SnapshotOfScreen();
