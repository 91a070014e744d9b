#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"
#include "pack/PackFileAdapter.h"
#include "updater/Signature.h"

class CPackFile;

namespace slib {
class CStream;
}

// A new program that is not installed: unsigned, signed by another key, changed, not newer
// than the running one or one that failed to start before. The update goes on without it.
class program_refused : public slib::exception {
public:
    explicit program_refused(const slib::string& reason) : slib::exception(reason) {}
};

// Where the detached signature of a new program comes from: the update server that delivered
// the program.
class ISignatureSource {
public:
    // The signature's bytes; empty when the server has none for the program.
    virtual slib::string FetchProgramSignature() = 0;

protected:
    ~ISignatureSource() = default;
};

// The files of a self-update beside the program "<program>":
//   <program>.new       the new copy while it is written; never run from there
//   <program>.bak       the previous program, kept until the new one has started
//   <program>.trial     "installed" once the new copy is in place, "started" while it starts
//   <program>.rejected  a new copy that did not get through its start; not installed again
struct SelfUpdateFiles {
    explicit SelfUpdateFiles(const slib::string& programPath);

    slib::string program;
    slib::string fresh;
    slib::string backup;
    slib::string trial;
    slib::string rejected;
};

// The steps of a replacement, in order. A stop (a crash, a power loss) before any of them
// except MoveIntoPlace leaves a program that starts; the two moves follow each other at once.
enum SelfUpdateStep {
    StepWriteNewCopy = 1, // <program>.new written and flushed to the disk
    StepDropOldBackup,    // the leftovers of an earlier update deleted
    StepMarkTrial,        // <program>.trial says "installed"
    StepMoveAside,        // the running program renamed to <program>.bak
    StepMoveIntoPlace,    // <program>.new renamed to <program>
    StepRestart           // the new copy started; this process ends
};

// Called as each step begins; tests use it to stop the process there.
using SelfUpdateStepObserver = void (*)(int step);
void SetSelfUpdateStepObserver(SelfUpdateStepObserver observer);

// Replaces the program's own executable with a new copy and starts that copy, but only a copy
// whose signature verifies with the publisher key: the bytes come from the network and are
// run at once. The replacement never leaves the program's path without a complete program
// for longer than between two renames, and keeps the old program until the new one has
// started (ConfirmSelfUpdate); a new copy that does not get that far is replaced by the old
// one at the next start (RecoverSelfUpdateAtStart).
class CSelfUpdate : public ISelfUpdate {
public:
    // Neither the pack nor the signature source is owned; the pack may be null.
    CSelfUpdate(const slib::string& programPath, CPackFile* pack, ISignatureSource* signatures,
                const CPublisherKey& publisherKey);

    void SetSignatureSource(ISignatureSource* source) { signatures = source; }
    void UpdateSelf(slib::CStream* source) override;

    const slib::string& ProgramPath() const { return files.program; }
    slib::string BackupPath() const { return files.backup; }
    // Whether this process put a new copy in place: it is not the one to confirm it.
    bool InstalledNewCopy() const { return installed; }

private:
    void VerifyOrRefuse(const slib::string& program);
    void Replace(const slib::string& program);
    void WriteNewCopy(const slib::string& program);
    void MoveIntoPlace();
    void Restart();

    SelfUpdateFiles files;
    CPackFile* pack;
    ISignatureSource* signatures;
    CPublisherKey publisherKey;
    bool installed = false;
};

// Reads a stream from its beginning to its end.
slib::string ReadWholeStream(slib::CStream& stream);

// What a start of the program found of a self-update.
enum SelfUpdateStart {
    StartNormal,    // nothing to do now (leftovers of a finished update are deleted)
    StartOnTrial,   // the restart that follows an installation: ConfirmSelfUpdate once it
                    // has got through its start
    StartRolledBack // the new copy's trial start never confirmed: the previous program is
                    // back in place and was started instead of this process, which ends
};

// Called first thing at every start, before anything that could fail in a new copy.
// `restartedByUpdate` says the start is the restart an update makes (" /autoupdate"): only
// that start puts a new copy on trial, so that a start for another job (the pack tool, the
// configuration dump) cannot use up the trial.
SelfUpdateStart RecoverSelfUpdateAtStart(const slib::string& programPath, bool restartedByUpdate);
// The running program has got through its start (or was started in another way and ran an
// update): the previous program is no longer needed.
void ConfirmSelfUpdate(const slib::string& programPath);
