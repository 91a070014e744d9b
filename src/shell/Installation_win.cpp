/*
 * Carries out installation on Windows. PlanInstall turns the settings into paths. CarryOut opens
 * the maker registry key, copies the running program to the target, moving any partner block into
 * a pack named like the target with the "dat" extension, records the home folder under two
 * registry keys, adds a desktop shortcut and starts the copy. Install runs both and then posts the
 * quit message. A setting that is not a plain name raises an exception in PlanInstall, before
 * anything is written.
 */
#include "shell/Installation.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Registry.h"
#include "foundation/Translator.h"
#include "foundation/WideText.h"
#include "pack/PackFile.h"
#include "pack/PackSettings.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

#include <memory>
#include <vector>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

using slib::string;

namespace {

const char kPartnerEntry[] = "partner_info.dat";

string SpecialFolder(int which) {
    char path[MAX_PATH] = {0};
    if (!SHGetSpecialFolderPathA(nullptr, path, which, FALSE))
        return string();
    return string(path);
}

// A setting that names a file or folder of the installation; one that could lead elsewhere
// stops the installation before anything is written.
string InstallName(const char* key, const char* defaultValue) {
    const string name = slib::GetConfigString("install", key, defaultValue);
    // Checking here means every InstallName caller only sees names without separators, colons or
    // dot folders.
    if (!IsPlainName(name))
        throw slib::exception(string::Format(
            slib::Tr("Setting install.%s must be a plain name: '%s'").CStr(), key, name.CStr()));
    return name;
}

void CopyBytes(slib::CStream& from, slib::CStream& to, int64_t count) {
    // The 64 KiB buffer bounds memory whatever the count; each chunk is the smaller of what
    // remains and the buffer size, so 150000 bytes go as 65536, 65536 and 18928.
    std::vector<char> buffer(64 * 1024);
    while (count > 0) {
        const int32_t chunk = static_cast<int32_t>(
            count < static_cast<int64_t>(buffer.size()) ? count : buffer.size());
        slib::Read(from, buffer.data(), chunk);
        slib::Write(to, buffer.data(), chunk);
        count -= chunk;
    }
}

// The program proper goes to the target; its partner block, when it has one, into the pack
// beside the target.
void CopyProgram(const string& program, const string& target) {
    std::unique_ptr<slib::CFileStream> source(
        new slib::CFileStream(slib::FileOpenRead, program, FILE_SHARE_READ | FILE_SHARE_WRITE));
    const int64_t size = source->size();
    // Zeroed, so a file shorter than the trailer leaves bytes that ParsePartnerTrailer rejects by
    // size anyway.
    char last[kPartnerTrailerSize] = {0};
    if (size >= kPartnerTrailerSize) {
        source->seek(static_cast<int32_t>(size - kPartnerTrailerSize), 0);
        slib::Read(*source, last, kPartnerTrailerSize);
    }
    const PartnerTrailer trailer = ParsePartnerTrailer(last, size);
    if (!trailer.valid) {
        // The source is closed before CopyTo opens the program by name.
        source.reset();
        slib::Log("Partner info is missed.");
        slib::CopyTo(program, target, true);
        return;
    }
    // Back to the start, since reading the trailer left the position at the end.
    source->seek(0, 0);
    {
        // The inner scope closes the target file as soon as the program proper is written.
        slib::CFileStream copy(slib::FileCreate, target, 0);
        CopyBytes(*source, copy, trailer.programLength);
    }
    slib::CMemoryStream block;
    // The source now stands where the block begins, so blockLength bytes take exactly the block
    // and leave the trailer unread.
    CopyBytes(*source, block, trailer.blockLength);
    // Rewound, so the pack entry is written from the block's first byte.
    block.set_position(0);
    CPackFile pack(slib::ChangeExtension(target, "dat"), false, ReadPackSettings());
    pack.Write(kPartnerEntry, &block);
    pack.SaveFat();
}

// The home folder is recorded where start-up looks for it and where the update window does.
void RecordHomeFolder(slib::RegistryKey& makerKey, const string& homeFolder) {
    makerKey.WriteString("home_folder", homeFolder);
    slib::RegistryKey userKey;
    // This key is only opened after the copy; the maker key, opened by CarryOut, fails earlier.
    if (!userKey.CreateForWrite(HKEY_CURRENT_USER, slib::kUserSettingsKey))
        throw slib::exception(slib::Tr("Unable to write to the registry."));
    userKey.WriteString("home_folder", homeFolder);
}

// COM for the one call that needs it, on the calling thread.
class ComScope {
public:
    // S_FALSE, for a thread already initialised the same way, counts as success and is balanced
    // too; a thread in another apartment mode is left untouched.
    ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (initialised_)
            CoUninitialize();
    }

private:
    bool initialised_;
};

