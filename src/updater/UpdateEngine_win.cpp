/*
 * Asks Windows for the temporary folder; empty when the call fails or overflows MAX_PATH.
 */
#include "updater/UpdateEngine.h"

#include <windows.h>

slib::string TemporaryFolder() {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof(path), path);
    if (length == 0 || length > MAX_PATH)
        return slib::string();
    return slib::string(path, static_cast<int>(length));
}
