// The updater against a server that misbehaves on purpose (tests/updater/servers/
// hostile_fixture.py, ports 18680-18684): answers that inflate without end, a package announced
// as 2 GB, a download that drops before its first byte, names of devices.
#include "updater/BackgroundUpdater.h"
#include "updater/PackageDownload.h"
#include "updater/UpdateEngine.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/MemIniFile.h"
#include "pack/PackFile.h"
#include "pack/PackFileAdapter.h"
#include "streams/MemoryStream.h"
#include "support/ProgramRunner.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <psapi.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using slib::string;

namespace {

const size_t MiB = 1048576;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FixtureFile(const std::string& relative) {
    return ReadFile(testing_support::BuildPath("updater_hostile/" + relative));
}

std::string Url(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/master.cgi";
}

// The lines of the fixture's request log for the port, from those logged after `from` on.
std::vector<std::string> Requests(int port, size_t from) {
    std::istringstream lines(FixtureFile("requests.log"));
    std::vector<std::string> found;
    size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        if (index >= from && line.find("\"port\": " + std::to_string(port)) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

size_t RequestCount() {
    std::istringstream lines(FixtureFile("requests.log"));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        ++count;
    return count;
}

PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

// Adds one setting at the end of the chain for as long as it lives.
void Set(const char* section, const char* key, const char* value) {
    slib::CMemIniFile* ini = new slib::CMemIniFile();
    ini->SetValue(section, key, value);
    slib::AddConfigSource(ini, false);
}

std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const slib::exception& error) {
        return error.Message().CStr();
    }
    return "(no exception)";
}

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        CreateDirectoryA(testing_support::BuildPath("hostile_runs").c_str(), nullptr);
        root = testing_support::BuildPath(std::string("hostile_runs\\") + info->name());
        testing_support::RemoveTree(root);
        CreateDirectoryA(root.c_str(), nullptr);
        SetCurrentDirectoryA(root.c_str());
        pack.reset(new CPackFile(string((root + "\\pack.dat").c_str()), false));
        adapter.reset(new CPackFileAdapter(string((root + "\\launcher.exe").c_str()), pack.get()));
        std::string key = FixtureFile("keys/publisher.b64");
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
            key.pop_back();
        settings.trust.publisherKey = CPublisherKey(key.c_str());
        settings.trust.runningVersion = ProgramVersion::Parse("1.0");
        settings.selfName = "launcher.exe";
        settings.workFolder = (root + "\\work\\").c_str();
        settings.retryPauseMs = 50;
        slib::SetCommandLineForTesting("test.exe /skipselfupdate");
    }

    CUpdateEngine& MakeEngine(int port) {
        engine.reset(new CUpdateEngine(adapter.get(), settings));
        engine->AddServer(Url(port).c_str(), 0);
        return *engine;
    }

    std::string Entry(const char* name) {
        slib::CMemoryStream content;
        pack->Read(name, content);
        return std::string(content.Memory() ? content.Memory() : "", content.size());
    }

    std::string root;
    std::unique_ptr<CPackFile> pack;
    std::unique_ptr<CPackFileAdapter> adapter;
    UpdateEngineSettings settings;
    std::unique_ptr<CUpdateEngine> engine;
};

