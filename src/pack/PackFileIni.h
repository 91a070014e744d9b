#pragma once

#include "foundation/Config.h"
#include "foundation/String.h"
#include "foundation/StringList.h"

class CPackFile;

// The settings of an ini text stored as an entry of the pack. The entry is read on the first
// lookup, whether or not it exists, so the pack is asked once; later changes to the pack are
// not seen. The lines are taken as stored: a section header followed by spaces opens nothing.
class CPackFileIni : public slib::CConfigurationProvider {
public:
    CPackFileIni(CPackFile* pack, const slib::string& entryName);

    slib::string GetValue(const slib::string& section, const slib::string& key,
                          const slib::string& defaultValue) override;

    const slib::string& EntryName() const { return entryName; }

private:
    void Load();

    CPackFile* pack;
    bool loaded;
    slib::string entryName;
    slib::StringList lines;
};

// Appends the pack's ini sources to the chain, each overriding the ones before it: "pack.ini",
// the program's file name with the extension "ini", the pack's own file name with the
// extension "ini", and the entry named by setupEntry when that is not empty.
void AddPackIniSources(slib::ConfigurationChain& chain, CPackFile* pack,
                       const slib::string& executablePath, const slib::string& setupEntry);