// Owns one COM interface pointer: Out lends its address to a creating call, and the destructor
// releases the object.
template <class Interface> class ComPointer {
public:
    ~ComPointer() {
        if (object_ != nullptr)
            object_->Release();
    }
    Interface** Out() { return &object_; }
    Interface* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    Interface* object_ = nullptr;
};

} // namespace

void StartProcess(ProcessInfo& info, const string& commandLine) {
    // CreateProcessA may modify its command-line buffer, so the text is copied, with its
    // terminating zero, into a writable vector.
    std::vector<char> writable(commandLine.CStr(), commandLine.CStr() + commandLine.Length() + 1);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    // With no application name, Windows takes the program from the command line, which
    // QuotedCommand keeps whole when the path holds blanks.
    if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, info.workingFolder.IsEmpty() ? nullptr : info.workingFolder.CStr(),
                        &startup, &started))
        slib::ThrowOsError(string::Format(slib::Tr("Запуск '%s'").CStr(), commandLine.CStr()));
    // The handles pass to the record, which closes them; nothing here waits for the process.
    info.process.Reset(started.hProcess);
    info.thread.Reset(started.hThread);
    info.processId = started.dwProcessId;
}

string ShortcutPath(const string& name) {
    return SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\" + name + ".lnk";
}

void CreateShortcut(const string& name, const string& target, const string& description,
                    const string& workingFolder, const string& arguments) {
    const string file = ShortcutPath(name);
    // An existing shortcut of that name is kept as it is, whatever it points to.
    if (slib::FileExists(file))
        return;
    ComScope com;
    ComPointer<IShellLinkA> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(link.Out()))))
        return;
    link->SetPath(target.CStr());
    link->SetWorkingDirectory(workingFolder.IsEmpty() ? slib::Directory(target).CStr()
                                                      : workingFolder.CStr());
    link->SetArguments(arguments.CStr());
    link->SetDescription(description.IsEmpty() ? name.CStr() : description.CStr());
    ComPointer<IPersistFile> persist;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.Out()))))
        return;
    // IPersistFile::Save takes a wide path; the first call measures it, terminator included, and
    // the second converts.
    const int length = MultiByteToWideChar(CP_ACP, 0, file.CStr(), -1, nullptr, 0);
    // At least one element, so a failed measure still yields an empty, zero-terminated path.
    std::vector<wchar_t> wide(length > 0 ? length : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, file.CStr(), -1, wide.data(), length);
    persist->Save(wide.data(), TRUE);
}

void LogOsVersion() {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&version);
#pragma GCC diagnostic pop
    slib::Log(string::Format("OS version : (%d) %d.%d.%d", static_cast<int>(version.dwPlatformId),
                             static_cast<int>(version.dwMajorVersion),
                             static_cast<int>(version.dwMinorVersion),
                             static_cast<int>(version.dwBuildNumber)));
}

void ShowError(const string& text) {
    slib::WriteAbove(1, text);
    slib::ShowMessageBox(nullptr, text, "Error", MB_OK | MB_ICONERROR);
}

InstallPlan PlanInstall() {
    InstallPlan plan;
    plan.program = slib::ExecutablePath();
    plan.homeFolder =
        HomeFolderOn(SpecialFolder(CSIDL_PROGRAM_FILES), InstallName("homefolder", "launcher"));
    // With the defaults and a Program Files folder whose Drive is "C:", the target becomes
    // C:\launcher\launcher.exe.
    plan.target = plan.homeFolder + InstallName("exename", "launcher.exe");
    plan.shortcutName = slib::GetConfigString("install", "lnkname", "launcher");
    return plan;
}

void CarryOut(const InstallPlan& plan, ProcessInfo& started) {
    slib::RegistryKey makerKey;
    // Opened first, so a registry that cannot be written stops installation before any file is
    // copied.
    if (!makerKey.CreateForWrite(HKEY_CURRENT_USER, slib::kMakerSettingsKey))
        throw slib::exception(slib::Tr("Unable to write to the registry."));
    LogOsVersion();
    // Case is ignored as the file system does; when the program already is the target, only the
    // copy is skipped.
    if (!SamePath(plan.program, plan.target)) {
        slib::CreateDirectories(plan.target);
        CopyProgram(plan.program, plan.target);
    }
    RecordHomeFolder(makerKey, plan.homeFolder);
    CreateShortcut(plan.shortcutName, plan.target, string(), string(), string());
    // The installed copy starts in its home folder, without the trailing backslash.
    started.workingFolder = WithoutTrailingBackslash(plan.homeFolder);
    StartProcess(started, QuotedCommand(plan.target));
}

void Install() {
    ProcessInfo started;
    CarryOut(PlanInstall(), started);
    // Reached only when installation raised nothing; WM_QUIT then ends the message loop and the
    // program.
    PostQuitMessage(0);
}
