#include "pack/PackTool.h"

#include "foundation/Exception.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackFile.h"
#include "pack/PackFileSystem.h"
#include "pack/PackSettings.h"

#include <vector>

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
        if (!IsFreeName(name))
            names.Add(name);
    }
}

void AppendAll(StringList& report, const StringList& names) {
    for (int i = 0; i < names.Count; ++i)
        report.Add(names.Get(i));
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

// The operator hears what became of every entry, so that a partial extraction never passes for
// a whole one. Returns how many failed.
int ReportUnpacked(const std::vector<PackUnpackOutcome>& outcomes, int& written,
                   StringList& report) {
    int failed = 0;
    for (const PackUnpackOutcome& outcome : outcomes) {
        const char* name = outcome.name.CStr();
        switch (outcome.kind) {
        case PackUnpackOutcome::Written:
            report.Add(outcome.name);
            ++written;
            break;
        case PackUnpackOutcome::LeavesFolder:
            report.Add(
                string::Format(Tr("Skipped '%s': the name leads out of the folder.").CStr(), name));
            break;
        case PackUnpackOutcome::Failed:
            report.Add(string::Format(Tr("Could not unpack '%s': %s").CStr(), name,
                                      outcome.reason.Trim().CStr()));
            ++failed;
            break;
        }
    }
    return failed;
}

void Unpack(CPackFile& pack, const PackToolCommand& command, StringList& report) {
    std::vector<PackUnpackOutcome> outcomes;
    pack.Unpack(command.folder, outcomes);
    int written = 0;
    const int failed = ReportUnpacked(outcomes, written, report);
    report.Add(string::Format(Tr("Unpacked %d files from '%s' into '%s'.").CStr(), written,
                              pack.GetFileName().CStr(), FolderForDisplay(command.folder).CStr()));
    if (failed > 0) {
        throw slib::exception(
            string::Format(Tr("%d entries could not be unpacked").CStr(), failed));
    }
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
    command.crypt = arguments.Value("crypt");
    // The program's switch rule: a slash and the name anywhere in the command line.
    command.scripted = text.Find((string("/") + kPackToolScriptedSwitch).CStr()) >= 0;
    return command;
}

string CheckPackToolCommand(const PackToolCommand& command) {
    if (!IsCryptMethodName(command.crypt))
        return Tr("Unsupported crypt method");
    if (command.action == PackToolAction::Pack && !PackFolderExists(command.folder)) {
        return string::Format(Tr("The folder '%s' does not exist").CStr(), command.folder.CStr());
    }
    if (command.action == PackToolAction::Unpack) {
        const string packName = CPackFile::DefaultFileName();
        if (!slib::FileExists(packName))
            return string::Format(Tr("The pack '%s' does not exist").CStr(), packName.CStr());
    }
    return string();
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
    const string packName = pack.GetFileName();
    switch (command.action) {
    case PackToolAction::Pack:
        Pack(pack, command);
        LiveNames(pack, names);
        AppendAll(report, names);
        report.Add(string::Format(Tr("Packed %d files from '%s' into '%s'.").CStr(), names.Count,
                                  FolderForDisplay(command.folder).CStr(), packName.CStr()));
        break;
    case PackToolAction::Unpack:
        Unpack(pack, command, report);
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

// Everything that can be refused without the pack is, before the pack is opened: a mistake in
// the command or the settings creates and changes nothing. Unpacking only reads, so it opens
// the pack for reading.
//
// The pack is closed (its table saved when still dirty) before the caller hears that the
// command is done, so that "done" means the pack on disk is complete and free for others.
void RunOnDefaultPack(const PackToolCommand& command, StringList& report) {
    PackSettings settings = ReadPackSettings(command.crypt);
    settings.refuseDamaged = true;
    if (!command.maskList.IsEmpty())
        slib::CMemIniFile readable(command.maskList);
    CPackFile pack(string(), command.action == PackToolAction::Unpack, settings);
    CarryOutPackCommand(pack, command, report);
}

// A system's description of an error ends with a line break; each report line is one line.
void ReportFailure(const string& reason, StringList& report, int& exitCode) {
    report.Add(string::Format(Tr("Pack tool failed: %s").CStr(), reason.Trim().CStr()));
    exitCode = kPackToolFailureExitCode;
}

} // namespace

bool RunPackTool(const string& text, const string& caption, int& exitCode) {
    const PackToolCommand command = ParsePackToolCommand(text);
    if (command.action == PackToolAction::None)
        return false;
    exitCode = 0;
    StringList report(false);
    const string problem = CheckPackToolCommand(command);
    if (!command.scripted) {
        if (!problem.IsEmpty())
            throw slib::exception(problem);
        RunOnDefaultPack(command, report);
        ShowPackToolDone(caption);
        return true;
    }
    // A problem found before anything ran is said once, on standard output: no exception is
    // raised for it (every exception also reports itself on standard error).
    if (!problem.IsEmpty()) {
        ReportFailure(problem, report, exitCode);
    } else {
        try {
            RunOnDefaultPack(command, report);
        } catch (const slib::exception& error) {
            ReportFailure(error.Message(), report, exitCode);
        }
    }
    PrintPackToolReport(report);
    return true;
}
