#include "pack/PackFile.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <windows.h>

using slib::string;

// The replacement is one rename on the same volume, written through to the disk before it
// returns: the name leads to the old file or to the new one, never to neither.
void CPackFile::ReplacePackFile(const string& source, const string& target) {
    if (!MoveFileExA(source.CStr(), target.CStr(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        slib::ThrowOsError(string::Format(slib::Tr("Rename file '%s' to '%s'.").CStr(),
                                          source.CStr(), target.CStr()));
    }
}
