/*
 * Checks entry names before they reach the table, and decides whether a name put under a folder
 * could land outside it. LeavesFolder cuts the name at both separators and hands each step to
 * IsParentStep.
 */
#include "pack/PackNames.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"
#include "pack/PackLayout.h"

using slib::string;

namespace {

// The system drops trailing dots and spaces from a path step, so "..." and ".. " climb too.
bool IsParentStep(const string& step) {
    // A single dot names the folder itself, so only steps of two or more characters count, and
    // only when every character is a dot or a space.
    if (step.Length() < 2)
        return false;
    for (int i = 0; i < step.Length(); ++i) {
        const char c = step.CStr()[i];
        if (c != '.' && c != ' ')
            return false;
    }
    return true;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

void CheckEntryName(const string& name) {
    if (name.IsEmpty())
        throw slib::exception(slib::Tr("A pack entry needs a name"));
    // Length counts bytes, matching the single length byte of a table record.
    if (name.Length() > PackMaxNameLength) {
        throw slib::exception(string::Format(
            slib::Tr("The pack entry name '%s' is %d bytes long; at most %d bytes fit").CStr(),
            name.CStr(), name.Length(), PackMaxNameLength));
    }
    // Names with the free mark belong to free regions, which the index never holds.
    if (IsFreeName(name)) {
        throw slib::exception(string::Format(
            slib::Tr("The pack entry name '%s' begins with the free mark").CStr(), name.CStr()));
    }
}

bool LeavesFolder(const string& name) {
    if (name.IsEmpty())
        return true;
    // A colon anywhere is refused, not only after a drive letter.
    if (IsSeparator(name.CStr()[0]) || name.Find(':') >= 0)
        return true;
    int start = 0;
    // The loop runs one past the end so that the last step, which no separator follows, is tested
    // too. For "a/.." the step "a" at i=1 passes and the step ".." at i=4 returns true.
    for (int i = 0; i <= name.Length(); ++i) {
        if (i < name.Length() && !IsSeparator(name.CStr()[i]))
            continue;
        if (IsParentStep(name.Mid(start, i - start)))
            return true;
        start = i + 1;
    }
    return false;
}
