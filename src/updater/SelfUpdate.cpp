#include "updater/SelfUpdate.h"

#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackFile.h"
#include "streams/FileStream.h"
#include "streams/Stream.h"
#include "updater/ContentDigest.h"
#include "updater/ProcessControl.h"
#include "updater/UpdaterSystem.h"

#include <atomic>

using slib::string;

namespace {

const char* const TrialInstalled = "installed";
const char* const TrialStarted = "started";
// How long a confirmation waits for the previous program's process to let go of its file.
const int BackupReleaseWaitMs = 3000;

std::atomic<SelfUpdateStepObserver>& StepObserver() {
    static std::atomic<SelfUpdateStepObserver> observer{nullptr};
    return observer;
}

// Logged as "set_self_data - step N", the log lines an update has always left.
void BeginStep(SelfUpdateStep step) {
    slib::Log(string::Format("set_self_data - step %d", static_cast<int>(step)));
    const SelfUpdateStepObserver observer = StepObserver().load();
    if (observer != nullptr)
        observer(step);
}

// Logged before it is raised, so that the log tells a refused program from a failed copy.
[[noreturn]] void Refuse(const string& reason) {
    slib::Log("set_self_data - refused : " + reason);
    throw program_refused(reason);
}

// Written through to the disk: the file is a step of the replacement that must survive a
// power loss.
void WriteDurably(const string& path, const char* bytes, int32_t count) {
    slib::CFileStream file(slib::FileCreate, path, 0);
    slib::Write(file, bytes, count);
    file.Flush();
}

string ReadTrial(const SelfUpdateFiles& files) {
    if (!slib::FileExists(files.trial))
        return string();
    try {
        return slib::ReadFileText(files.trial).Trim();
    } catch (const slib::exception&) {
        return string("unreadable");
    }
}

void WriteTrial(const SelfUpdateFiles& files, const char* state) {
    WriteDurably(files.trial, state, static_cast<int32_t>(string(state).Length()));
}

void RemoveIfThere(const string& path) {
    if (slib::FileExists(path))
        slib::RemoveFile(path);
}

string DigestOf(const string& bytes) {
    CContentDigest digest;
    digest.Add(bytes.CStr(), bytes.Length());
    return digest.HexDigest();
}

// A copy that failed its start once is not installed again, or the old program would take
// it back at every other start.
bool WasRejected(const SelfUpdateFiles& files, const string& program) {
    if (!slib::FileExists(files.rejected))
        return false;
    try {
        return DigestOf(slib::ReadFileText(files.rejected)) == DigestOf(program);
    } catch (const slib::exception&) {
        return false;
    }
}

// The new copy never said it got through its start: it goes aside (it may be the running
// process: a running program can be renamed) and the previous program takes its place.
void RollBack(const SelfUpdateFiles& files) {
    slib::Log("[selfupdate] the new program did not get through its start; the previous one "
              "is put back");
    if (slib::FileExists(files.rejected))
        RemoveFileWaiting(files.rejected, 0);
    MoveFileDurably(files.program, files.rejected, true);
    try {
        MoveFileDurably(files.backup, files.program, false);
    } catch (...) {
        MoveFileDurably(files.rejected, files.program, false);
        throw;
    }
    slib::RemoveFile(files.trial);
    ProcessControl().StartAgain("");
    ProcessControl().EndProcess(1);
}

} // namespace

void SetSelfUpdateStepObserver(SelfUpdateStepObserver observer) {
    StepObserver().store(observer);
}

SelfUpdateFiles::SelfUpdateFiles(const string& programPath)
    : program(programPath), fresh(programPath + ".new"), backup(programPath + ".bak"),
      trial(programPath + ".trial"), rejected(programPath + ".rejected") {}

string ReadWholeStream(slib::CStream& stream) {
    const int32_t size = stream.size();
    string bytes;
    if (size <= 0)
        return bytes;
    bytes.Reserve(size);
    stream.set_position(0);
    slib::Read(stream, bytes.Data(), size);
    bytes.SetLength(size);
    return bytes;
}

CSelfUpdate::CSelfUpdate(const string& programPath, CPackFile* pack, ISignatureSource* signatures,
                         const CPublisherKey& publisherKey)
    : files(programPath), pack(pack), signatures(signatures), publisherKey(publisherKey) {}

// The old program is not touched before the new one has proven to come from the publisher; a
// refusal raises program_refused, so the update run reports it instead of success.
void CSelfUpdate::UpdateSelf(slib::CStream* source) {
    slib::Log("set_self_data - step 0");
    if (slib::IsSwitchOn("skipselfupdate") || source == nullptr || source->size() == 0)
        return;
    const string program = ReadWholeStream(*source);
    VerifyOrRefuse(program);
    Replace(program);
    Restart();
}

