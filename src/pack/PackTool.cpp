#include "pack/PackTool.h"

#include "foundation/Exception.h"
#include "foundation/MemIniFile.h"
#include "foundation/Translator.h"
#include "pack/PackFile.h"

using slib::string;
using slib::StringList;
using slib::Tr;

const char kPackToolScriptedSwitch[] = "quiet";

namespace {

bool HasArgument(const StringList& arguments, const char* command) {
    return arguments.IndexOf(command) >= 0 || arguments.IndexOfName(command) >= 0;
}

string FolderForDisplay(const string& folder) {
    return folder.IsEmpty() ? string(".") : folder;
}

// The names of the entries the pack holds, free regions left out.
void LiveNames(CPackFile& pack, StringList& names) {
    StringList all(false);
    pack.GetNames(all);
    for (int i = 0; i < all.Count; ++i) {
        const string& name = all.Get(i);
        if (name.IsEmpty() || name.CStr()[0] != PackFreeMark)
            names.Add(name);
    }
}

void AppendAll(StringList& report, const StringList& names) {
    for (int i = 0; i < names.Count; ++i)
        report.Add(names.Get(i));
}

// Unpacking skips the entries whose names would lead out of the folder; the operator hears
// which, so that a partial extraction never passes for a whole one. Returns the files written.
int ReportUnpacked(const string& folder, const StringList& names, StringList& report) {
    int written = 0;
    for (int i = 0; i < names.Count; ++i) {
        const string& name = names.Get(i);
        if (IsUnpackedInto(folder, name)) {
            report.Add(name);
            ++written;
        } else {
            report.Add(string::Format(Tr("Skipped '%s': the name leads out of the folder.").CStr(),
                                      name.CStr()));
        }
    }
    return written;
}

void Pack(CPackFile& pack, const PackToolCommand& command) {
    if (command.maskList.IsEmpty()) {
        pack.PackFolder(command.folder);
        return;
    }
    slib::CMemIniFile list(command.maskList);
    StringList include(false);
    StringList exclude(false);
    ReadMaskSection(list.Lines(), "files", include);
    ReadMaskSection(list.Lines(), "ignores", exclude);
    pack.PackMasks(command.folder, include, exclude);
}

} // namespace

PackToolCommand ParsePackToolCommand(const string& text) {
    PackToolCommand command;
    if (text.IsEmpty())
        return command;
    StringList arguments(false);
    arguments.Split(text, ' ');
    if (HasArgument(arguments, "pack")) {
        command.action = PackToolAction::Pack;
        command.folder = arguments.Value("pack");
        command.maskList = arguments.Value("list");
    } else if (HasArgument(arguments, "unpack")) {
        command.action = PackToolAction::Unpack;
        command.folder = arguments.Value("unpack");
    } else if (arguments.IndexOf("purge") >= 0) {
        command.action = PackToolAction::Purge;
    }
    // The program's switch rule: a slash and the name anywhere in the command line.
    command.scripted = text.Find((string("/") + kPackToolScriptedSwitch).CStr()) >= 0;
    return command;
}

void ReadMaskSection(const StringList& lines, const string& section, StringList& masks) {
    const string header = "[" + section + "]";
    int line = 0;
    while (line < lines.Count && !lines.Get(line).Equals(header, true))
        ++line;
    for (++line; line < lines.Count; ++line) {
        const string& mask = lines.Get(line);
        if (slib::IsIniSectionHeader(mask))
            break;
        if (!mask.IsEmpty())
            masks.Add(mask);
    }
}

void CarryOutPackCommand(CPackFile& pack, const PackToolCommand& command, StringList& report) {
    StringList names(false);
    int written = 0;
    const string packName = pack.GetFileName();
    const string folder = FolderForDisplay(command.folder);
    switch (command.action) {
    case PackToolAction::Pack:
        Pack(pack, command);
        LiveNames(pack, names);
        AppendAll(report, names);
        report.Add(string::Format(Tr("Packed %d files from '%s' into '%s'.").CStr(), names.Count,
                                  folder.CStr(), packName.CStr()));
        break;
    case PackToolAction::Unpack:
        pack.Unpack(command.folder);
        LiveNames(pack, names);
        written = ReportUnpacked(command.folder, names, report);
        report.Add(string::Format(Tr("Unpacked %d files from '%s' into '%s'.").CStr(), written,
                                  packName.CStr(), folder.CStr()));
        break;
    case PackToolAction::Purge:
        pack.Defragment();
        LiveNames(pack, names);
        report.Add(
            string::Format(Tr("Compacted '%s': %d entries.").CStr(), packName.CStr(), names.Count));
        break;
    case PackToolAction::None:
        break;
    }
}

namespace {

// The pack is closed (its table saved when still dirty) before the caller hears that the
// command is done, so that "done" means the pack on disk is complete and free for others.
void RunOnDefaultPack(const PackToolCommand& command, StringList& report) {
    CPackFile pack;
    CarryOutPackCommand(pack, command, report);
}

} // namespace

bool RunPackTool(const string& text, const string& caption, int& exitCode) {
    const PackToolCommand command = ParsePackToolCommand(text);
    if (command.action == PackToolAction::None)
        return false;
    exitCode = 0;
    StringList report(false);
    if (!command.scripted) {
        RunOnDefaultPack(command, report);
        ShowPackToolDone(caption);
        return true;
    }
    try {
        RunOnDefaultPack(command, report);
    } catch (const slib::exception& error) {
        report.Add(string::Format(Tr("Pack tool failed: %s").CStr(), error.Message().CStr()));
        exitCode = kPackToolFailureExitCode;
    }
    PrintPackToolReport(report);
    return true;
}
