/*
 * Pure helpers for installation: parsing the partner trailer from a file's last bytes, building
 * the home folder path, and checking, comparing and quoting names and paths without touching the
 * file system.
 */
#include "shell/Installation.h"

#include "foundation/ByteOrder.h"
#include "foundation/Path.h"

#include <cstring>

using slib::string;

namespace {

const char kPartnerSignature[8] = {'P', 'A', 'R', 'T', 'N', 'E', 'R', '\0'};

} // namespace

PartnerTrailer ParsePartnerTrailer(const char* lastBytes, int64_t fileSize) {
    PartnerTrailer trailer;
    // The size check comes first, so the signature is only compared when the file can hold a
    // trailer.
    if (fileSize < kPartnerTrailerSize ||
        memcmp(lastBytes, kPartnerSignature, sizeof(kPartnerSignature)) != 0)
        return trailer;
    const uint32_t length =
        slib::GetUInt32Le(reinterpret_cast<const unsigned char*>(lastBytes) + 8);
    // A length beyond the file would leave a program of negative size.
    if (static_cast<int64_t>(length) > fileSize - kPartnerTrailerSize)
        return trailer;
    trailer.valid = true;
    trailer.blockLength = length;
    // Example: a 1000-byte file whose trailer gives length 100 has programLength 1000 - 12 - 100 =
    // 888.
    trailer.programLength = fileSize - kPartnerTrailerSize - length;
    return trailer;
}

string HomeFolderOn(const string& programFilesFolder, const string& folderName) {
    return slib::IncludeTrailingBackslash(
        slib::IncludeTrailingBackslash(slib::Drive(programFilesFolder)) + folderName);
}

bool IsPlainName(const string& name) {
    if (name.IsEmpty() || name == "." || name == "..")
        return false;
    // Refusing both separators and the colon keeps the name from naming a subfolder, a parent or a
    // drive.
    return name.Find('\\') < 0 && name.Find('/') < 0 && name.Find(':') < 0;
}

bool SamePath(const string& a, const string& b) {
    return a.ToLower() == b.ToLower();
}

string QuotedCommand(const string& program) {
    return "\"" + program + "\"";
}

string WithoutTrailingBackslash(const string& path) {
    if (!path.IsEmpty() && path.CStr()[path.Length() - 1] == '\\')
        return path.Mid(0, path.Length() - 1);
    return path;
}
