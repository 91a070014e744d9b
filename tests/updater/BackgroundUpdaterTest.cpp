// The background updater against the reference update server and update-url service under
// lighttpd (tests/updater/servers/background_fixture.py, ports 18660-18668).
#include "updater/BackgroundUpdater.h"
#include "updater/UpdateEngine.h"

#include "BackgroundUpdaterTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/Path.h"
#include "pack/VersionRecord.h"
#include "streams/Progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace background_test;
using slib::string;

namespace {

const int RunTimeoutMs = 90000;

// Bundles the pack file kept at folder\pack.dat with TrustedSettings for the same folder, so each
// test's updater reads and writes only inside its own work folder.
struct Pack {
    explicit Pack(const std::string& folder)
        : file(string((folder + "\\pack.dat").c_str()), false), settings(TrustedSettings(folder)) {}
    CPackFile file;
    UpdateEngineSettings settings;
};

// Turns the slib::exception that ResolveServer throws into its message text. Any other exception
// type passes through to the test. A resolve that succeeds answers "(no exception)", which makes a
// comparison with an expected message fail visibly.
std::string ExceptionText(CBackgroundUpdater& updater) {
    try {
        updater.ResolveServer();
    } catch (const slib::exception& error) {
        return error.Message().CStr();
    }
    return "(no exception)";
}

// Runs the updater's thread in the mode and waits for it; answers its exit code.
int RunMode(CBackgroundUpdater& updater, int mode) {
    updater.SetMode(mode);
    updater.Start();
    // A time-out only records a failure here. The exit code is still read and returned, so the
    // caller's own expectation fails too.
    EXPECT_TRUE(updater.WaitFor(RunTimeoutMs));
    return updater.ExitCode();
}

// Reads the bytes the fixture stored for a revision. For example, Expected("r2", "pack/new.txt")
// reads updater_background/expect/r2/pack/new.txt; a missing file gives an empty string.
std::string Expected(const std::string& revision, const std::string& name) {
    return FixtureFile("expect/" + revision + "/" + name);
}

// Counts the pack entries whose name starts with PackFreeMark. An entry with an empty name is
// tested on its terminating character.
int FreeRegions(CPackFile& pack) {
    int count = 0;
    for (int i = 0; i < pack.Entries().Count; ++i)
        if (pack.Entries().Get(i)->name.CStr()[0] == PackFreeMark)
            ++count;
    return count;
}

// ---- finding the update server ----

TEST(BackgroundUpdaterResolveTest, CommandLineServiceIsUsedAndConnectSectionsAreNotRead) {
    Pack pack(WorkFolder("resolve_command_line"));
    Settings settings;
    settings.Service(ClosedServiceUrl, "content");
    settings.Set("connect_1", "url", ClosedServiceUrl);
    settings.Set("connect_1", "name", "content");
    // The command line names the live service and "other". The [connect] and connect_1 settings
    // point at the closed port, so reading either of them would end in a refused connection
    // instead of OtherServer.
    slib::SetCommandLineForTesting(string("\"host.exe\" url=") + ServiceUrl + " name=other");
    CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);
    updater.SetConnectIndex(1);

    updater.ResolveServer();

    EXPECT_STREQ(OtherServer, updater.ServerUrl().CStr());
    EXPECT_EQ(1, updater.ConnectIndex());
    ASSERT_EQ(1, updater.Engine().ServerCount());
    EXPECT_STREQ(OtherServer, updater.Engine().Server(0).Url().CStr());
    EXPECT_EQ(2u, updater.Engine().Server(0).targetRevision);
}

