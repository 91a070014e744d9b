// Extracting every entry into a folder.
#include "pack/PackFile.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackNames.h"
#include "streams/ChunkStream.h"
#include "streams/FileStream.h"

#include <memory>

using slib::string;

namespace {

// One reason serves both damage cases: entries of the table that fail LiesInData and the names
// listed in dropped.
string DamagedEntryReason() {
    return slib::Tr("the entry is damaged: its size runs past the data");
}

PackUnpackOutcome Failure(const string& name, const string& reason) {
    PackUnpackOutcome outcome;
    outcome.name = name;
    outcome.kind = PackUnpackOutcome::Failed;
    outcome.reason = reason;
    return outcome;
}

} // namespace

// Only Failed outcomes count, so names that leave the folder are skipped without an error; with
// three failures the message reads "3 entries could not be unpacked" and names the first in table
// order.
void CPackFile::Unpack(const string& folder) {
    std::vector<PackUnpackOutcome> outcomes;
    Unpack(folder, outcomes);
    int failed = 0;
    const PackUnpackOutcome* first = nullptr;
    for (const PackUnpackOutcome& outcome : outcomes) {
        if (outcome.kind != PackUnpackOutcome::Failed)
            continue;
        // The pointer into outcomes stays valid because nothing is added to the vector after it is
        // filled.
        if (first == nullptr)
            first = &outcome;
        ++failed;
    }
    if (failed > 0) {
        throw slib::exception(
            string::Format(slib::Tr("%d entries could not be unpacked, the first '%s': %s").CStr(),
                           failed, first->name.CStr(), first->reason.CStr()));
    }
}

// Outcomes are appended, not cleared; free records give none, and dropped names follow all table
// entries.
void CPackFile::Unpack(const string& folder, std::vector<PackUnpackOutcome>& outcomes) {
    const string base = slib::IncludeTrailingBackslash(folder);
    for (int i = 0; i < table.Count(); ++i) {
        const pack_file_item* item = table.Get(i);
        if (!IsFree(item))
            outcomes.push_back(UnpackEntry(base, item));
    }
    for (int i = 0; i < dropped.Count; ++i)
        outcomes.push_back(Failure(dropped.Get(i), DamagedEntryReason()));
}

// One entry that cannot be written fails alone, and leaves no partial file behind that could
// pass for the whole one.
PackUnpackOutcome CPackFile::UnpackEntry(const string& base, const pack_file_item* item) {
    PackUnpackOutcome outcome;
    outcome.name = item->name;
    // The name is checked before any folder or file is made, so such an entry writes nothing.
    if (LeavesFolder(item->name)) {
        slib::Log(string::Format("[packfile] unpack skipped '%s': the name leaves the folder",
                                 item->name.CStr()));
        outcome.kind = PackUnpackOutcome::LeavesFolder;
        return outcome;
    }
    slib::Log(string::Format("unpack file '%s'", item->name.CStr()));
    // An empty entry has no bytes to check and still becomes an empty file.
    if (item->size > 0 && !LiesInData(item))
        return Failure(item->name, DamagedEntryReason());
    try {
        CopyEntryToFile(item, base + item->name);
    } catch (const slib::exception& error) {
        slib::Log(string::Format("[packfile] unpack of '%s' failed: %s", item->name.CStr(),
                                 error.Message().CStr()));
        return Failure(item->name, error.Message());
    }
    return outcome;
}

void CPackFile::CopyEntryToFile(const pack_file_item* item, const string& path) {
    slib::CreateDirectories(path);
    std::unique_ptr<slib::CFileStream> target(new slib::CFileStream(slib::FileCreate, path, 0));
    // The file is created before this test, so an entry of size zero leaves an empty file.
    if (item->size == 0)
        return;
    try {
        Position(item->offset);
        slib::CChunkStream window(Top(), static_cast<int32_t>(item->size));
        slib::CopyFrom(*target, window, static_cast<int32_t>(item->size));
    } catch (...) {
        // The file is closed first so that it can be removed.
        target.reset();
        slib::RemoveFile(path);
        throw;
    }
}
