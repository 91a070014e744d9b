#include "updater/SelfUpdate.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackFile.h"
#include "streams/FileStream.h"
#include "streams/Stream.h"
#include "updater/ProcessControl.h"
#include "updater/Signature.h"

#include <chrono>
#include <thread>

using slib::string;

namespace {

// Logged before it is raised, so that the log tells a refused program from a failed copy.
[[noreturn]] void Refuse(const string& reason) {
    slib::Log("set_self_data - refused : " + reason);
    throw slib::exception(reason);
}

} // namespace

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

CSelfUpdate::CSelfUpdate(const string& programPath, CPackFile* pack, ISignatureSource* signatures)
    : programPath(programPath), pack(pack), signatures(signatures) {}

// The old program is neither renamed nor deleted before the new one has proven to come from
// the publisher; a refusal raises, so the update run reports it instead of success.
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
    const CPublisherKey key = ConfiguredPublisherKey();
    if (!key.IsValid())
        Refuse(slib::Tr("The publisher key setting is missing or invalid; the new version of "
                        "the program was not installed."));
    const string signature = signatures ? signatures->FetchProgramSignature() : string();
    if (signature.IsEmpty())
        Refuse(slib::Tr("The new version of the program is not signed; it was not installed."));
    if (!key.Verify(program.CStr(), program.Length(), signature))
        Refuse(slib::Tr("The signature of the new version of the program does not match; it "
                        "was not installed."));
    slib::Log(string::Format("set_self_data - signature verified (%d bytes)", program.Length()));
}

void CSelfUpdate::Replace(const string& program) {
    const string backup = BackupPath();
    slib::Log("set_self_data - step 1");
    if (slib::FileExists(backup)) {
        slib::Log("set_self_data - step 2");
        slib::RemoveFile(backup);
    }
    slib::Log("set_self_data - step 3");
    slib::RenameTo(programPath, backup);
    slib::Log("set_self_data - step 4");
    if (slib::FileExists(programPath))
        slib::RemoveFile(programPath);
    slib::Log("set_self_data - step 5");
    WriteProgram(program);
}

// A copy that fails half-way would leave no runnable program: the old one is put back.
void CSelfUpdate::WriteProgram(const string& program) {
    try {
        slib::CFileStream file(slib::FileCreate, programPath, 0);
        slib::Write(file, program.CStr(), program.Length());
    } catch (...) {
        slib::Log("set_self_data - writing failed, the old program is put back");
        if (slib::FileExists(programPath))
            slib::RemoveFile(programPath);
        slib::RenameTo(BackupPath(), programPath);
        throw;
    }
}

// The pack's table is saved before the new copy starts, so the two processes never write it
// at the same time.
void CSelfUpdate::Restart() {
    if (pack != nullptr && pack->IsDirty()) {
        pack->SaveFat();
        pack->ClearDirty();
    }
    ProcessControl().StartAgain(" /autoupdate");
    ProcessControl().EndProcess(1);
}

void DeleteSelfUpdateLeftover() {
    const string backup = slib::ExecutablePath() + ".bak";
    if (!slib::FileExists(backup))
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slib::RemoveFile(backup, false);
}