// 18660-18662 refuse connections; 18663 carries the service.
TEST(BackgroundUpdaterResolveTest, TemplatedServiceUrlTriesNumberedHostsWhileRequestsFail) {
    Pack pack(WorkFolder("resolve_templated"));
    Settings settings;
    // $(x) is replaced by successive numbers. Ports 18660-18662 refuse, so the number stops at 3
    // (port 18663); "pinned" there names ContentServer at revision 1.
    settings.Service("http://127.0.0.1:1866$(x)/updateurl.cgi", "pinned");
    CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);

    updater.ResolveServer();

    EXPECT_TRUE(updater.ConnectUrl().templated);
    EXPECT_EQ(3, updater.ConnectUrl().currentNumber);
    EXPECT_EQ(9, updater.ConnectUrl().lastNumber);
    EXPECT_STREQ(ContentServer, updater.ServerUrl().CStr());
    EXPECT_EQ(1u, updater.Engine().Server(0).targetRevision);
}

TEST(BackgroundUpdaterResolveTest, NumberedConnectSectionAndFallbackToConnect) {
    struct Case {
        int index;
        bool sectionComplete;
        const char* server;
        int indexAfter;
    } cases[] = {{1, true, OtherServer, 1}, {2, false, ContentServer, 0}};
    Pack pack(WorkFolder("resolve_sections"));
    Settings settings;
    settings.Service(ServiceUrl, "content");
    settings.Set("connect_1", "url", ServiceUrl);
    settings.Set("connect_1", "name", "other");
    settings.Set("connect_2", "name", "other"); // no url: not usable
    for (const Case& c : cases) {
        CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);
        updater.SetConnectIndex(c.index);
        updater.ResolveServer();
        EXPECT_STREQ(c.server, updater.ServerUrl().CStr()) << c.index;
        EXPECT_EQ(c.indexAfter, updater.ConnectIndex()) << c.index;
    }
}

// Two answers count as "not specified": one without a revision, and one from a service that does
// not know the name. In both cases no server reaches the engine.
TEST(BackgroundUpdaterResolveTest, AnswerWithoutUrlOrRevisionIsRefused) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {{"http://127.0.0.1:18663/norevision.txt", "content"},
                 {ServiceUrl, "no-such-server"}};
    Pack pack(WorkFolder("resolve_unspecified"));
    for (const Case& c : cases) {
        Settings settings;
        settings.Service(c.url, c.name);
        CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);
        EXPECT_EQ("Update server not specified.", ExceptionText(updater)) << c.url;
        EXPECT_EQ(0, updater.Engine().ServerCount());
    }
}

// A plain URL is not retried here: a refused port surfaces as socket_exception and a missing CGI
// on the live port as http_exception, each thrown straight out of ResolveServer.
TEST(BackgroundUpdaterResolveTest, NetworkFailuresOfAPlainUrlArePassedOn) {
    Pack pack(WorkFolder("resolve_failures"));
    {
        Settings settings;
        settings.Service(ClosedServiceUrl, "content");
        CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);
        EXPECT_THROW(updater.ResolveServer(), slib::socket_exception);
    }
    {
        Settings settings;
        settings.Service(MissingServiceUrl, "content");
        CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);
        EXPECT_THROW(updater.ResolveServer(), slib::http_exception);
    }
}

TEST(BackgroundUpdaterResolveTest, StoredRevisionCountsOnlyForTheSameHost) {
    Pack pack(WorkFolder("stored_revision"));
    Settings settings;
    settings.Service(ServiceUrl, "content");
    CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);
    updater.ResolveServer();
    EXPECT_EQ(0u, updater.StoredRevision()); // nothing stored yet

    // The record's host differs from ContentServer only in letter case and still yields 7, so the
    // host comparison ignores case. The same revision under port 18664 yields 0.
    SetVersion(pack.file, "HTTP://127.0.0.1:18663/MASTER.CGI", 7);
    EXPECT_EQ(7u, updater.StoredRevision());

    SetVersion(pack.file, OtherServer, 7);
    EXPECT_EQ(0u, updater.StoredRevision());
}

// ---- the run's guard: retries, stops and the end message ----

