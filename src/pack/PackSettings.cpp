#include "pack/PackSettings.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "streams/CryptBlockStream.h"
#include "streams/CryptStream.h"

#include <memory>

using slib::string;

namespace {

// A key of the wrong length would encipher new packs so that no other copy of the program
// reads them, so it is refused rather than cut or padded.
void CheckKey(const char* name, const string& key, int length) {
    if (key.Length() != length) {
        throw slib::exception(string::Format(
            slib::Tr("The setting [dat_file] %s must hold exactly %d characters").CStr(), name,
            length));
    }
}

// [debug] src: a development folder whose files stand in for entries the pack lacks, read when
// the pack opens: from the command line (debug.src=...), else from the settings as they stand,
// never from the pack's own entries. A folder that is not there serves nothing.
string LooseFileFolderSetting() {
    std::unique_ptr<slib::CMemIniFile> commandLine(slib::CommandLineSettings());
    string configured = commandLine->GetValue("debug", "src", "");
    if (configured.IsEmpty())
        configured = slib::GetConfigString("debug", "src", "");
    if (configured.IsEmpty())
        return string();
    const string folder = slib::IncludeTrailingBackslash(configured);
    if (!slib::FileExists(folder)) {
        slib::Log(string::Format("[packdat] Dir '%s' is missed", folder.CStr()));
        return string();
    }
    return folder;
}

} // namespace

PackSettings::PackSettings() : xorKey(slib::BuiltInCryptKey()), aesKey(BuiltInPackAesKey()) {}

string BuiltInPackAesKey() {
    return string("Tq4#Wn8!Rb2$Ym6@", slib::CryptBlockKeyLength);
}

namespace {

// -1 for a name that is none.
int MethodOfName(const string& value) {
    if (value.IsEmpty() || value.Equals("aes", true))
        return PackCryptAes;
    if (value.Equals("none", true))
        return PackCryptNone;
    if (value.Equals("xor", true))
        return PackCryptXor;
    return -1;
}

} // namespace

bool IsCryptMethodName(const string& value) {
    return MethodOfName(value) >= 0;
}

int CryptMethodFromName(const string& value) {
    const int method = MethodOfName(value);
    if (method < 0)
        throw slib::exception(slib::Tr("Unsupported crypt method"));
    return method;
}

void CheckPackSettings(const PackSettings& settings) {
    CheckKey("xor_key", settings.xorKey, slib::CryptKeyLength);
    CheckKey("aes_key", settings.aesKey, slib::CryptBlockKeyLength);
    const int method = settings.cryptMethod;
    if (method != PackCryptNone && method != PackCryptXor && method != PackCryptAes)
        throw slib::exception(slib::Tr("Unsupported crypt method"));
}

PackSettings ReadPackSettings() {
    return ReadPackSettings(slib::CommandLineValue("crypt"));
}

PackSettings ReadPackSettings(const string& cryptName) {
    PackSettings settings;
    settings.xorKey = slib::GetConfigString("dat_file", "xor_key", settings.xorKey);
    settings.aesKey = slib::GetConfigString("dat_file", "aes_key", settings.aesKey);
    settings.bufferSize = slib::GetConfigString("dat_file", "buf_size", "").ToInt(0);
    if (settings.bufferSize < 0)
        settings.bufferSize = 0;
    settings.cryptMethod = CryptMethodFromName(cryptName);
    settings.looseFileFolder = LooseFileFolderSetting();
    CheckPackSettings(settings);
    return settings;
}