void CSelfUpdate::VerifyOrRefuse(const string& program) {
    if (!publisherKey.IsValid())
        Refuse(slib::Tr("The publisher key setting is missing or invalid; the new version of "
                        "the program was not installed."));
    const string signature = signatures ? signatures->FetchProgramSignature() : string();
    if (signature.IsEmpty())
        Refuse(slib::Tr("The new version of the program is not signed; it was not installed."));
    if (!publisherKey.Verify(program.CStr(), program.Length(), signature))
        Refuse(slib::Tr("The signature of the new version of the program does not match; it "
                        "was not installed."));
    if (WasRejected(files, program))
        Refuse(slib::Tr("This version of the program did not start before; it was not "
                        "installed."));
    slib::Log(string::Format("set_self_data - signature verified (%d bytes)", program.Length()));
}

// Until the running program is moved aside, a failure leaves it as it was; the new copy is
// complete on the disk before that.
void CSelfUpdate::Replace(const string& program) {
    try {
        WriteNewCopy(program);
        BeginStep(StepDropOldBackup);
        RemoveIfThere(files.trial);
        if (slib::FileExists(files.backup) && !RemoveFileWaiting(files.backup, 0))
            slib::ThrowOsError("Delete " + files.backup);
        RemoveIfThere(files.rejected);
        BeginStep(StepMarkTrial);
        WriteTrial(files, TrialInstalled);
        BeginStep(StepMoveAside);
        MoveFileDurably(files.program, files.backup, false);
    } catch (...) {
        slib::Log("set_self_data - failed before the program was replaced; it stays");
        slib::RemoveFile(files.fresh);
        slib::RemoveFile(files.trial);
        throw;
    }
    MoveIntoPlace();
}

void CSelfUpdate::WriteNewCopy(const string& program) {
    BeginStep(StepWriteNewCopy);
    WriteDurably(files.fresh, program.CStr(), program.Length());
}

void CSelfUpdate::MoveIntoPlace() {
    BeginStep(StepMoveIntoPlace);
    try {
        MoveFileDurably(files.fresh, files.program, false);
        installed = true;
    } catch (...) {
        slib::Log("set_self_data - the new program could not be moved into place; the old one "
                  "is put back");
        MoveFileDurably(files.backup, files.program, false);
        slib::RemoveFile(files.fresh);
        slib::RemoveFile(files.trial);
        throw;
    }
}

// The pack's table is saved before the new copy starts, so the two processes never write it
// at the same time.
void CSelfUpdate::Restart() {
    BeginStep(StepRestart);
    if (pack != nullptr && pack->IsDirty()) {
        pack->SaveFat();
        pack->ClearDirty();
    }
    ProcessControl().StartAgain(" /autoupdate");
    ProcessControl().EndProcess(1);
}

SelfUpdateStart RecoverSelfUpdateAtStart(const string& programPath, bool restartedByUpdate) {
    const SelfUpdateFiles files(programPath);
    try {
        // An install that never reached its move: the program in place is the one running.
        if (slib::FileExists(files.fresh))
            slib::RemoveFile(files.fresh);
        const string state = ReadTrial(files);
        if (state.IsEmpty()) {
            if (slib::FileExists(files.backup))
                RemoveFileWaiting(files.backup, 0);
            return StartNormal;
        }
        if (!slib::FileExists(files.backup)) {
            slib::RemoveFile(files.trial);
            return StartNormal;
        }
        if (state == TrialInstalled) {
            if (!restartedByUpdate)
                return StartNormal;
            slib::Log("[selfupdate] first start of the new program");
            WriteTrial(files, TrialStarted);
            return StartOnTrial;
        }
        RollBack(files);
        return StartRolledBack;
    } catch (const slib::exception& error) {
        slib::Log("[selfupdate] start check failed : " + error.Message());
        return StartNormal;
    }
}

// The marker goes first: once it is gone the new program counts as good, whether or not the
// previous one's file can be deleted yet.
void ConfirmSelfUpdate(const string& programPath) {
    const SelfUpdateFiles files(programPath);
    try {
        const string state = ReadTrial(files);
        if (state.IsEmpty() && !slib::FileExists(files.backup))
            return;
        if (!state.IsEmpty()) {
            slib::RemoveFile(files.trial);
            slib::Log("[selfupdate] the new program got through its start");
        }
        RemoveFileWaiting(files.backup, BackupReleaseWaitMs);
    } catch (const slib::exception& error) {
        slib::Log("[selfupdate] confirmation failed : " + error.Message());
    }
}