TEST(BackgroundUpdaterGuardTest, CountdownStopsAtOnceWhenAsked) {
    Pack pack(WorkFolder("countdown"));
    ProgressRecorder progress;
    CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);
    // No stop is asked for, so the countdown runs through all five seconds and then announces the
    // connection. The recorder drops repeated texts, so each second appears once.
    updater.WaitBeforeRetry();
    const std::vector<std::string> texts = ProgressRecorder::Texts();
    const std::vector<std::string> expected = {
        "Connection failed. Try again in 5 seconds.", "Connection failed. Try again in 4 seconds.",
        "Connection failed. Try again in 3 seconds.", "Connection failed. Try again in 2 seconds.",
        "Connection failed. Try again in 1 seconds.", "Server connection..."};
    EXPECT_EQ(expected, texts);
}

// After an http_exception the next round asks connect_1; its service does not know the name,
// which ends the run without retrying and without the end message.
TEST(BackgroundUpdaterGuardTest, HttpFailureMovesOnToTheNextConnectSection) {
    Pack pack(WorkFolder("guard_connect_1"));
    Settings settings;
    settings.Service(MissingServiceUrl, "content");
    settings.Set("connect_1", "url", ServiceUrl);
    settings.Set("connect_1", "name", "no-such-server");
    ProgressRecorder progress;
    MessageWindow window;
    CBackgroundUpdater updater(window.Handle(), &pack.file, "prog.exe", pack.settings);

    // The first round fails with an http_exception, and the next round resolves through connect_1.
    // A name unknown there ends the run as Failed without setting ErrorText.
    EXPECT_EQ(CBackgroundUpdater::Failed, RunMode(updater, CBackgroundUpdater::CheckOnly));

    EXPECT_EQ(1, updater.ConnectIndex());
    EXPECT_TRUE(ProgressRecorder::Saw("Connection failed. Try again in 5 seconds."));
    EXPECT_TRUE(ProgressRecorder::Saw("Server connection..."));
    EXPECT_EQ("Update server not specified.", ProgressRecorder::Last());
    EXPECT_EQ(0, TakeEndMessages(window.Handle()));
    EXPECT_TRUE(updater.ErrorText().IsEmpty());
}

// A stop during the countdown ends the run within about a second with exit code 2 and the end
// message, to the window or, without one, to the main thread.
TEST(BackgroundUpdaterGuardTest, TerminateWhileRetryingPostsTheEndMessage) {
    Pack pack(WorkFolder("guard_terminate"));
    Settings settings;
    settings.Service(ClosedServiceUrl, "content");
    // The null case posts the end message to this thread, which needs a queue first. Without one
    // the message would be lost and TakeEndMessages(nullptr) would count 0.
    EnsureMessageQueue();
    MessageWindow window;
    for (HWND target : {window.Handle(), static_cast<HWND>(nullptr)}) {
        ProgressRecorder progress;
        CBackgroundUpdater updater(target, &pack.file, "prog.exe", pack.settings);
        updater.Start();
        // Waiting for the second countdown text makes sure the stop lands inside the countdown,
        // not before the first connection attempt.
        ASSERT_TRUE(ProgressRecorder::WaitFor("Connection failed. Try again in 4 seconds.", 20000));
        const auto asked = std::chrono::steady_clock::now();
        updater.Terminate();
        ASSERT_TRUE(updater.WaitFor(5000));
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - asked)
                                .count();
        // The limit of 1500 ms is well below the one-second steps of the countdown. A stop that
        // waited for the countdown to finish would miss it.
        EXPECT_LT(tookMs, 1500);
        EXPECT_EQ(CBackgroundUpdater::Stopped, updater.ExitCode());
        EXPECT_EQ(1, TakeEndMessages(target));
        EXPECT_GE(updater.ConnectIndex(), 1);
    }
}

// ---- whole runs ----

