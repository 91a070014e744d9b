// What the updater trusts: the publisher's signed revision manifest, program versions, and
// whole runs of the background updater against servers that deliver what the publisher did
// not sign (tests/updater/servers/background_fixture.py).
#include "updater/BackgroundUpdater.h"
#include "updater/RevisionManifest.h"
#include "updater/UpdateEngine.h"

#include "BackgroundUpdaterTestSupport.h"
#include "TestKey.h"

#include "foundation/Exception.h"
#include "pack/VersionRecord.h"

#include <gtest/gtest.h>

#include <string>

using namespace background_test;
using slib::string;

namespace {

const char* const Digest = "ab0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd";

std::string ManifestMessage(const std::string& text, const std::string& signature,
                            const CPublisherKey& key) {
    try {
        CRevisionManifest manifest(Bytes(text), Bytes(signature), key);
    } catch (const slib::exception& error) {
        return error.Message().CStr();
    }
    return "(read)";
}

TEST(RevisionManifestTest, ListsWhatThePublisherSigned) {
    TestKey publisher;
    const std::string text =
        std::string("manifest=1\nrevision=7\nprogram_version=2.1\n") + "resource=0:6002:" + Digest +
        ":launcher.exe\n" + "resource=1:12:" + Digest + ":img\\a b.swf\n" +
        "resource=2:3:" + Digest + ":plugins\\x.dll\n" + "removed=1:old.txt\nfuture_item=ignored\n";
    CRevisionManifest manifest(Bytes(text), Bytes(publisher.Sign(text)),
                               CPublisherKey(publisher.RawPublicBase64().c_str()));

    EXPECT_EQ(7u, manifest.Revision());
    EXPECT_EQ("2.1.0.0", std::string(manifest.ListedProgramVersion().Text().CStr()));
    ASSERT_NE(nullptr, manifest.Find(1, "img\\a b.swf"));
    EXPECT_EQ(12u, manifest.Find(1, "img\\a b.swf")->size);
    EXPECT_STREQ(Digest, manifest.Find(2, "plugins\\x.dll")->sha256.CStr());
    EXPECT_EQ(nullptr, manifest.Find(2, "img\\a b.swf")) << "the type belongs to the name";
    EXPECT_EQ(nullptr, manifest.Find(2, "PLUGINS\\X.DLL"));
    ASSERT_NE(nullptr, manifest.Program());
    EXPECT_EQ(6002u, manifest.Program()->size);
    EXPECT_TRUE(manifest.IsRemoved(1, "old.txt"));
    EXPECT_FALSE(manifest.IsRemoved(2, "old.txt"));
    EXPECT_EQ(6017u, manifest.TotalSize());
}

TEST(RevisionManifestTest, RefusesWhatThePublisherDidNotSignOrCannotBeRead) {
    TestKey publisher;
    TestKey stranger;
    const CPublisherKey key(publisher.RawPublicBase64().c_str());
    const std::string good = std::string("manifest=1\nrevision=3\nresource=1:5:") + Digest + ":a\n";
    const char* const NotSigned =
        "The update server's manifest is not signed with the publisher key; the update was "
        "refused.";
    const char* const Unreadable = "The update server's signed manifest cannot be read.";
    struct Case {
        const char* title;
        std::string text;
        std::string signature;
        const char* message;
    } cases[] = {
        {"sound", good, publisher.Sign(good), "(read)"},
        {"changed after signing", good + "resource=2:5:" + Digest + ":CRYPT32.dll\n",
         publisher.Sign(good), NotSigned},
        {"signed by another key", good, stranger.Sign(good), NotSigned},
        {"no signature", good, "", NotSigned},
        {"not a manifest", "revision=3\n", publisher.Sign("revision=3\n"), Unreadable},
        {"no revision", "manifest=1\n", publisher.Sign("manifest=1\n"), Unreadable},
        {"short digest", "manifest=1\nrevision=1\nresource=1:5:abc:a\n",
         publisher.Sign("manifest=1\nrevision=1\nresource=1:5:abc:a\n"), Unreadable},
        {"size not a number",
         "manifest=1\nrevision=1\nresource=1:5x:" + std::string(Digest) + ":a\n",
         publisher.Sign("manifest=1\nrevision=1\nresource=1:5x:" + std::string(Digest) + ":a\n"),
         Unreadable},
        {"name twice", good + "resource=1:6:" + Digest + ":a\n",
         publisher.Sign(good + "resource=1:6:" + Digest + ":a\n"), Unreadable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, ManifestMessage(c.text, c.signature, key)) << c.title;
}

TEST(ProgramVersionTest, ComparesNumberByNumber) {
    struct Case {
        const char* newer;
        const char* older;
        bool isNewer;
    } cases[] = {{"1.0.0.1", "1.0.0.0", true},  {"1.10", "1.9.9.9", true},
                 {"2", "1.99", true},           {"1.0", "1.0.0.0", false},
                 {"0.9.0.0", "1.0.0.0", false}, {"1.0.0.0", "x", false},
                 {"1.2.3.4.5", "1.0", false},   {"1..2", "1.0", false},
                 {"1.2.", "1.0", false},        {"9999999999", "1", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.isNewer,
                  ProgramVersion::Parse(c.newer).IsNewerThan(ProgramVersion::Parse(c.older)))
            << c.newer << " over " << c.older;
    }
    EXPECT_TRUE(RunningProgramVersion().IsValid());
}

// ---- whole runs ----

struct UpdaterRun {
    explicit UpdaterRun(const std::string& name, const std::string& key = PublisherKey())
        : folder(WorkFolder(name)), pack(string((folder + "\\pack.dat").c_str()), false),
          settings(TrustedSettings(folder, key)) {}

    int Start(int mode = CBackgroundUpdater::CheckAndUpdate) {
        CBackgroundUpdater updater(nullptr, &pack, "prog.exe", settings);
        updater.SetMode(mode);
        updater.Start();
        EXPECT_TRUE(updater.WaitFor(90000));
        TakeEndMessages(nullptr);
        return updater.ExitCode();
    }
    int StoredRevision() {
        string host;
        int revision = 0;
        GetVersion(pack, host, revision);
        return revision;
    }

    std::string folder;
    CPackFile pack;
    UpdateEngineSettings settings;
    Settings config;
    ProgressRecorder progress;
};

std::string Expected(const std::string& revision, const std::string& name) {
    return FixtureFile("expect/" + revision + "/" + name);
}

// The server's list adds a library, an ini file beside the program and an ini entry of the
// pack that its signed manifest does not hold: they are not written, the rest of the
// revision is.
TEST(UpdateTrustRunTest, ResourcesOutsideTheSignedManifestAreNotWritten) {
    UpdaterRun run("trust_planted");
    run.config.Service(ServiceUrl, "planted");

    EXPECT_EQ(CBackgroundUpdater::Finished, run.Start());

    EXPECT_EQ("Update was successful!", ProgressRecorder::Last());
    EXPECT_EQ(Expected("r1", "pack/a.txt"), PackEntry(run.pack, "a.txt"));
    EXPECT_EQ(Expected("r1", "files/data/d.bin"), ReadBytes(run.folder + "\\data\\d.bin"));
    EXPECT_FALSE(Exists(run.folder + "\\CRYPT32.dll"));
    EXPECT_FALSE(Exists(run.folder + "\\launcher.ini"));
    EXPECT_TRUE(PackEntry(run.pack, "pack.ini").empty());
    for (const char* name : {"CRYPT32.dll", "launcher.ini", "pack.ini"}) {
        EXPECT_TRUE(
            LogHas(std::string("[updater] refused '") + name + "': not in the signed manifest"))
            << name;
    }
    EXPECT_EQ(1, run.StoredRevision());
}

// The bytes of a.txt changed on the server after the revision was signed: a.txt is refused,
// not written, and the revision is not recorded as reached.
TEST(UpdateTrustRunTest, ResourceThatDoesNotMatchTheManifestIsRefusedAndNotWritten) {
    UpdaterRun run("trust_changed");
    run.config.Service(ServiceUrl, "changed");

    EXPECT_EQ(CBackgroundUpdater::Failed, run.Start());

    EXPECT_EQ("The update server sent 'a.txt', which does not match the signed manifest; the "
              "update was refused.",
              ProgressRecorder::Last());
    EXPECT_TRUE(PackEntry(run.pack, "a.txt").empty());
    EXPECT_EQ(0, run.StoredRevision());
}

// A server of the protocol without manifests is refused, unless the operator let unsigned
// servers through; then the update works as it did, with a warning in the log.
TEST(UpdateTrustRunTest, ServerWithoutManifestsIsRefusedUnlessAllowed) {
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        UpdaterRun run(allowed ? "trust_unsigned_allowed" : "trust_unsigned_refused");
        run.config.Service(ServiceUrl, "nomanifest");
        run.settings.trust.allowUnsigned = allowed;

        EXPECT_EQ(allowed ? CBackgroundUpdater::Finished : CBackgroundUpdater::Failed, run.Start());

        EXPECT_EQ(allowed ? "Update was successful!"
                          : "The update server does not sign its revisions; the update was "
                            "refused.",
                  ProgressRecorder::Last());
        EXPECT_EQ(allowed,
                  PackEntry(run.pack, "img\\big.bin") == Expected("r2", "pack/img/big.bin"));
        EXPECT_EQ(allowed ? 2 : 0, run.StoredRevision());
        EXPECT_EQ(allowed, LogHas("warning: the update server has no signed manifests"));
    }
}

// The settings that decide about trust come from the command line and the built-in
// SETUP.INI only; the same keys in settings the update server could write count for nothing.
TEST(UpdateTrustRunTest, TrustSettingsComeOnlyFromTheCommandLineAndTheBuiltInSettings) {
    Settings settings;
    settings.Set("updater", "allow_unsigned", "1");
    settings.Set("updater", "publisher_key", OtherKey());
    slib::SetCommandLineForTesting("\"test_updater.exe\"");
    UpdateTrust trust = ConfiguredUpdateTrust();
    EXPECT_FALSE(trust.allowUnsigned);
    EXPECT_FALSE(trust.publisherKey.IsValid());

    slib::SetCommandLineForTesting(
        ("\"test_updater.exe\" updater.allow_unsigned=1 updater.publisher_key=" + PublisherKey())
            .c_str());
    trust = ConfiguredUpdateTrust();
    EXPECT_TRUE(trust.allowUnsigned);
    EXPECT_TRUE(trust.publisherKey.IsValid());
}

// Revision 2 is recorded, the service then offers revision 1 of the same server: the older
// revision is refused, nothing of it is written.
TEST(UpdateTrustRunTest, RevisionOlderThanTheLocalOneIsRefused) {
    UpdaterRun run("trust_older");
    run.config.Service(ServiceUrl, "content");
    ASSERT_EQ(CBackgroundUpdater::Finished, run.Start());
    ASSERT_EQ(2, run.StoredRevision());

    run.config.Service(ServiceUrl, "pinned");
    EXPECT_EQ(CBackgroundUpdater::Failed, run.Start());

    EXPECT_EQ("The update server offers revision 1, older than revision 2 installed here; the "
              "update was refused.",
              ProgressRecorder::Last());
    EXPECT_EQ(2, run.StoredRevision());
    EXPECT_TRUE(PackEntry(run.pack, "a.txt").empty()) << "revision 1's entry is not brought back";
}

// Manifests signed by the publisher do not verify with another key: nothing is written.
TEST(UpdateTrustRunTest, ManifestOfAnotherKeyIsRefused) {
    UpdaterRun run("trust_other_key", OtherKey());
    run.config.Service(ServiceUrl, "content");

    EXPECT_EQ(CBackgroundUpdater::Failed, run.Start());

    EXPECT_EQ("The update server's manifest is not signed with the publisher key; the update was "
              "refused.",
              ProgressRecorder::Last());
    EXPECT_TRUE(PackEntry(run.pack, "img\\big.bin").empty());
}

// The whole chain over TLS: the update-url service and the update server behind a
// certificate of the test's own CA, which [http] ca_file names.
TEST(UpdateTrustRunTest, UpdateOverHttps) {
    UpdaterRun run("trust_https");
    run.config.Service("https://127.0.0.1:18674/updateurl.cgi", "global");
    run.config.Set("http", "ca_file",
                   "Z:" + std::string(LAUNCHER_BINARY_DIR) + "/updater_background/tls/ca.pem");

    EXPECT_EQ(CBackgroundUpdater::Finished, run.Start());

    EXPECT_EQ("Update was successful!", ProgressRecorder::Last());
    EXPECT_EQ(Expected("r2", "pack/img/big.bin"), PackEntry(run.pack, "img\\big.bin"));
    EXPECT_EQ(Expected("r2", "files/data/d.bin"), ReadBytes(run.folder + "\\data\\d.bin"));
    string host;
    int revision = 0;
    GetVersion(run.pack, host, revision);
    EXPECT_STREQ("https://127.0.0.1:18674/master.cgi", host.CStr());
    EXPECT_EQ(2, revision);
}

} // namespace
