#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/String.h"

#include <cstdint>

// A program may carry a partner block at its end, followed by a 12-byte trailer: "PARTNER",
// a zero byte and the block's length (32-bit little-endian).
const int kPartnerTrailerSize = 12;

struct PartnerTrailer {
    bool valid = false;
    // The block's length; the program proper is the file without block and trailer.
    uint32_t blockLength = 0;
    int64_t programLength = 0;
};

// Reads the trailer from the file's last 12 bytes. A length that does not fit in the file is
// no trailer: the file is then a program without partner block.
PartnerTrailer ParsePartnerTrailer(const char* lastBytes, int64_t fileSize);

// The home folder: the drive of the Program Files folder, then the folder name, with a
// trailing backslash.
slib::string HomeFolderOn(const slib::string& programFilesFolder, const slib::string& folderName);

// Whether a setting may name a file or folder of the installation: one plain name, which can
// neither leave the home folder nor name another drive.
bool IsPlainName(const slib::string& name);

// Paths compared as the file system does, ignoring letter case.
bool SamePath(const slib::string& a, const slib::string& b);

slib::string WithoutTrailingBackslash(const slib::string& path);

// The command line that starts exactly that program, whatever blanks its path holds.
slib::string QuotedCommand(const slib::string& program);

// A started program. The handles are closed when the record goes.
struct ProcessInfo {
    slib::ScopedHandle process;
    slib::ScopedHandle thread;
    uint32_t processId = 0;
    // The started program's current folder; empty for the caller's.
    slib::string workingFolder;
};

// Starts the command line; raises os_exception ("Запуск '%s'") when it cannot.
void StartProcess(ProcessInfo& info, const slib::string& commandLine);

// Puts a shortcut to the target on the desktop, unless one of that name is there already.
void CreateShortcut(const slib::string& name, const slib::string& target,
                    const slib::string& description, const slib::string& workingFolder,
                    const slib::string& arguments);

// The desktop shortcut's file for that name.
slib::string ShortcutPath(const slib::string& name);

void LogOsVersion();

// An error box without owner, caption "Error".
void ShowError(const slib::string& text);

// What installation does with its settings; Install fills it from the running program.
struct InstallPlan {
    slib::string program;    // the program to install: the running one
    slib::string homeFolder; // with a trailing backslash
    slib::string target;     // home folder + program name
    slib::string shortcutName;
};

// Reads the settings ("install" homefolder, exename, lnkname) for the running program.
InstallPlan PlanInstall();

// Copies the program into its home folder (its partner block, when it has one, into the pack
// beside the copy), records the home folder, puts the shortcut on the desktop and starts the
// installed copy, which `started` receives. Nothing is copied when the program already is the
// installed copy.
void CarryOut(const InstallPlan& plan, ProcessInfo& started);

// The Install button's action: the whole installation, then the quit message that ends the
// update window's loop and the program.
void Install();