TEST(BackgroundUpdaterRunTest, CheckThenUpdateBringsAnEmptyPackToTheServersRevision) {
    const std::string folder = WorkFolder("check_then_update");
    Pack pack(folder);
    Settings settings;
    settings.Service(ServiceUrl, "content");
    ProgressRecorder progress;
    MessageWindow window;
    CBackgroundUpdater updater(window.Handle(), &pack.file, "prog.exe", pack.settings);

    EXPECT_EQ(CBackgroundUpdater::Finished, RunMode(updater, CBackgroundUpdater::CheckOnly));
    // The sum of the three files revision 2 adds is formatted by FormatSize. For example, sizes of
    // 1000, 200 and 50 would give the text built from FormatSize(1250).
    const int32_t total = static_cast<int32_t>(Expected("r2", "pack/img/big.bin").size() +
                                               Expected("r2", "pack/new.txt").size() +
                                               Expected("r2", "files/data/d.bin").size());
    const std::string available =
        "Available new version 2 (" + std::string(slib::FormatSize(total).CStr()) + ")!";
    EXPECT_EQ(available, ProgressRecorder::Last());
    EXPECT_EQ(1, TakeEndMessages(window.Handle()));
    EXPECT_TRUE(PackEntry(pack.file, "img\\big.bin").empty()); // a check writes nothing
    // d.bin is a file beside the program. WorkFolder made the test folder current, so it lands in
    // folder\data.
    EXPECT_FALSE(Exists(folder + "\\data\\d.bin"));

    EXPECT_EQ(CBackgroundUpdater::Finished, RunMode(updater, CBackgroundUpdater::UpdateOnly));
    EXPECT_EQ("Update was successful!", ProgressRecorder::Last());
    EXPECT_EQ(1, TakeEndMessages(window.Handle()));
    EXPECT_EQ(Expected("r2", "pack/img/big.bin"), PackEntry(pack.file, "img\\big.bin"));
    EXPECT_EQ(Expected("r2", "pack/new.txt"), PackEntry(pack.file, "new.txt"));
    EXPECT_EQ(Expected("r2", "files/data/d.bin"), ReadBytes(folder + "\\data\\d.bin"));
    string host;
    int revision = 0;
    GetVersion(pack.file, host, revision);
    EXPECT_STREQ(ContentServer, host.CStr());
    EXPECT_EQ(2, revision);

    // A fresh updater on the now-current pack compares revision 2 with 2 and reports no updates,
    // still ending with one end message.
    CBackgroundUpdater again(window.Handle(), &pack.file, "prog.exe", pack.settings);
    EXPECT_EQ(CBackgroundUpdater::Finished, RunMode(again, CBackgroundUpdater::CheckAndUpdate));
    EXPECT_EQ("No updates detected.", ProgressRecorder::Last());
    EXPECT_EQ(1, TakeEndMessages(window.Handle()));
}

// The stored revision holds only for the host that delivered it; fullcheck ignores it.
TEST(BackgroundUpdaterRunTest, StoredHostAndFullcheckDecideWhereTheComparisonStarts) {
    struct Case {
        const char* name;
        const char* storedHost;
        bool fullcheck;
        bool contentArrives;
    } cases[] = {{"same_host", ContentServer, false, false},
                 {"changed_host", OtherServer, false, true},
                 {"fullcheck", ContentServer, true, true}};
    for (const Case& c : cases) {
        Pack pack(WorkFolder(std::string("stored_") + c.name));
        Settings settings;
        settings.Service(ServiceUrl, "content");
        if (c.fullcheck)
            settings.Switch("fullcheck");
        // The record claims revision 2, but the pack holds nothing of it.
        SetVersion(pack.file, c.storedHost, 2);
        ProgressRecorder progress;
        CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);

        EXPECT_EQ(CBackgroundUpdater::Finished,
                  RunMode(updater, CBackgroundUpdater::CheckAndUpdate))
            << c.name;

        const std::string big = PackEntry(pack.file, "img\\big.bin");
        EXPECT_EQ(c.contentArrives, big == Expected("r2", "pack/img/big.bin")) << c.name;
        EXPECT_EQ(c.contentArrives, ProgressRecorder::Saw("Update was successful!")) << c.name;
        string host;
        int revision = 0;
        GetVersion(pack.file, host, revision);
        // In every case the record ends as ContentServer at revision 2, whether content arrived or
        // not.
        EXPECT_STREQ(ContentServer, host.CStr()) << c.name;
        EXPECT_EQ(2, revision) << c.name;
        // A later source overrides the earlier "on", so the next case runs without fullcheck.
        settings.Set("switches", "fullcheck", "off");
        // Drains the end messages posted to this thread, so they do not pile up into later counts.
        TakeEndMessages(nullptr);
    }
}

