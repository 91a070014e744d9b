/*
 * Reads the version entry of a pack into memory and parses it as name=value lines to pick out one
 * value.
 */
#include "ui/ContentRevision.h"

#include "foundation/StringList.h"
#include "pack/PackFile.h"
#include "pack/VersionRecord.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"

slib::string ContentRevisionText(CPackFile* pack) {
    if (pack == nullptr)
        return slib::string();
    slib::CMemoryStream content;
    pack->Read(kVersionEntryName, content);
    // Rewinds, so that loading starts from the first byte written.
    content.set_position(0);
    slib::StringList lines;
    slib::LoadFromStream(lines, content);
    return lines.Value("revision");
}
