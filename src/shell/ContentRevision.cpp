/*
 * Reads the pack's version entry into memory, rewinds it so loading starts at its first byte, and
 * returns the value of its revision line.
 */
#include "shell/ContentRevision.h"

#include "foundation/StringList.h"
#include "pack/PackFile.h"
#include "pack/VersionRecord.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"

slib::string ContentRevisionText(CPackFile* pack) {
    if (pack == nullptr)
        return slib::string();
    slib::CMemoryStream record;
    pack->Read(kVersionEntryName, record);
    record.set_position(0);
    slib::StringList lines;
    slib::LoadFromStream(lines, record);
    return lines.Value("revision");
}
