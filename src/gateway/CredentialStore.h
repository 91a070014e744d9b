#pragma once

#include "foundation/String.h"

#include <string>

// Where the login cache lives between runs: the binary value "auth_cache" of the user's
// settings key, holding the cache's host=value lines joined with "\n". The lines are
// protected with the system's data protection for the current user, so only this user on
// this machine can read them. Earlier versions stored them enciphered with a key built into
// every copy of the program; such a value is read once and stored again protected.

extern const char kCredentialCacheValue[];

// The lines as stored; empty when nothing is stored or the value cannot be read (it is then
// removed, with a log line that names no credential).
slib::string LoadCredentialCache();

// Stores the lines protected, or removes the value for empty text. Failures are logged only.
void SaveCredentialCache(const slib::string& text);

// ---- the stored form, for the functions above and their tests ----

// A protected value starts with this mark and continues with the protected bytes.
extern const char kProtectedCacheMark[];
const int kProtectedCacheMarkLength = 8;

bool IsProtectedCacheValue(const std::string& stored);
// The text of a value of the old form (the built-in byte-wise cipher).
slib::string LegacyCacheText(const std::string& stored);
// The old form of a text, as earlier versions wrote it.
std::string LegacyCacheValue(const slib::string& text);

// The system's protection for the current user, and its reverse; false when it fails.
bool ProtectForCurrentUser(const std::string& plain, std::string& protectedBytes);
bool UnprotectForCurrentUser(const std::string& protectedBytes, std::string& plain);