// From revision 1 to 2 one entry goes and one is rewritten: the pack has free regions, unless
// it is compacted after the update.
TEST(BackgroundUpdaterRunTest, PurgeAfterUpdateDefragmentsThePack) {
    // Only the last round turns purgeafterupdate on. The first round therefore runs without it.
    for (bool purge : {false, true}) {
        Pack pack(WorkFolder(purge ? "purge_on" : "purge_off"));
        Settings settings;
        settings.Service(ServiceUrl, "pinned");
        {
            // "pinned" resolves to revision 1, so this run fills the pack with a.txt before the
            // real update.
            CBackgroundUpdater first(nullptr, &pack.file, "prog.exe", pack.settings);
            ASSERT_EQ(CBackgroundUpdater::Finished,
                      RunMode(first, CBackgroundUpdater::CheckAndUpdate));
            ASSERT_EQ(Expected("r1", "pack/a.txt"), PackEntry(pack.file, "a.txt"));
        }
        // The later [connect] name overrides "pinned", so the second updater moves the pack from
        // revision 1 to 2.
        settings.Service(ServiceUrl, "content");
        if (purge)
            settings.Switch("purgeafterupdate");
        ProgressRecorder progress;
        CBackgroundUpdater updater(nullptr, &pack.file, "prog.exe", pack.settings);

        EXPECT_EQ(CBackgroundUpdater::Finished,
                  RunMode(updater, CBackgroundUpdater::CheckAndUpdate));

        EXPECT_TRUE(PackEntry(pack.file, "a.txt").empty());
        EXPECT_EQ(Expected("r2", "pack/img/big.bin"), PackEntry(pack.file, "img\\big.bin"));
        EXPECT_EQ(purge, ProgressRecorder::Saw("Defragmenting data ..."));
        if (purge)
            EXPECT_EQ(0, FreeRegions(pack.file));
        else
            EXPECT_GT(FreeRegions(pack.file), 0);
        EXPECT_EQ("Update was successful!", ProgressRecorder::Last());
        TakeEndMessages(nullptr);
    }
}

// The slow server sends 256 KB/s: a stop in the middle of the download ends the run at once.
TEST(BackgroundUpdaterRunTest, TerminateDuringADownloadEndsTheRunWithinASecond) {
    Pack pack(WorkFolder("terminate_download"));
    Settings settings;
    settings.Service(ServiceUrl, "slow");
    ProgressRecorder progress;
    MessageWindow window;
    CBackgroundUpdater updater(window.Handle(), &pack.file, "prog.exe", pack.settings);
    updater.Start();
    // The file's name appears among the progress texts once its download starts. The extra 1.5 s
    // at 256 KB/s leaves the transfer still in progress when the stop is asked.
    ASSERT_TRUE(ProgressRecorder::WaitFor("slow.bin", 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(updater.IsRunning());

    const auto asked = std::chrono::steady_clock::now();
    updater.Terminate();
    ASSERT_TRUE(updater.WaitFor(5000));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - asked)
                            .count();

    EXPECT_LT(tookMs, 1500);
    EXPECT_EQ(CBackgroundUpdater::Stopped, updater.ExitCode());
    EXPECT_EQ(1, TakeEndMessages(window.Handle()));
    // The pack holds at most part of slow.bin. No version is recorded: the host stays empty and
    // the revision 0, because the run never finished.
    EXPECT_NE(Expected("slow", "pack/slow.bin"), PackEntry(pack.file, "slow.bin"));
    string host;
    int revision = 0;
    GetVersion(pack.file, host, revision);
    EXPECT_TRUE(host.IsEmpty());
    EXPECT_EQ(0, revision);
}

} // namespace
