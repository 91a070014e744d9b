#include "pack/PackFileSystem.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <windows.h>

using slib::string;

bool PackFolderExists(const string& folder) {
    if (folder.IsEmpty())
        return true;
    const DWORD attributes = GetFileAttributesA(folder.CStr());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The replacement is one rename on the same volume, written through to the disk before it
// returns: the name leads to the old file or to the new one, never to neither.
void ReplacePackFile(const string& source, const string& target) {
    if (!MoveFileExA(source.CStr(), target.CStr(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        slib::ThrowOsError(string::Format(slib::Tr("Rename file '%s' to '%s'.").CStr(),
                                          source.CStr(), target.CStr()));
    }
}
