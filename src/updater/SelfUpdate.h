#pragma once

#include "foundation/String.h"
#include "pack/PackFileAdapter.h"

class CPackFile;

namespace slib {
class CStream;
}

// Where the detached signature of a new program comes from: the update server that delivered
// the program.
class ISignatureSource {
public:
    // The signature's bytes; empty when the server has none for the program.
    virtual slib::string FetchProgramSignature() = 0;

protected:
    ~ISignatureSource() = default;
};

// Replaces the program's own executable with a new copy and starts that copy, but only a copy
// whose signature verifies with the publisher key: the bytes come from the network and are
// run at once.
class CSelfUpdate : public ISelfUpdate {
public:
    // Neither the pack nor the signature source is owned; the pack may be null.
    CSelfUpdate(const slib::string& programPath, CPackFile* pack, ISignatureSource* signatures);

    void UpdateSelf(slib::CStream* source) override;

    const slib::string& ProgramPath() const { return programPath; }
    // The replaced program stays beside the new one until the next start deletes it.
    slib::string BackupPath() const { return programPath + ".bak"; }

private:
    void VerifyOrRefuse(const slib::string& program);
    void Replace(const slib::string& program);
    void WriteProgram(const slib::string& program);
    void Restart();

    slib::string programPath;
    CPackFile* pack;
    ISignatureSource* signatures;
};

// Reads a stream from its beginning to its end.
slib::string ReadWholeStream(slib::CStream& stream);

// Deletes "<exe>.bak", the program a self-update replaced, when it is there: the new copy has
// started, so the old one no longer runs.
void DeleteSelfUpdateLeftover();
