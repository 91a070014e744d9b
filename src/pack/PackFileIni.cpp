#include "pack/PackFileIni.h"

#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"

using slib::string;

CPackFileIni::CPackFileIni(CPackFile* pack, const string& entryName)
    : pack(pack), loaded(false), entryName(entryName), lines(false) {}

string CPackFileIni::GetValue(const string& section, const string& key,
                              const string& defaultValue) {
    if (!loaded)
        Load();
    return slib::IniLookup(lines, section, key, defaultValue);
}

// The flag goes up first: a missing entry, or one that cannot be read, leaves the source
// empty for good instead of asking the pack again at every lookup. Only the pack's own entries
// count, never a loose file that the pack would serve in place of a missing one: working out
// where such files come from reads the settings, and this runs in the middle of a lookup.
void CPackFileIni::Load() {
    loaded = true;
    if (!pack->Contains(entryName))
        return;
    slib::CMemoryStream content;
    pack->Read(entryName, content);
    content.set_position(0);
    slib::LoadFromStream(lines, content);
}

void AddPackIniSources(slib::ConfigurationChain& chain, CPackFile* pack,
                       const string& executablePath, const string& setupEntry) {
    slib::AddConfigSource(chain, new CPackFileIni(pack, "pack.ini"), false);
    const string programIni = slib::ChangeExtension(slib::FileName(executablePath), "ini");
    slib::AddConfigSource(chain, new CPackFileIni(pack, programIni), false);
    const string packIni = slib::ChangeExtension(slib::FileName(pack->GetFileName()), "ini");
    slib::AddConfigSource(chain, new CPackFileIni(pack, packIni), false);
    if (!setupEntry.IsEmpty())
        slib::AddConfigSource(chain, new CPackFileIni(pack, setupEntry), false);
}
