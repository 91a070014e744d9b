/*
 * Windows versions of the updater's system services: temporary folder, write-through rename,
 * waiting delete and process number.
 */
#include "updater/UpdaterSystem.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <windows.h>

using slib::string;

string TemporaryFolder() {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof(path), path);
    // Zero means failure; a length above MAX_PATH is the buffer size the call needed, so no path
    // was written.
    if (length == 0 || length > MAX_PATH)
        return string();
    return string(path, static_cast<int>(length));
}

void MoveFileDurably(const string& from, const string& to, bool replace) {
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (replace)
        flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExA(from.CStr(), to.CStr(), flags)) {
        slib::ThrowOsError(
            string::Format(slib::Tr("Rename file '%s' to '%s'.").CStr(), from.CStr(), to.CStr()));
    }
}

bool RemoveFileWaiting(const string& path, int waitMs) {
    const int stepMs = 50;
    for (int waited = 0;; waited += stepMs) {
        // A file that is already missing counts as removed.
        if (DeleteFileA(path.CStr()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        // Checked after each attempt, so a waitMs of 0 still tries once and 200 gives five
        // attempts.
        if (waited >= waitMs)
            return false;
        Sleep(stepMs);
    }
}

uint32_t CurrentProcessNumber() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}