// Every answer of the server inflates to hundreds of MB. Asked without deflate (the client
// does not offer it on the local network), a deflated answer is refused as it arrives; asked
// with it, the answer is cut off at the limit. The process grows by a few MB at most.
TEST_F(HostileServerTest, AnswersThatInflateWithoutEndAreBounded) {
    struct Case {
        const char* title;
        const char* compress;
        bool skipSelf;
        const char* message;
    } cases[] = {
        {"list, not asked", "auto", false,
         "The update server sent a compressed answer that was not asked for."},
        {"list, asked", "always", false, "The update server's answer is too large."},
        {"diff, asked", "always", true, "The update server's answer is too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Set("http", "compress", c.compress);
        slib::SetCommandLineForTesting(c.skipSelf ? "test.exe /skipselfupdate" : "test.exe");
        const PROCESS_MEMORY_COUNTERS before = MemoryCounters();
        CUpdateEngine& engine = MakeEngine(18680);
        EXPECT_EQ(c.message, MessageOf([&] { engine.Check(); }));
        const PROCESS_MEMORY_COUNTERS after = MemoryCounters();
        EXPECT_LT(after.PeakWorkingSetSize - before.WorkingSetSize, 32 * MiB);
    }
}

TEST_F(HostileServerTest, UpdateUrlAnswerOfEmptyLinesIsBounded) {
    Set("connect", "url", "http://127.0.0.1:18680/updateurl.cgi");
    Set("connect", "name", "global");
    for (const char* compress : {"auto", "always"}) {
        SCOPED_TRACE(compress);
        Set("http", "compress", compress);
        const PROCESS_MEMORY_COUNTERS before = MemoryCounters();
        CBackgroundUpdater updater(nullptr, pack.get(), "launcher.exe", settings);
        const std::string message = MessageOf([&] { updater.ResolveServer(); });
        const PROCESS_MEMORY_COUNTERS after = MemoryCounters();
        EXPECT_EQ(std::string(compress) == "auto"
                      ? "The update server sent a compressed answer that was not asked for."
                      : "The update server's answer is too large.",
                  message);
        EXPECT_EQ(0, updater.Engine().ServerCount());
        EXPECT_LT(after.PeakWorkingSetSize - before.WorkingSetSize, 32 * MiB);
    }
}

// The package is announced as 2 GB. With a signed manifest of a few bytes of content the
// check refuses it before anything is fetched; an unsigned server is let through (as the
// operator allowed), but the file only ever holds what arrived, and the download that keeps
// dropping ends after its rounds.
TEST_F(HostileServerTest, PackageAnnouncedAsTwoGigabytesIsNotReservedOrFollowed) {
    {
        CUpdateEngine& engine = MakeEngine(18681);
        EXPECT_EQ("The update package is larger than the update allows; the update was refused.",
                  MessageOf([&] { engine.Check(); }));
        EXPECT_FALSE(Exists(engine.PackagePath().CStr()));
    }
    settings.trust.allowUnsigned = true;
    CUpdateEngine& engine = MakeEngine(18682);
    const size_t logged = RequestCount();
    ASSERT_TRUE(engine.Check());
    EXPECT_EQ(2147480000u, engine.PackageSize());
    EXPECT_EQ("The update package could not be downloaded: the connection broke too often.",
              MessageOf([&] { engine.Run(); }));
    const std::string file = ReadFile(engine.PackagePath().CStr());
    EXPECT_LE(file.size(), 65536u + 4);
    int gets = 0;
    for (const std::string& line : Requests(18682, logged))
        gets += line.find("\"GET\", \"path\": \"/packages/") != std::string::npos;
    EXPECT_EQ(CPackageDownload::MaxDroppedRounds, gets);
    EXPECT_NE(std::string::npos,
              testing_support::MemoryLogText().find("no signed manifests; revision"));
}

// The first GET of the package brings its head and then drops: the next one asks for the
// whole package again (no byte range of an empty file) and the update goes through. The
// package is named like a file of the temporary folder; that file is not touched, because the
// download goes to the program's own folder under a name of its own.
TEST_F(HostileServerTest, DownloadThatDropsBeforeItsFirstByteStartsAgainCleanly) {
    char temporary[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temporary);
    const std::string victim = std::string(temporary) + "victim.txt";
    WriteFile(victim, "keep me");
    CUpdateEngine& engine = MakeEngine(18683);
    const size_t logged = RequestCount();

    ASSERT_NO_THROW(engine.Run());

    EXPECT_EQ(1u, engine.LocalRevision());
    std::string first;
    for (int i = 0; i < 40; ++i)
        first += "the first entry\n";
    EXPECT_EQ(first, Entry("first.txt"));
    EXPECT_EQ(12800u, ReadFile(root + "\\second.dat").size());
    EXPECT_EQ("keep me", ReadFile(victim));
    std::vector<std::string> gets;
    for (const std::string& line : Requests(18683, logged)) {
        if (line.find("\"GET\", \"path\": \"/packages/victim.txt\"") != std::string::npos)
            gets.push_back(line);
    }
    ASSERT_EQ(2u, gets.size());
    for (const std::string& get : gets)
        EXPECT_NE(std::string::npos, get.find("\"range\": \"\"")) << get;
    EXPECT_FALSE(Exists(engine.PackagePath().CStr())) << "an applied package is deleted";
    DeleteFileA(victim.c_str());
}

// Files named like devices, or with a trailing dot or space, are neither asked for nor
// written; the plain name beside them is.
TEST_F(HostileServerTest, DeviceNamesAndTrailingDotsOrSpacesAreRefused) {
    settings.trust.allowUnsigned = true;
    CUpdateEngine& engine = MakeEngine(18684);
    const size_t logged = RequestCount();

    ASSERT_NO_THROW(engine.Run());

    EXPECT_EQ("written as good.txt\n", ReadFile(root + "\\good.txt"));
    std::vector<std::string> checkouts;
    for (const std::string& line : Requests(18684, logged)) {
        if (line.find("\"names\"") != std::string::npos)
            checkouts.push_back(line);
    }
    ASSERT_EQ(1u, checkouts.size());
    EXPECT_NE(std::string::npos, checkouts[0].find("\"names\": [\"good.txt\"]")) << checkouts[0];
    for (const char* name :
         {"CON", "nul.txt", "COM1.log", "lpt9", "sub\\aux.dat", "name.", "name "}) {
        EXPECT_NE(std::string::npos, testing_support::MemoryLogText().find(
                                         std::string("[updater] refused '") + name + "'"))
            << name;
    }
    EXPECT_FALSE(Exists(root + "\\sub"));
}

} // namespace
