// Replacing the program's own executable: only a copy whose Ed25519 signature verifies with
// the publisher key is installed. In-process with a recorded restart, against the fixture's
// servers (tests/updater/servers/background_fixture.py), and end to end under Wine with
// SelfUpdateHost.exe, which really replaces and restarts itself.
#include "updater/SelfUpdate.h"

#include "BackgroundUpdaterTestSupport.h"
#include "TestKey.h"

#include "foundation/Base64.h"
#include "foundation/Exception.h"
#include "updater/BackgroundUpdater.h"
#include "updater/Signature.h"
#include "updater/UpdaterSettings.h"

#include <gtest/gtest.h>

#include <string>

using namespace background_test;
using slib::string;

namespace {

// The refusal texts below are compared word for word with the exception message of UpdateSelf,
// with the memory log, with the last progress text of a server run and with the host's result.txt,
// so any change to the program's wording has to be made here too.
const char* const NotSigned = "The new version of the program is not signed; it was not installed.";
const char* const Mismatch =
    "The signature of the new version of the program does not match; it was not installed.";
const char* const NoKey = "The publisher key setting is missing or invalid; the new version of "
                          "the program was not installed.";
const char* const NotNewer = "The new version of the program (0.9.0.0) is not newer than this one "
                             "(1.0.0.0); it was not installed.";
const char* const ForeignManifest =
    "The update server's manifest is not signed with the publisher key; the update was refused.";
// Expected when the offered bytes equal a copy kept as <program>.rejected, as the tests for a
// failed start show.
const char* const FailedBefore =
    "This version of the program did not start before; it was not installed.";

// Stands in for the source of the program's signature. It hands back one fixed signature and
// counts the calls, so a test can show that the signature was never fetched because asked stayed
// 0.
class FakeSignatures : public ISignatureSource {
public:
    explicit FakeSignatures(const std::string& signature) : signature(signature) {}
    string FetchProgramSignature() override {
        ++asked;
        // The length is passed explicitly so that the 64 raw signature bytes stay whole even when
        // they hold zero bytes. An empty signature gives an empty string, which the "unsigned"
        // case relies on.
        return string(signature.data(), static_cast<int>(signature.size()));
    }
    std::string signature;
    int asked = 0;
};

// The publisher key counts only from the command line (or the built-in SETUP.INI, which the
// test program does not carry); an empty key leaves it out.
void UseKeyOnCommandLine(const std::string& key) {
    // The command line is replaced as a whole, so each call also drops any key that an earlier
    // call put there.
    std::string commandLine = "\"test_updater.exe\"";
    if (!key.empty())
        commandLine += " updater.publisher_key=" + key;
    slib::SetCommandLineForTesting(commandLine.c_str());
}

// The caller owns the returned stream (the tests keep it in a unique_ptr). It is rewound to
// position 0 so that UpdateSelf reads from the first byte.
slib::CMemoryStream* StreamOf(const std::string& bytes) {
    slib::CMemoryStream* stream = new slib::CMemoryStream();
    slib::Write(*stream, bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->set_position(0);
    return stream;
}

// Turns a refusal into its message text. "(no exception)" marks an update that went through when
// it should have been refused, so the comparison shows that plainly. Exceptions that are not
// slib::exception pass through.
std::string Message(CSelfUpdate& update, slib::CStream* source) {
    try {
        update.UpdateSelf(source);
    } catch (const slib::exception& error) {
        return error.Message().CStr();
    }
    return "(no exception)";
}

// ---- the publisher key ----

TEST(PublisherKeyTest, AcceptsRawBase64AndPemAndRefusesAnythingElse) {
    TestKey pair;
    const std::string der = pair.DerPublicBase64();
    const std::string data = "program bytes";
    const std::string signature = pair.Sign(data);
    const string signatureText(signature.data(), static_cast<int>(signature.size()));
    // Each accepted form must give a valid key that verifies the signature: the raw 32 public key
    // bytes in Base64, the DER public key in Base64, and the same DER wrapped in PEM lines that
    // end in CRLF.
    for (const std::string& text :
         {pair.RawPublicBase64(), der,
          "-----BEGIN PUBLIC KEY-----\r\n" + der + "\r\n-----END PUBLIC KEY-----\r\n"}) {
        CPublisherKey key(text.c_str());
        ASSERT_TRUE(key.IsValid()) << text;
        EXPECT_TRUE(key.Verify(data.data(), static_cast<int32_t>(data.size()), signatureText));
        // Changing one letter while keeping all 13 bytes must fail. So must the right signature
        // cut to 63 bytes, since an Ed25519 signature is 64 bytes.
        EXPECT_FALSE(key.Verify("program byteS", 13, signatureText));
        EXPECT_FALSE(
            key.Verify(data.data(), static_cast<int32_t>(data.size()), signatureText.Mid(0, 63)));
    }
    // None of these four texts makes a valid key, whether it is empty, not Base64 at all, or
    // Base64 that does not form a key.
    for (const char* text : {"", "not a key at all", "AAAA", "MCowBQYDK2VwAyEA"})
        EXPECT_FALSE(CPublisherKey(text).IsValid()) << text;
    // Verify on an invalid key returns false instead of accepting the signature.
    EXPECT_FALSE(CPublisherKey("").Verify(data.data(), 13, signatureText));
}

TEST(PublisherKeyTest, BuiltInSettingsCarryAValidKey) {
    // The path goes through Wine's Z: drive, which maps to the file system root, so the Windows
    // build can read the SETUP.INI in the source tree.
    slib::CMemIniFile builtIn(string("Z:" LAUNCHER_SOURCE_DIR "/src/resources/SETUP.INI"));
    EXPECT_TRUE(CPublisherKey(builtIn.GetValue("updater", "publisher_key", "")).IsValid());
}

// ---- replacing the program ----

class SelfUpdateTest : public ::testing::Test {
protected:
    // Runs once for each case inside the loops. It gives a fresh work folder holding the old
    // program, replaces the pack with a new writable one over pack.dat, and puts the test key on
    // the command line.
    void Prepare(const std::string& name) {
        folder = WorkFolder(name);
        program = folder + "\\prog.exe";
        WriteBytes(program, oldProgram);
        pack.reset(new CPackFile(string((folder + "\\pack.dat").c_str()), false));
        UseKeyOnCommandLine(key.RawPublicBase64());
    }
    // After a replacement the old program is kept beside the new one under this name.
    std::string Backup() const { return program + ".bak"; }

    TestKey key;
    std::string folder;
    std::string program;
    const std::string oldProgram = "MZ the old program";
    // The new program is longer than the old one, so a copy written over the old file without
    // truncating it would not compare equal.
    const std::string newProgram = "MZ the new program, a little longer";
    std::unique_ptr<CPackFile> pack;
    Settings settings;
    // control.starts records the arguments of restarts and control.ends the exit codes of process
    // ends, in place of really restarting.
    RecordingProcessControl control;
};

TEST_F(SelfUpdateTest, SignedProgramReplacesTheFileAndRestarts) {
    Prepare("self_signed");
    // A backup left by an earlier update has to give way: after the update it holds the current
    // old program.
    WriteBytes(Backup(), "left from an earlier update");
    slib::CMemoryStream entry;
    slib::Write(entry, "x", 1);
    entry.set_position(0);
    // Writing an entry leaves the pack's table unsaved (dirty). The final check shows that
    // UpdateSelf saves the table before it restarts.
    pack->Write("entry.txt", &entry);
    ASSERT_TRUE(pack->IsDirty());
    FakeSignatures signatures(key.Sign(newProgram));
    // The key is read from the command line that Prepare set, at the moment the update object is
    // built.
    CSelfUpdate update(program.c_str(), pack.get(), &signatures, ConfiguredPublisherKey());
    std::unique_ptr<slib::CMemoryStream> source(StreamOf(newProgram));

    update.UpdateSelf(source.get());

    EXPECT_EQ(newProgram, ReadBytes(program));
    EXPECT_EQ(oldProgram, ReadBytes(Backup()));
    // A successful install restarts once with the argument " /autoupdate" (with its leading space)
    // and ends the current process with exit code 1.
    EXPECT_EQ(std::vector<std::string>{" /autoupdate"}, control.starts);
    EXPECT_EQ(std::vector<int>{1}, control.ends);
    EXPECT_FALSE(pack->IsDirty()); // the table was saved before the restart
}

TEST_F(SelfUpdateTest, UnverifiedProgramsAreRefusedAndNothingIsTouched) {
    // A second key pair. Neither its signatures nor its public key may get a program installed.
    TestKey stranger;
    struct Case {
        const char* name;
        std::string signature;
        std::string configuredKey;
        std::string delivered;
        const char* message;
        std::string keyInOtherSettings;
    } cases[] = {
        {"unsigned", "", key.RawPublicBase64(), newProgram, NotSigned, ""},
        {"tampered", key.Sign(newProgram), key.RawPublicBase64(), newProgram + "!", Mismatch, ""},
        {"wrong_key", stranger.Sign(newProgram), key.RawPublicBase64(), newProgram, Mismatch, ""},
        {"other_key_configured", key.Sign(newProgram), stranger.RawPublicBase64(), newProgram,
         Mismatch, ""},
        {"short_signature", key.Sign(newProgram).substr(0, 40), key.RawPublicBase64(), newProgram,
         Mismatch, ""},
        {"no_key", key.Sign(newProgram), "", newProgram, NoKey, ""},
        // Settings the update server could write (pack entries, files beside the program)
        // cannot name the key.
        {"key_only_in_other_settings", key.Sign(newProgram), "", newProgram, NoKey,
         key.RawPublicBase64()},
    };
    for (const Case& c : cases) {
        Prepare(std::string("self_refused_") + c.name);
        UseKeyOnCommandLine(c.configuredKey);
        // Puts a key only in the settings an update server could write. The value is empty in
        // every row but the last, where it is the right key and must still be ignored.
        settings.Set("updater", "publisher_key", c.keyInOtherSettings);
        FakeSignatures signatures(c.signature);
        CSelfUpdate update(program.c_str(), pack.get(), &signatures, ConfiguredPublisherKey());
        std::unique_ptr<slib::CMemoryStream> source(StreamOf(c.delivered));

        // Checks both the exception's text and the log line "set_self_data - refused : " followed
        // by the same text.
        EXPECT_EQ(c.message, Message(update, source.get())) << c.name;
        EXPECT_NE(std::string::npos,
                  MemoryLogText().find(std::string("set_self_data - refused : ") + c.message))
            << c.name;

        // A refusal leaves everything as it was: the old bytes, no backup, and no restart or
        // process end.
        EXPECT_EQ(oldProgram, ReadBytes(program)) << c.name;
        EXPECT_FALSE(Exists(Backup())) << c.name;
        EXPECT_TRUE(control.starts.empty()) << c.name;
        EXPECT_TRUE(control.ends.empty()) << c.name;
    }
}

TEST_F(SelfUpdateTest, SkipSelfUpdateOrNothingDeliveredWritesNothing) {
    Prepare("self_skip");
    FakeSignatures signatures(key.Sign(newProgram));
    CSelfUpdate update(program.c_str(), pack.get(), &signatures, ConfiguredPublisherKey());
    std::unique_ptr<slib::CMemoryStream> empty(StreamOf(""));
    // A null source and an empty stream both return without throwing and without fetching the
    // signature.
    update.UpdateSelf(nullptr);
    update.UpdateSelf(empty.get());

    // With the skipselfupdate switch, even a correctly signed program is not installed.
    // signatures.asked stays 0 across all three calls.
    settings.Switch("skipselfupdate");
    std::unique_ptr<slib::CMemoryStream> source(StreamOf(newProgram));
    update.UpdateSelf(source.get());

    EXPECT_EQ(oldProgram, ReadBytes(program));
    EXPECT_FALSE(Exists(Backup()));
    EXPECT_EQ(0, signatures.asked);
    EXPECT_TRUE(control.starts.empty());
    EXPECT_TRUE(control.ends.empty());
}

// ---- through the update server ----

const char* const HostName = "SelfUpdateHost.exe";

class ServerSelfUpdateTest : public ::testing::Test {
protected:
    // Builds the same layout with the program named after the host executable. The chosen fixture
    // service at ServiceUrl decides what the server offers, and the fixture's publisher key goes
    // on the command line.
    void Prepare(const std::string& name, const std::string& service) {
        folder = WorkFolder(name);
        program = folder + "\\" + HostName;
        WriteBytes(program, oldProgram);
        pack.reset(new CPackFile(string((folder + "\\pack.dat").c_str()), false));
        settings.Service(ServiceUrl, service);
        UseKeyOnCommandLine(PublisherKey());
    }
    // Each call builds a new background updater in the given mode, waits up to 90 s for it to
    // finish and expects no error text. It handles the end messages before returning the updater's
    // exit code.
    int Run(int mode) {
        CBackgroundUpdater updater(nullptr, pack.get(), program.c_str(),
                                   ConfiguredEngineSettings(program.c_str()));
        updater.SetMode(mode);
        updater.Start();
        EXPECT_TRUE(updater.WaitFor(90000));
        EXPECT_TRUE(updater.ErrorText().IsEmpty());
        TakeEndMessages(nullptr);
        return updater.ExitCode();
    }

    std::string folder;
    std::string program;
    const std::string oldProgram = "MZ an older program";
    std::unique_ptr<CPackFile> pack;
    Settings settings;
    ProgressRecorder progress;
    RecordingProcessControl control;
};

TEST_F(ServerSelfUpdateTest, SignedProgramFromTheServerIsInstalledAndRestarted) {
    Prepare("server_self_signed", "self");
    // CheckOnly only announces the new program ("New loader is available!"). The file on disk
    // stays old until the CheckAndUpdate run that follows.
    EXPECT_EQ(CBackgroundUpdater::Finished, Run(CBackgroundUpdater::CheckOnly));
    EXPECT_EQ("New loader is available!", ProgressRecorder::Last());
    EXPECT_EQ(oldProgram, ReadBytes(program));

    Run(CBackgroundUpdater::CheckAndUpdate);

    // FixtureFile("expect/program") holds the program that the fixture serves signed, which is the
    // one expected at the path afterwards.
    EXPECT_EQ(FixtureFile("expect/program"), ReadBytes(program));
    EXPECT_EQ(oldProgram, ReadBytes(program + ".bak"));
    EXPECT_EQ(std::vector<std::string>{" /autoupdate"}, control.starts);
    EXPECT_EQ(std::vector<int>{1}, control.ends);
}

// A refused program does not hold up the content: the run goes on with it and ends showing
// the refusal. A key that did not sign the revision's manifest refuses the whole update.
TEST_F(ServerSelfUpdateTest, UnsignedTamperedOrForeignProgramsAreRefused) {
    struct Case {
        const char* service;
        bool otherKey;
        const char* message;
    } cases[] = {{"unsigned", false, NotSigned},
                 {"tampered", false, Mismatch},
                 {"old", false, NotNewer},
                 {"self", true, ForeignManifest}};
    for (const Case& c : cases) {
        Prepare(std::string("server_refused_") + c.service + (c.otherKey ? "_key" : ""), c.service);
        if (c.otherKey)
            UseKeyOnCommandLine(OtherKey());

        // Only a foreign key stops the content. In the other rows the run finishes and readme.txt
        // reaches the pack despite the refused program.
        const bool contentComes = !c.otherKey;
        EXPECT_EQ(contentComes ? CBackgroundUpdater::Finished : CBackgroundUpdater::Failed,
                  Run(CBackgroundUpdater::CheckAndUpdate))
            << c.service;

        EXPECT_EQ(c.message, ProgressRecorder::Last()) << c.service;
        EXPECT_EQ(oldProgram, ReadBytes(program)) << c.service;
        EXPECT_FALSE(Exists(program + ".bak")) << c.service;
        // No half-written <program>.new may be left behind either.
        EXPECT_FALSE(Exists(program + ".new")) << c.service;
        EXPECT_TRUE(control.starts.empty()) << c.service;
        EXPECT_TRUE(control.ends.empty()) << c.service;
        EXPECT_EQ(contentComes, PackEntry(*pack, "readme.txt").size() > 0) << c.service;
    }
}

TEST_F(ServerSelfUpdateTest, SkipSelfUpdateLeavesTheProgramAndUpdatesTheContent) {
    Prepare("server_self_skip", "self");
    settings.Switch("skipselfupdate");

    EXPECT_EQ(CBackgroundUpdater::Finished, Run(CBackgroundUpdater::CheckAndUpdate));

    EXPECT_EQ(oldProgram, ReadBytes(program));
    EXPECT_FALSE(Exists(program + ".bak"));
    EXPECT_TRUE(control.starts.empty());
    // The content of the "self" service arrives as usual while the program is left alone.
    EXPECT_EQ("self update\n", PackEntry(*pack, "readme.txt"));
}

// ---- end to end: the program really replaces and restarts itself ----

class SelfUpdateHostTest : public ::testing::Test {
protected:
    // Copies the built host into a fresh folder and keeps its bytes for later comparison. It then
    // writes a setup.ini beside it that names only the server url and service; the key has to come
    // from the command line.
    void Prepare(const std::string& name, const std::string& service) {
        folder = WorkFolder(name);
        SetCurrentDirectoryA(testing_support::BuildPath("").c_str());
        exe = folder + "\\" + HostName;
        // FALSE lets CopyFileA overwrite a copy left by an earlier run.
        ASSERT_TRUE(CopyFileA(testing_support::BuildPath(HostName).c_str(), exe.c_str(), FALSE));
        original = ReadBytes(exe);
        WriteBytes(folder + "\\setup.ini",
                   "[connect]\r\nurl=" + std::string(ServiceUrl) + "\r\nname=" + service + "\r\n");
    }
    // Polls every 100 ms until the file exists or timeoutMs has passed, then checks once more, so
    // a file that appears during the last pause still counts. For example, 30000 ms means at most
    // 300 polls.
    bool WaitForFile(const std::string& path, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs && !Exists(path); waited += 100)
            Sleep(100);
        return Exists(path);
    }

    std::string folder;
    std::string exe;
    std::string original;
};

TEST_F(SelfUpdateHostTest, SignedProgramReplacesItselfRestartsAndLosesItsBackup) {
    Prepare("host_signed", "self");
    testing_support::RunningProgram host(exe, "updater.publisher_key=" + PublisherKey());
    // Exit code 1 is the code of the process that installed the copy and restarted. On failure,
    // result.txt is printed to show what the host reported.
    EXPECT_EQ(1, host.WaitForExit(90000)) << ReadBytes(folder + "\\result.txt");

    // The restarted copy writes this marker, which holds its command line.
    ASSERT_TRUE(WaitForFile(folder + "\\restarted.txt", 30000));
    Sleep(500); // the marker's writer closes it right away; let it end
    EXPECT_NE(std::string::npos, ReadBytes(folder + "\\restarted.txt").find(" /autoupdate"));
    EXPECT_EQ(FixtureFile("expect/program"), ReadBytes(exe));
    EXPECT_NE(original, ReadBytes(exe));
    // The restarted copy confirmed the update, so the backup is gone.
    EXPECT_FALSE(Exists(exe + ".bak"));
}

TEST_F(SelfUpdateHostTest, TamperedProgramIsRefusedAndTheOldOneStays) {
    Prepare("host_tampered", "tampered");
    testing_support::RunningProgram host(exe, "updater.publisher_key=" + PublisherKey());
    // A refused update ends with 0 and no restart.
    EXPECT_EQ(0, host.WaitForExit(90000));

    const std::string result = ReadBytes(folder + "\\result.txt");
    EXPECT_NE(std::string::npos, result.find(Mismatch)) << result;
    EXPECT_EQ(original, ReadBytes(exe));
    EXPECT_FALSE(Exists(exe + ".bak"));
    // Gives a restart that should not have happened a second to write its marker before the check.
    Sleep(1000);
    EXPECT_FALSE(Exists(folder + "\\restarted.txt"));
}

// The start of a program after (or during) a self-update, in-process: each row lays out the
// files a replacement may have left and says what the start makes of them.
TEST(SelfUpdateStartTest, StartCheckFinishesRollsBackOrCleansUp) {
    struct Case {
        const char* name;
        // Each row describes a start with the files a replacement may have left. In "first_start",
        // a trial file reading "installed" plus a backup, on an /autoupdate start, gives
        // StartOnTrial and the trial file then reads "started". In "start_never_confirmed", a
        // trial file already reading "started" on an ordinary start means the new copy never
        // confirmed, so it is rolled back.
        const char* trial; // content of <program>.trial; null: none
        bool backup;       // <program>.bak (the old program) present
        bool fresh;        // <program>.new present
        bool restarted;    // the start is the restart of an update (" /autoupdate")
        SelfUpdateStart outcome;
        const char* trialAfter; // null: gone
        const char* program;    // the program afterwards
        bool backupAfter;
    } cases[] = {
        {"nothing_pending", nullptr, false, false, false, StartNormal, nullptr, "new", false},
        {"install_never_moved", nullptr, false, true, false, StartNormal, nullptr, "new", false},
        {"confirmed_leftover", nullptr, true, false, false, StartNormal, nullptr, "new", false},
        {"first_start", "installed", true, false, true, StartOnTrial, "started", "new", true},
        {"other_start_keeps_the_trial", "installed", true, false, false, StartNormal, "installed",
         "new", true},
        {"marked_but_not_moved", "installed", false, true, true, StartNormal, nullptr, "new",
         false},
        {"start_never_confirmed", "started", true, false, false, StartRolledBack, nullptr, "old",
         false},
    };
    for (const Case& c : cases) {
        const std::string folder = WorkFolder(std::string("start_") + c.name);
        const std::string program = folder + "\\prog.exe";
        // The program at the path always starts as "new". The backup "old" is what a rollback must
        // put back.
        WriteBytes(program, "new");
        if (c.backup)
            WriteBytes(program + ".bak", "old");
        if (c.fresh)
            WriteBytes(program + ".new", "half");
        if (c.trial != nullptr)
            WriteBytes(program + ".trial", c.trial);
        // A fresh recorder for each case, so the starts and ends checked below belong to this case
        // alone.
        RecordingProcessControl control;

        EXPECT_EQ(c.outcome, RecoverSelfUpdateAtStart(program.c_str(), c.restarted)) << c.name;

        EXPECT_EQ(c.program, ReadBytes(program)) << c.name;
        EXPECT_EQ(c.backupAfter, Exists(program + ".bak")) << c.name;
        // A <program>.new never survives a start, whatever the row.
        EXPECT_FALSE(Exists(program + ".new")) << c.name;
        EXPECT_EQ(c.trialAfter != nullptr, Exists(program + ".trial")) << c.name;
        if (c.trialAfter != nullptr) {
            EXPECT_EQ(c.trialAfter, ReadBytes(program + ".trial")) << c.name;
        }
        const bool rolledBack = c.outcome == StartRolledBack;
        // A rollback keeps the failed copy as <program>.rejected ("new"), ends with code 1 and
        // restarts once with no arguments.
        EXPECT_EQ(rolledBack, Exists(program + ".rejected")) << c.name;
        if (rolledBack) {
            EXPECT_EQ("new", ReadBytes(program + ".rejected")) << c.name;
        }
        EXPECT_EQ(rolledBack ? std::vector<int>{1} : std::vector<int>{}, control.ends) << c.name;
        EXPECT_EQ(rolledBack ? std::vector<std::string>{""} : std::vector<std::string>{},
                  control.starts)
            << c.name;

        // A start that got through confirms: the old program is no longer kept.
        if (c.backupAfter) {
            // Confirming removes both the trial marker and the backup, and leaves the program in
            // place.
            ConfirmSelfUpdate(program.c_str());
            EXPECT_FALSE(Exists(program + ".trial")) << c.name;
            EXPECT_FALSE(Exists(program + ".bak")) << c.name;
            EXPECT_EQ("new", ReadBytes(program)) << c.name;
        }
    }
}

// A copy that failed its start once is refused when it is offered again.
TEST_F(SelfUpdateTest, ProgramThatFailedItsStartIsNotInstalledAgain) {
    Prepare("self_rejected");
    // The rejected copy holds exactly the offered bytes, so the offer is refused with FailedBefore
    // and nothing restarts.
    WriteBytes(program + ".rejected", newProgram);
    FakeSignatures signatures(key.Sign(newProgram));
    CSelfUpdate update(program.c_str(), pack.get(), &signatures, ConfiguredPublisherKey());
    std::unique_ptr<slib::CMemoryStream> source(StreamOf(newProgram));

    EXPECT_EQ(FailedBefore, Message(update, source.get()));
    EXPECT_EQ(oldProgram, ReadBytes(program));
    EXPECT_TRUE(control.starts.empty());
}

// The host is stopped dead as each step of its replacement begins; whatever the step, a start
// of the program's path afterwards runs a program, the old one or the new one. (The stop
// between the two renames, as StepMoveIntoPlace begins, is the one moment without a program
// at the path: the two renames follow each other at once.)
TEST_F(SelfUpdateHostTest, StopAtEveryStepLeavesAProgramThatStarts) {
    for (int step :
         {StepWriteNewCopy, StepDropOldBackup, StepMarkTrial, StepMoveAside, StepRestart}) {
        SCOPED_TRACE(step);
        Prepare("host_stop_" + std::to_string(step), "self");
        // stop_at makes the host stop dead as the given step begins. Exit code 7 is the code such
        // a stop is expected to give.
        testing_support::RunningProgram host(exe, "updater.publisher_key=" + PublisherKey() +
                                                      " stop_at=" + std::to_string(step));
        ASSERT_EQ(7, host.WaitForExit(90000)) << ReadBytes(folder + "\\result.txt");

        // The probe is a plain start of whatever now sits at the path. It is expected to write
        // "started" to probe.txt and exit with 0.
        testing_support::RunningProgram probe(exe, "/probe");
        EXPECT_EQ(0, probe.WaitForExit(30000));
        EXPECT_EQ("started", ReadBytes(folder + "\\probe.txt"));
        const std::string now = ReadBytes(exe);
        EXPECT_TRUE(now == original || now == FixtureFile("expect/program"));
        // Only a stop at StepRestart leaves the new program at the path; every earlier stop leaves
        // the old one.
        EXPECT_EQ(step == StepRestart, now == FixtureFile("expect/program"));
        EXPECT_FALSE(Exists(exe + ".new"));
    }
}

// The new program ends during the start that follows its installation, before it confirms.
// The next start puts the old program back and runs it; that one is then offered the same new
// program again and refuses it, and takes the content.
TEST_F(SelfUpdateHostTest, FailedStartPutsTheOldProgramBack) {
    Prepare("host_failstart", "failstart");
    {
        testing_support::RunningProgram host(exe, "updater.publisher_key=" + PublisherKey());
        // The braces end the first host object before the waiting below begins.
        ASSERT_EQ(1, host.WaitForExit(90000)) << ReadBytes(folder + "\\result.txt");
    }
    // The installed copy was started with /autoupdate and ended before confirming.
    for (int waited = 0; waited < 30000 && ReadBytes(exe + ".trial") != "started"; waited += 100)
        Sleep(100);
    // The trial marker reading "started" shows that the installed copy began its trial start. The
    // pause after it lets that copy end.
    ASSERT_EQ("started", ReadBytes(exe + ".trial"));
    Sleep(500);
    // The failing program from the "failstart" service is at the path at this point.
    EXPECT_EQ(FixtureFile("expect/failstart"), ReadBytes(exe));

    // This start finds an unconfirmed trial and rolls back. It ends with 1 as it restarts the old
    // program, and the restarted old program writes result.txt.
    testing_support::RunningProgram again(exe, "updater.publisher_key=" + PublisherKey());
    EXPECT_EQ(1, again.WaitForExit(30000));
    ASSERT_TRUE(WaitForFile(folder + "\\result.txt", 90000));
    Sleep(500);

    EXPECT_EQ(original, ReadBytes(exe));
    EXPECT_EQ(FixtureFile("expect/failstart"), ReadBytes(exe + ".rejected"));
    EXPECT_FALSE(Exists(exe + ".bak"));
    EXPECT_FALSE(Exists(exe + ".trial"));
    const std::string result = ReadBytes(folder + "\\result.txt");
    // result.txt holds "0" on its first line and then the refusal: the old program turned the same
    // offer down.
    EXPECT_EQ("0\n" + std::string(FailedBefore), result);
}

} // namespace
