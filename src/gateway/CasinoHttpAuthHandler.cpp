/*
 * Keeps the one handler instance and writes its host cache back, only when "Save data" was chosen
 * and the joined text differs from what was loaded or last saved.
 */
#include "gateway/CasinoHttpAuthHandler.h"

#include "foundation/StringList.h"
#include "gateway/CredentialStore.h"

using slib::string;

CasinoHttpAuthHandler& CasinoHttpAuthHandler::Install() {
    static CasinoHttpAuthHandler handler;
    return handler;
}

bool CasinoHttpAuthHandler::SaveChoice() const {
    std::lock_guard<std::mutex> hold(stateLock);
    return save;
}

void CasinoHttpAuthHandler::SaveIfChosen() {
    string text;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        if (!save)
            return;
        text = CachedList().Join("\n");
        if (text.Equals(loadedText))
            return;
        loadedText = text;
    }
    // The write happens after the lock is released.
    SaveCredentialCache(text);
}
