#pragma once

#include "foundation/String.h"
#include "foundation/StringList.h"

class CPackFile;

// The pack maintenance commands the program carries out when its command line names them.
enum class PackToolAction { None, Pack, Unpack, Purge };

// One command as read from the command line.
struct PackToolCommand {
    PackToolAction action = PackToolAction::None;
    // pack=folder or unpack=folder; empty means the current folder.
    slib::string folder;
    // list=file: the ini file with the include and exclude masks of a pack command.
    slib::string maskList;
    // crypt=...: the cipher of a pack the command creates.
    slib::string crypt;
    // Run from a script: no message box, a report on standard output, a failure exit code.
    bool scripted = false;
};

// The switch that makes a run scripted: "/quiet" anywhere in the command line.
extern const char kPackToolScriptedSwitch[];

// Exit code of a scripted run whose command failed.
const int kPackToolFailureExitCode = 2;

// Reads the command from the program's argument text (without the program's own name). The
// text is cut at every space; letter case matters; pack wins over unpack, unpack over purge.
PackToolCommand ParsePackToolCommand(const slib::string& text);

// What is wrong with the command before any pack is opened: an unknown crypt value, a folder to
// pack that does not exist, no pack to unpack. Empty when nothing is.
slib::string CheckPackToolCommand(const PackToolCommand& command);

// Appends the lines of the section to masks: every line after the section's header up to the
// next header, taken whole; empty lines are skipped. A missing section adds nothing.
void ReadMaskSection(const slib::StringList& lines, const slib::string& section,
                     slib::StringList& masks);

// Carries the command out on the open pack and appends to report what was done: the entry
// names concerned, then a summary line. An unpack that could not write every entry reports
// each failed one and then throws.
void CarryOutPackCommand(CPackFile& pack, const PackToolCommand& command, slib::StringList& report);

// Runs the pack tool for the argument text; caption is the caption of its message box. Returns
// false, touching nothing, when the text names no command. Otherwise carries the command out on the
// default pack and sets exitCode: an interactive run says "Готово" in a message box and lets
// failures reach the caller; a scripted run prints its report (or the failure) on standard output
// and ends with kPackToolFailureExitCode when the command failed.
//
// The tool never sets a damaged pack aside: a pack whose bytes do not load fails the command and
// stays as it is, for its owner to look at.
bool RunPackTool(const slib::string& text, const slib::string& caption, int& exitCode);

// How a run tells its operator; the operating system's side of the tool.
void ShowPackToolDone(const slib::string& caption);
void PrintPackToolReport(const slib::StringList& lines);
