/*
 * Reads and rewrites the pack's version.ini entry as name=value lines. ReadRecord loads the entry
 * into lines. GetVersion takes host and revision from those lines. SetVersion changes the two
 * values in place, writes the entry back only when one of them differs, and then saves the table.
 */
#include "pack/VersionRecord.h"

#include "foundation/StringList.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"

using slib::string;

const char kVersionEntryName[] = "version.ini";

namespace {

// Whether anything was read; the lines of the record otherwise stay empty.
bool ReadRecord(CPackFile& pack, slib::StringList& lines) {
    slib::CMemoryStream content;
    pack.Read(kVersionEntryName, content);
    if (content.size() <= 0)
        return false;
    content.set_position(0);
    slib::LoadFromStream(lines, content);
    return true;
}

int RevisionOf(const slib::StringList& lines) {
    // Missing or non-numeric text gives 0, the same as having no record.
    return lines.Value("revision").ToInt(0);
}

} // namespace

void GetVersion(CPackFile& pack, string& host, int& revision) {
    slib::StringList lines;
    host = string();
    revision = 0;
    if (!ReadRecord(pack, lines))
        return;
    host = lines.Value("host");
    revision = RevisionOf(lines);
}

void SetVersion(CPackFile& pack, const string& host, int revision) {
    slib::StringList lines;
    ReadRecord(pack, lines);
    // An absent host reads as the empty text (a null string and "" are unequal otherwise).
    const string stored = lines.Value("host");
    const bool sameHost = stored.IsEmpty() ? host.IsEmpty() : stored.Equals(host);
    if (sameHost && RevisionOf(lines) == revision)
        return;
    lines.SetValue("host", host);
    lines.SetValue("revision", string::FromInt(revision));
    slib::CMemoryStream content;
    slib::SaveToStream(lines, content);
    // The entry gets exactly what SaveToStream wrote: set_size cuts the stream at the position,
    // and set_position(0) makes Write read from the start.
    content.set_size(content.position());
    content.set_position(0);
    pack.Write(kVersionEntryName, &content);
    // The table is saved at once, not when the process ends, and only when the write changed it.
    if (pack.IsDirty()) {
        pack.SaveFat();
        pack.ClearDirty();
    }
}
