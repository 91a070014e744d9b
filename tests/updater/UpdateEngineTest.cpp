// The update engine end to end against the reference update server under lighttpd, started
// by tests/updater/servers/engine_fixture.py (ports 18620-18636; the fixture's header says
// which server holds what). Every test works in its own folder with its own pack.
#include "updater/UpdateEngine.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "net/HttpClient.h"
#include "pack/PackFile.h"
#include "pack/PackFileAdapter.h"
#include "streams/DeflateStream.h"
#include "streams/MemoryStream.h"
#include "streams/Progress.h"
#include "streams/Stream.h"
#include "support/ProgramRunner.h"
#include "updater/ProcessControl.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

using slib::string;

namespace {

// The chunk size the comparisons and checkouts work in, 1048576 bytes.
const int32_t MiB = 1048576;

// Reads a file from the fixture's build folder under updater_engine. A file that does not exist
// gives an empty string, which Install uses to skip entries a revision did not publish.
std::string HostFile(const std::string& relative) {
    std::ifstream in("Z:" LAUNCHER_BINARY_DIR "/updater_engine/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The content of revision `revision` of a fixture server, as published.
std::string Published(const std::string& server, int revision, const std::string& file) {
    // For example, Published("content", 2, "pack/new.txt") reads
    // "content-content/r2/pack/new.txt".
    return HostFile(server + "-content/r" + std::to_string(revision) + "/" + file);
}

std::vector<std::string> LogLines(const std::string& server, const char* log) {
    std::istringstream lines(HostFile(server + "/log/" + log));
    std::vector<std::string> result;
    for (std::string line; std::getline(lines, line);)
        result.push_back(line);
    return result;
}

std::string Url(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/master.cgi";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The engine's settings for a test: the key the fixture signs with, the program
// "launcher.exe" as revision 1 published it (version 1.0.0.1), a work folder of the test's own.
UpdateEngineSettings EngineSettings(const std::string& root) {
    UpdateEngineSettings settings;
    std::string key = HostFile("keys/publisher.b64");
    // Strips the line endings after the key so that the key text parses.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    settings.trust.publisherKey = CPublisherKey(key.c_str());
    settings.trust.runningVersion = ProgramVersion::Parse("1.0.0.1");
    settings.selfName = "launcher.exe";
    // The work folder path ends in a backslash.
    settings.workFolder = (root + "\\work\\").c_str();
    return settings;
}

// Takes the new program instead of replacing the test program.
class RecordingSelfUpdate : public ISelfUpdate {
public:
    // Reads the source in 64 KiB blocks until ReadBuffer returns 0. bytes holds only the last
    // call's program, and calls counts the calls.
    void UpdateSelf(slib::CStream* source) override {
        ++calls;
        bytes.clear();
        char block[65536];
        for (int32_t got; (got = source->ReadBuffer(block, sizeof(block))) > 0;)
            bytes.append(block, got);
    }
    int calls = 0;
    std::string bytes;
};

class RecordingProcessControl : public IProcessControl {
public:
    void StartAgain(const string& extra) override { started.push_back(extra.CStr()); }
    void EndProcess(int exitCode) override { ended.push_back(exitCode); }
    std::vector<std::string> started;
    std::vector<int> ended;
};

// A stream handed out for writing that notes where it was written.
class WatchedStream : public slib::CStream {
public:
    // Does not own the inner stream. Before each write it records the pair (position, count) and
    // then forwards the write; every other call goes straight through.
    WatchedStream(slib::CStream* inner, std::vector<std::pair<int32_t, int32_t>>& writes)
        : inner(inner), writes(writes) {}
    int32_t WriteBuffer(const void* bytes, int32_t count) override {
        writes.emplace_back(inner->position(), count);
        return inner->WriteBuffer(bytes, count);
    }
    int32_t ReadBuffer(void* bytes, int32_t count) override {
        return inner->ReadBuffer(bytes, count);
    }
    int32_t position() override { return inner->position(); }
    int32_t size() override { return inner->size(); }
    void set_position(int32_t value) override { inner->set_position(value); }
    void set_size(int32_t value) override { inner->set_size(value); }
    int32_t seek(int32_t offset, int origin) override { return inner->seek(offset, origin); }
    void Flush() override { inner->Flush(); }

    slib::CStream* inner;
    std::vector<std::pair<int32_t, int32_t>>& writes;
};

// The adapter, with the writes into streams opened for writing recorded per resource name.
class WatchingManager : public IResourceManager {
public:
    explicit WatchingManager(CPackFileAdapter& adapter) : adapter(adapter) {}
    void List(slib::CPointerList<slib::st_resource_info>& list) override { adapter.List(list); }
    void Read(const slib::st_resource_info& r, slib::CStream* d) override { adapter.Read(r, d); }
    void Write(const slib::st_resource_info& r, slib::CStream* s) override { adapter.Write(r, s); }
    bool Exists(const slib::st_resource_info& r) override { return adapter.Exists(r); }
    void Open(const slib::st_resource_info& r, slib::CStream** s, uint16_t mode) override {
        adapter.Open(r, s, mode);
        // Streams opened in any mode but 1 are wrapped, and their writes are recorded under the
        // resource's name. writes[r.name] creates that name's list on first use.
        if (mode != 1)
            *s = new WatchedStream(*s, writes[r.name]);
    }
    void Close(slib::CStream* s) override {
        // The adapter gets back the stream it handed out, and only the wrapper is deleted here.
        // Streams that were not wrapped pass straight to the adapter.
        WatchedStream* watched = dynamic_cast<WatchedStream*>(s);
        if (watched == nullptr)
            return adapter.Close(s);
        adapter.Close(watched->inner);
        delete watched;
    }
    void Delete(const slib::st_resource_info& r) override { adapter.Delete(r); }
    void Commit() override { adapter.Commit(); }
    bool IsSelf(const slib::st_resource_info& r) override { return adapter.IsSelf(r); }
    void Read(const slib::st_resource_info& r, slib::CStream& d) override { adapter.Read(r, d); }
    void Write(const slib::st_resource_info& r, slib::CStream& s) override { adapter.Write(r, s); }

    CPackFileAdapter& adapter;
    std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> writes;
};

// Arms a cutting proxy of the fixture through its control port.
void ArmProxy(int controlPort, const std::string& command) {
    // Opens one TCP connection to the control port on loopback, sends one command line and expects
    // exactly "ok\n" back. The reply buffer is zero-filled and takes at most 7 bytes, so it stays
    // terminated.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(controlPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    const std::string line = command + "\n";
    send(s, line.data(), static_cast<int>(line.size()), 0);
    char answer[8] = {};
    recv(s, answer, sizeof(answer) - 1, 0);
    closesocket(s);
    ASSERT_EQ(std::string("ok\n"), answer);
}

// Runs the engine; a failure is reported with its message (the program's exceptions are not
// std::exception, so the test framework could not show it).
void RunReporting(CUpdateEngine& engine) {
    try {
        engine.Run();
    } catch (const slib::exception& failure) {
        ADD_FAILURE() << "Run failed: " << failure.Message().CStr();
    }
}

// Leaves a line in the access log of the server on `port`: a request for a file that does
// not exist, named by the tag.
void MarkAccessLog(int port, const std::string& tag) {
    // The server answers 404, but the request still leaves a line naming "/mark-<tag>" in the
    // access log, which AccessLines uses to bracket the requests of one run.
    CHttpClient client(("http://127.0.0.1:" + std::to_string(port) + "/mark-" + tag).c_str());
    try {
        client.Get();
    } catch (const slib::exception&) {
        // 404 is the expected answer
    }
}

// The requests for `path` that lighttpd logged between the two marks. lighttpd writes some
// lines late, so the second mark is waited for.
std::vector<std::string> AccessLines(const std::string& server, const std::string& before,
                                     const std::string& after, const std::string& path) {
    // Makes up to 200 attempts, 100 ms apart (about 20 s). Each attempt rereads the whole log,
    // collects the matching GET lines after the first mark, and returns as soon as the second mark
    // is found.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::vector<std::string> lines = LogLines(server, "access.log");
        std::vector<std::string> found;
        bool inside = false;
        for (const std::string& line : lines) {
            // The closing quote after the tag makes a tag that is the start of a longer one, such
            // as "before-1-2-5" within "before-1-2-50", fail to match.
            if (line.find("/mark-" + before + "\"") != std::string::npos)
                inside = true;
            else if (line.find("/mark-" + after + "\"") != std::string::npos)
                return found;
            else if (inside && line.find("\"GET " + path + "\"") != std::string::npos)
                found.push_back(line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the access log of " << server << " lacks the mark " << after;
    return std::vector<std::string>();
}

class UpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the suite and the test, with any '/' replaced so that the name
        // stays a single folder.
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/')
                c = '_';
        }
        CreateDirectoryA(testing_support::BuildPath("engine_runs").c_str(), nullptr);
        root = testing_support::BuildPath("engine_runs\\" + name);
        // Clears whatever an earlier run of the same test left there.
        testing_support::RemoveTree(root);
        CreateDirectoryA(root.c_str(), nullptr);
        app = root + "\\app";
        CreateDirectoryA(app.c_str(), nullptr);
        char previousFolder[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, previousFolder);
        previous = previousFolder;
        // The test works with the app folder as its current directory; TearDown puts the previous
        // one back.
        SetCurrentDirectoryA(app.c_str());
        // SetProcessControl returns the control in use before, and TearDown restores it. The
        // command line is saved because tests replace it.
        previousControl = SetProcessControl(&control);
        commandLine = slib::CommandLine();
        ReopenPack();
        settings = EngineSettings(root);
    }

    void TearDown() override {
        // The engine goes first, then the adapter, then the pack, because each uses the next one.
        engine.reset();
        adapter.reset();
        pack.reset();
        slib::SetCommandLineForTesting(commandLine);
        SetProcessControl(previousControl);
        SetCurrentDirectoryA(previous.c_str());
    }

    // The resource manager over the pack, with the program "launcher.exe" of the app folder.
    void MakeAdapter() {
        // The adapter gets the recording self-update, so a new program is captured instead of
        // replacing the test binary.
        adapter.reset(
            new CPackFileAdapter(string((app + "\\launcher.exe").c_str()), pack.get(), &self));
    }

    // The engine over the adapter (a new one) or over the given manager (which wraps the
    // current adapter), with `settings`.
    CUpdateEngine& MakeEngine(const std::string& url, uint32_t target, uint32_t local = 0,
                              IResourceManager* manager = nullptr) {
        // The old engine is released before a new adapter replaces the one it uses.
        engine.reset();
        if (manager == nullptr)
            MakeAdapter();
        engine.reset(new CUpdateEngine(manager ? manager : adapter.get(), settings));
        // The server is given the target revision, and the engine starts from the local revision
        // (0 unless stated).
        engine->AddServer(url.c_str(), target);
        engine->SetLocalRevision(local);
        return *engine;
    }

    // Puts revision `revision` of a server's content in place, as an earlier update left it.
    void Install(const std::string& server, int revision, bool withOld = true) {
        const char* entries[] = {"img/big.bin", "movie.swf", "old.txt", "new.txt"};
        for (const char* entry : entries) {
            std::string content = Published(server, revision, std::string("pack/") + entry);
            // Skips entries that this revision did not publish, and skips old.txt when withOld is
            // false.
            if (content.empty() || (!withOld && std::string(entry) == "old.txt"))
                continue;
            std::string name = entry;
            // Names in the pack use backslashes where the published paths use slashes.
            for (char& c : name) {
                if (c == '/')
                    c = '\\';
            }
            PutEntry(name, content);
        }
        // Saves the pack's table so that the engine sees these entries as installed.
        pack->SaveFat();
    }

    // Two objects over one pack file must never be open at once.
    void ReopenPack(bool readOnly = false) {
        // The old object is closed before the new one opens the same file.
        pack.reset();
        pack.reset(new CPackFile(string((app + "\\pack.dat").c_str()), readOnly));
    }

    void PutEntry(const std::string& name, const std::string& content) {
        slib::CMemoryStream source;
        slib::Write(source, content.data(), static_cast<int32_t>(content.size()));
        source.set_position(0);
        pack->Write(string(name.c_str()), &source);
    }

    std::string Entry(const char* name) {
        slib::CMemoryStream content;
        pack->Read(name, content);
        // An empty or missing entry may leave Memory() null; it is then read as "", which is what
        // the tests expect of an absent entry.
        return std::string(content.Memory() ? static_cast<const char*>(content.Memory()) : "",
                           content.size());
    }

    std::string root, app, previous;
    string commandLine;
    RecordingSelfUpdate self;
    RecordingProcessControl control;
    IProcessControl* previousControl = nullptr;
    std::unique_ptr<CPackFile> pack;
    std::unique_ptr<CPackFileAdapter> adapter;
    std::unique_ptr<CUpdateEngine> engine;
    UpdateEngineSettings settings;
};

TEST_F(UpdateEngineTest, EmptyPackReachesTheServersRevision) {
    // The program is the one revision 2 published, so it counts as up to date and the self-update
    // is never called.
    WriteFile(app + "\\launcher.exe", Published("content", 2, "program/launcher.exe"));
    CUpdateEngine& engine = MakeEngine(Url(18620), 0);

    ASSERT_TRUE(engine.Check());
    RunReporting(engine);

    EXPECT_EQ(3, engine.State());
    EXPECT_EQ(2u, engine.LocalRevision());
    EXPECT_FALSE(engine.HasWork());
    EXPECT_TRUE(Entry("img\\big.bin") == Published("content", 2, "pack/img/big.bin"));
    EXPECT_TRUE(Entry("movie.swf") == Published("content", 2, "pack/movie.swf"));
    EXPECT_EQ(Published("content", 2, "pack/new.txt"), Entry("new.txt"));
    EXPECT_EQ("", Entry("old.txt"));
    // Files published under "files/" are written into the app folder rather than into the pack.
    EXPECT_EQ(Published("content", 2, "files/plugins/game.dll"),
              ReadFile(app + "\\plugins\\game.dll"));
    EXPECT_EQ(0, self.calls) << "the program was up to date";
    EXPECT_TRUE(control.started.empty());
    EXPECT_TRUE(control.ended.empty());

    // The pack's table was saved: a fresh object over the file sees the entries.
    this->engine.reset();
    adapter.reset();
    ReopenPack(true);
    EXPECT_EQ(Published("content", 2, "pack/new.txt"), Entry("new.txt"));
}

TEST_F(UpdateEngineTest, RemovedResourceIsDeletedOnlyWhenPresent) {
    WriteFile(app + "\\launcher.exe", Published("content", 2, "program/launcher.exe"));
    struct Case {
        bool present;
        int deletions;
    } cases[] = {{true, 1}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present ? "old.txt present" : "old.txt absent");
        ReopenPack();
        // Each round reinstalls revision 1 with or without old.txt, then updates from revision 1
        // to 2.
        pack->Delete("old.txt");
        Install("content", 1, c.present);
        CUpdateEngine& engine = MakeEngine(Url(18620), 2, 1);
        RunReporting(engine);
        // A removal is planned and carried out only when the resource is really there: 1 deletion
        // in the first row and 0 in the second.
        EXPECT_EQ(c.deletions, engine.PlannedDeletions());
        EXPECT_EQ(c.deletions, engine.DeletionsDone());
        EXPECT_EQ("", Entry("old.txt"));
        EXPECT_EQ(Published("content", 2, "pack/new.txt"), Entry("new.txt"));
        EXPECT_EQ(2u, engine.LocalRevision());
    }
}

// A changed program is updated alone, unless self-updating is switched off.
TEST_F(UpdateEngineTest, ChangedProgramIsPlannedAlone) {
    struct Case {
        bool skip;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip ? "with /skipselfupdate" : "without switch");
        slib::SetCommandLineForTesting(c.skip ? "test.exe /skipselfupdate" : "test.exe");
        ReopenPack();
        pack->Delete("new.txt");
        // Resets the recorder, and the program is put back to revision 1's copy, for each row.
        self = RecordingSelfUpdate();
        const std::string oldProgram = Published("content", 1, "program/launcher.exe");
        WriteFile(app + "\\launcher.exe", oldProgram);
        CUpdateEngine& engine = MakeEngine(Url(18620), 0);

        ASSERT_TRUE(engine.Check());
        RunReporting(engine);

        // Without the switch, the run downloads only the program (one planned download) and hands
        // it over. The content waits, and the local revision stays 0.
        if (!c.skip) {
            EXPECT_EQ(1, self.calls);
            EXPECT_TRUE(self.bytes == Published("content", 2, "program/launcher.exe"));
            EXPECT_EQ(1, engine.PlannedDownloads());
            EXPECT_EQ("", Entry("new.txt")) << "the content waits for the next run";
            EXPECT_EQ(0u, engine.LocalRevision());
        } else {
            EXPECT_EQ(0, self.calls);
            EXPECT_EQ(oldProgram, ReadFile(app + "\\launcher.exe"));
            EXPECT_EQ(Published("content", 2, "pack/new.txt"), Entry("new.txt"));
            EXPECT_EQ(2u, engine.LocalRevision());
        }
    }
}

TEST_F(UpdateEngineTest, OnlyTheChangedMegabyteTravelsAndIsWritten) {
    WriteFile(app + "\\launcher.exe", Published("chunk", 2, "program/launcher.exe"));
    Install("chunk", 1);
    // Counts the lines already logged, so that only the requests of this run are examined.
    const size_t logged = LogLines("chunk", "requests.log").size();
    MakeAdapter();
    WatchingManager manager(*adapter);
    // The watching manager wraps the adapter just made, so MakeEngine is given it and does not
    // make another adapter.
    CUpdateEngine& engine = MakeEngine(Url(18621), 2, 1, &manager);
    ASSERT_TRUE(Entry("img\\big.bin") == Published("chunk", 1, "pack/img/big.bin"));
    RunReporting(engine);

    EXPECT_TRUE(Entry("img\\big.bin") == Published("chunk", 2, "pack/img/big.bin"));
    std::vector<std::string> lines = LogLines("chunk", "requests.log");
    int checkouts = 0;
    for (size_t i = logged; i < lines.size(); ++i) {
        // Exactly one checkout is expected, naming img\big.bin, only chunk 1 and 1048576 bytes.
        if (lines[i].find("\"command\": \"checkout\"") == std::string::npos)
            continue;
        ++checkouts;
        EXPECT_NE(std::string::npos, lines[i].find(R"("name": "img\\big.bin")")) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find("\"chunks\": [1]")) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find("\"bytes\": 1048576")) << lines[i];
    }
    EXPECT_EQ(1, checkouts);
    const std::vector<std::pair<int32_t, int32_t>>& writes = manager.writes["img\\big.bin"];
    ASSERT_FALSE(writes.empty());
    // Every write into the file falls between 1 MiB and 2 MiB, that is, inside chunk 1.
    for (const auto& write : writes) {
        EXPECT_GE(write.first, MiB);
        EXPECT_LE(write.first + write.second, 2 * MiB);
    }
}

TEST_F(UpdateEngineTest, NameLeadingOutOfTheFolderIsRefused) {
    struct Case {
        const char* server;
        int port;
    } cases[] = {{"unsafe", 18629}, {"unsafepkg", 18632}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ReopenPack();
        pack->Delete("entry.txt");
        DeleteFileA((app + "\\good.txt").c_str());
        CUpdateEngine& engine = MakeEngine(Url(c.port), 0);
        RunReporting(engine);
        // "unsafe" serves names that lead out of the folder as single resources, and "unsafepkg"
        // serves them in package mode on port 18632.
        EXPECT_EQ(c.port == 18632, engine.PackageMode());
        // evil.txt would land in the test's root, above the app folder. The good file and the
        // entry beside it must still arrive.
        EXPECT_FALSE(Exists(root + "\\evil.txt"));
        EXPECT_EQ("inside", ReadFile(app + "\\good.txt"));
        EXPECT_EQ("e", Entry("entry.txt"));
    }
}

// Checks first, so that the package's name is known and its file can be laid out.
TEST_F(UpdateEngineTest, PackageModeAppliesRecordsAndResumes) {
    // The check goes straight to the content: the program's own check is tested elsewhere.
    slib::SetCommandLineForTesting("test.exe /skipselfupdate");
    const std::string installed = "MZ the installed program";
    struct Case {
        const char* title;
        uint32_t from, to;
        // 0 means nothing is laid out; 1 means the whole package with a count saying it is
        // complete; 2 means the first half written and the rest not yet.
        int prepared; // 0 nothing, 1 the whole package, 2 its first half
    } cases[] = {
        {"from nothing, program record skipped", 0, 2, 0},
        {"record of length 0 deletes", 1, 2, 0},
        {"complete package not fetched again", 0, 1, 1},
        {"half a package resumed from its count", 2, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WriteFile(app + "\\launcher.exe", installed);
        ReopenPack();
        const char* names[] = {"img\\big.bin", "movie.swf", "old.txt", "new.txt"};
        for (const char* name : names)
            pack->Delete(name);
        if (c.from > 0)
            Install("package", static_cast<int>(c.from));
        CUpdateEngine& engine = MakeEngine(Url(18622), c.to, c.from);
        ASSERT_TRUE(engine.Check());
        ASSERT_TRUE(engine.PackageMode());
        const std::string url = engine.PackageUrl().CStr();
        // The package file name is the last segment of its URL, and the published copy of the same
        // name is the reference.
        const std::string name = url.substr(url.rfind('/') + 1);
        const std::string published = HostFile("package/www/packages/" + name);
        ASSERT_FALSE(published.empty()) << name;
        EXPECT_EQ(published.size(), engine.PackageSize());
        const std::string temporary = engine.PackagePath().CStr();
        // The work folder is created and any stale package removed, so only the file laid out here
        // is found.
        CreateDirectoryA((root + "\\work").c_str(), nullptr);
        DeleteFileA(temporary.c_str());
        const uint32_t whole = static_cast<uint32_t>(published.size());
        const uint32_t half = whole / 2;
        // The file is the package bytes followed by a 4-byte count of how many are valid, in
        // native byte order. With a count equal to the size, nothing is fetched. With a count of
        // half, for example 500 of 1000 bytes, the request asks "bytes=500-".
        if (c.prepared == 1) // its trailing count says every byte is there
            WriteFile(temporary, published + std::string(reinterpret_cast<const char*>(&whole), 4));
        if (c.prepared == 2) // the second half not yet written; zeros would do as well
            WriteFile(temporary, published.substr(0, half) +
                                     std::string(published.size() - half, 'x') +
                                     std::string(reinterpret_cast<const char*>(&half), 4));
        // The tick count makes the marks unique across cases and runs.
        const std::string mark = std::to_string(c.from) + "-" + std::to_string(c.to) + "-" +
                                 std::to_string(GetTickCount64());
        MarkAccessLog(18622, "before-" + mark);

        RunReporting(engine);

        MarkAccessLog(18622, "after-" + mark);
        std::vector<std::string> gets =
            AccessLines("package", "before-" + mark, "after-" + mark, "/packages/" + name);
        const int to = static_cast<int>(c.to);
        EXPECT_EQ(c.to, engine.LocalRevision());
        EXPECT_TRUE(Entry("img\\big.bin") == Published("package", to, "pack/img/big.bin"));
        EXPECT_TRUE(Entry("movie.swf") == Published("package", to, "pack/movie.swf"));
        EXPECT_EQ(Published("package", to, "pack/old.txt"), Entry("old.txt"));
        EXPECT_EQ(Published("package", to, "pack/new.txt"), Entry("new.txt"));
        EXPECT_EQ(0, self.calls);
        EXPECT_EQ(installed, ReadFile(app + "\\launcher.exe"));
        if (c.prepared == 1) {
            EXPECT_TRUE(gets.empty());
        } else {
            ASSERT_EQ(1u, gets.size());
            // The access log shows "-" for a request without a range and the range header for a
            // resumed one.
            const std::string range =
                c.prepared == 2 ? "\"bytes=" + std::to_string(half) + "-\"" : "\"-\"";
            EXPECT_NE(std::string::npos, gets[0].find(range)) << gets[0];
        }
        EXPECT_FALSE(Exists(temporary)) << "an applied package is deleted";
        // Only revision 3 publishes plugins\extra.dat.
        if (c.to == 3) {
            EXPECT_EQ(Published("package", 3, "files/plugins/extra.dat"),
                      ReadFile(app + "\\plugins\\extra.dat"));
        }
    }
}

TEST_F(UpdateEngineTest, PackageDownloadCutInTheMiddleResumes) {
    slib::SetCommandLineForTesting("test.exe /skipselfupdate");
    // The proxy on port 18623 cuts the download once, after 1000000 bytes.
    ArmProxy(18633, "cut 1000000 1");
    CUpdateEngine& engine = MakeEngine(Url(18623), 3);
    ASSERT_TRUE(engine.Check());
    const std::string url = engine.PackageUrl().CStr();
    const std::string name = url.substr(url.rfind('/') + 1);
    DeleteFileA(engine.PackagePath().CStr());
    const std::string mark = "cut-" + std::to_string(GetTickCount64());
    // The marks go straight to the package server on 18622. Its log also holds the requests that
    // came through the proxy, as the assertions below rely on.
    MarkAccessLog(18622, "before-" + mark);

    RunReporting(engine);

    MarkAccessLog(18622, "after-" + mark);
    std::vector<std::string> gets =
        AccessLines("package", "before-" + mark, "after-" + mark, "/packages/" + name);
    ASSERT_EQ(2u, gets.size());
    EXPECT_NE(std::string::npos, gets[0].find("\"-\"")) << gets[0];
    const size_t at = gets[1].find("\"bytes=");
    ASSERT_NE(std::string::npos, at) << gets[1];
    // The number starts 7 characters after the match, the length of "\"bytes=".
    const long resumed = std::stol(gets[1].substr(at + 7));
    EXPECT_GT(resumed, 0);
    EXPECT_LE(resumed, 1000000);
    EXPECT_EQ(3u, engine.LocalRevision());
    EXPECT_TRUE(Entry("img\\big.bin") == Published("package", 3, "pack/img/big.bin"));
    EXPECT_TRUE(Entry("movie.swf") == Published("package", 3, "pack/movie.swf"));
}

// The first host of the numbered family (port 18630) is down; the second one answers.
TEST_F(UpdateEngineTest, NumberedHostsAreTriedInTurn) {
    // $(x) is replaced by the host's number, giving 18630, 18631 and so on. currentNumber 1 shows
    // that the second host did the work.
    CUpdateEngine& engine = MakeEngine("http://127.0.0.1:1863$(x)/master.cgi", 0);
    RunReporting(engine);
    EXPECT_EQ(1, engine.Server(0).currentNumber);
    EXPECT_EQ(Published("failover", 1, "pack/small.txt"), Entry("small.txt"));
    EXPECT_EQ(1u, engine.LocalRevision());
}

// Each proxy resets the checkout after 1.5 MB as often as it is told.
TEST_F(UpdateEngineTest, FiveDroppedConnectionsEndAChunkDownloadFourDoNot) {
    struct Case {
        int port, control, cuts;
        bool fails;
    } cases[] = {{18625, 18635, 5, true}, {18626, 18636, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cuts);
        ReopenPack();
        pack->Delete("big.bin");
        // The proxy cuts the checkout after 1500000 bytes as many times as this row says.
        ArmProxy(c.control, "cut 1500000 " + std::to_string(c.cuts));
        // A short pause between retries keeps the five-failure row quick.
        settings.retryPauseMs = 100;
        CUpdateEngine& engine = MakeEngine(Url(c.port), 0);
        std::string failure;
        try {
            engine.Run();
        } catch (const slib::exception& e) {
            // The exception's type name is kept so that the socket failure can be told apart from
            // other failures.
            failure = std::string(typeid(e).name()) + ": " + e.Message().CStr();
        }
        const bool failed = failure.find("socket_exception") != std::string::npos;
        // The proxy is set back to pass before the checks, so a failing check does not leave it
        // cutting.
        ArmProxy(c.control, "pass");
        EXPECT_EQ(c.fails, failed) << failure;
        if (c.fails) {
            EXPECT_EQ(0u, engine.LocalRevision());
            EXPECT_EQ("", Entry("big.bin"));
        } else {
            EXPECT_EQ(1u, engine.LocalRevision());
            EXPECT_TRUE(Entry("big.bin") == Published("cut", 1, "pack/big.bin"));
        }
    }
}

TEST_F(UpdateEngineTest, ManifestOrRebootRestartsTheProgram) {
    struct Case {
        uint32_t from, to;
        const char* file;
    } cases[] = {{0, 1, "launcher.exe.manifest"}, {1, 2, "sys.reboot"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh recorder for each row, so each run must restart exactly once with " /autoupdate"
        // and end with code 1.
        control = RecordingProcessControl();
        CUpdateEngine& engine = MakeEngine(Url(18627), c.to, c.from);
        RunReporting(engine);
        EXPECT_EQ(Published("restart", static_cast<int>(c.to), std::string("files/") + c.file),
                  ReadFile(app + "\\" + c.file));
        ASSERT_EQ(1u, control.started.size());
        EXPECT_EQ(" /autoupdate", control.started[0]);
        ASSERT_EQ(1u, control.ended.size());
        EXPECT_EQ(1, control.ended[0]);
        EXPECT_EQ(3, engine.State());
    }
}

// Written by the progress sink on the engine's thread and read by the test thread, hence atomic.
std::atomic<uint32_t> transferred{0};
void NoteTransfer(const string&, slib::CProgress* progress, int) {
    if (progress != nullptr)
        transferred = progress->done;
}

TEST_F(UpdateEngineTest, AbortFromAnotherThreadEndsTheRunQuickly) {
    // Limits the proxy to 524288 bytes a second, so the download is still under way when it is
    // cancelled.
    ArmProxy(18648, "rate 524288");
    CUpdateEngine& engine = MakeEngine(Url(18638), 0);
    transferred = 0;
    slib::SetProgressSink(&NoteTransfer);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            engine.Run();
        } catch (...) {
        }
        finished = true;
    });
    const auto begin = std::chrono::steady_clock::now();
    // Waits until 300000 bytes have passed, or at most 20 s.
    while (transferred < 300000 &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(transferred.load(), 300000u) << "the download was under way";
    const auto stop = std::chrono::steady_clock::now();
    // Cancels from the test thread and measures how long Run takes to return, which must be under
    // 1.5 s. The thread is joined either way.
    engine.Cancel();
    while (!finished && std::chrono::steady_clock::now() - stop < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::steady_clock::now() - stop;
    worker.join();
    slib::SetProgressSink(nullptr);
    ArmProxy(18648, "pass");
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_NE(3, engine.State());
    EXPECT_EQ(0u, engine.LocalRevision());
    EXPECT_EQ("", Entry("huge.bin")) << "a stopped resource is not stored half-way";
}

// One record of a package as the server builds it: type, name length, name, data length, data.
std::string PackageRecord(uint32_t type, const std::string& name, const std::string& data,
                          size_t nameLength) {
    std::string record;
    for (int i = 0; i < 4; ++i)
        record += static_cast<char>(type >> (8 * i));
    record += static_cast<char>(nameLength);
    record += name;
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        record += static_cast<char>(length >> (8 * i));
    return record + data;
}

// A record whose name length byte says more than a resource name can hold is damage, not a
// name to copy over the end of the record's name field; what came before it stays applied.
TEST_F(UpdateEngineTest, PackageRecordWithAnOverlongNameIsDamage) {
    // No manifest here: the records are taken as they come, as from an older server.
    settings.trust.allowUnsigned = true;
    CUpdateEngine& engine = MakeEngine(Url(18620), 0);
    const std::string overlong(255, 'n');
    slib::CMemoryStream compressed;
    {
        // The deflate stream is finished and destroyed in this scope before the compressed bytes
        // are read.
        slib::CDeflateStream deflate(compressed);
        const std::string records = PackageRecord(1, "first.txt", "first", 9) +
                                    PackageRecord(1, overlong, "second", overlong.size());
        slib::Write(deflate, records.data(), static_cast<int32_t>(records.size()));
        deflate.Finish();
    }
    const std::string path = root + "\\damaged.pkg";
    WriteFile(path, std::string(static_cast<const char*>(compressed.Memory()), compressed.size()));
    std::string message;
    try {
        engine.ApplyPackage(path.c_str());
    } catch (const slib::exception& failure) {
        message = failure.Message().CStr();
    }
    // The first record stays applied, while the second one's length byte of 255 is taken as
    // damage.
    EXPECT_EQ("Package was damaged.", message);
    EXPECT_EQ("first", Entry("first.txt"));
    EXPECT_FALSE(Exists(path)) << "a damaged package is not kept to be applied again";
}

} // namespace

namespace {

std::string Md5Of(const std::string& bytes) {
    slib::CMemoryStream stream;
    slib::Write(stream, bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.set_position(0);
    return slib::StreamMD5(stream).CStr();
}

// The package's file name comes from the server and decides where the download is written:
// anything but one plain name is refused before a file is created or a request is sent.
TEST(UpdateEnginePackage, FileNameThatLeavesTheTemporaryFolderIsRefused) {
    char temporary[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temporary);
    // One level above the temporary folder, where a name with ".." would lead.
    const std::string outside = std::string(temporary) + "..\\escaped.pkg";
    DeleteFileA(outside.c_str());
    // Port 1 is used so that no request could succeed if one were sent. The names include parent
    // steps, a bare "..", an empty name, a drive prefix and a query that hides a path.
    const char* urls[] = {"http://127.0.0.1:1/p/..\\escaped.pkg", "http://127.0.0.1:1/p/..",
                          "http://127.0.0.1:1/p/", "http://127.0.0.1:1/p/C:escaped.pkg",
                          "http://127.0.0.1:1/p/a.pkg?x=..\\escaped.pkg"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        UpdateEngineSettings settings;
        settings.workFolder = UpdateWorkFolder("launcher.exe");
        CUpdateEngine engine(nullptr, settings);
        std::string message;
        try {
            engine.DownloadPackage(url);
        } catch (const slib::exception& failure) {
            message = failure.Message().CStr();
        }
        // The message has to begin with this text.
        EXPECT_EQ(0u, message.find("The update server named an unusable package file")) << message;
        EXPECT_FALSE(Exists(outside));
    }
}

// Digest marks over a local copy of 2.5 chunks: the parts as the server sent them (or as an
// earlier comparison left them), and what the comparison makes of them.
TEST(UpdateEngineCompare, MarksEachChunkAndReportsDifferences) {
    std::string local(2 * MiB + MiB / 2, '\0');
    // 2.5 chunks of a varied pattern, so that each chunk has its own digest.
    for (size_t i = 0; i < local.size(); ++i)
        local[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string d0 = Md5Of(local.substr(0, MiB));
    const std::string d1 = Md5Of(local.substr(MiB, MiB));
    const std::string d2 = Md5Of(local.substr(2 * MiB));
    const std::string other = Md5Of("something else");
    struct Case {
        const char* title;
        std::vector<std::string> parts;
        uint32_t number;
        bool differs;
        // After the comparison each part reads "<digest>=0" when the local chunk matches and "=1"
        // when it differs. Marks from an earlier comparison are replaced.
        std::vector<std::string> marked;
    } cases[] = {
        {"all same", {d0, d1, d2}, 0, false, {d0 + "=0", d1 + "=0", d2 + "=0"}},
        {"second differs", {d0, other, d2}, 0, true, {d0 + "=0", other + "=1", d2 + "=0"}},
        {"marked again",
         {d0 + "=1", other + "=0", d2 + "=0"},
         0,
         true,
         {d0 + "=0", other + "=1", d2 + "=0"}},
        {"server's copy shorter", {d0, d1}, 2 * MiB, true, {d0 + "=0", d1 + "=0"}},
    };
    CUpdateEngine engine(nullptr, UpdateEngineSettings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        slib::st_resource_info resource;
        // number is the server's length. It is 0 in a row when that length equals the local one;
        // in the shorter row it is 2 MiB with two parts, so a difference is reported while both
        // chunk marks stay "=0".
        resource.number = c.number != 0 ? c.number : static_cast<uint32_t>(local.size());
        for (const std::string& part : c.parts)
            resource.parts.Add(part.c_str());
        slib::CMemoryStream stream;
        slib::Write(stream, local.data(), static_cast<int32_t>(local.size()));
        EXPECT_EQ(c.differs, engine.CompareChunks(resource, stream));
        ASSERT_EQ(static_cast<int>(c.marked.size()), resource.parts.Count);
        for (size_t i = 0; i < c.marked.size(); ++i)
            EXPECT_EQ(c.marked[i], resource.parts.Get(static_cast<int>(i)).CStr());
    }
}

// The program is named by its file name in any letter case, or by the alias "$(exe)" exactly.
TEST(UpdateEngineSelf, ProgramIsKnownByNameOrAlias) {
    UpdateEngineSettings settings;
    settings.selfName = "launcher.exe";
    CUpdateEngine engine(nullptr, settings);
    const struct {
        const char* name;
        bool self;
    } cases[] = {{"launcher.exe", true}, {"LAUNCHER.EXE", true}, {"$(exe)", true},
                 {"$(EXE)", false},      {"launcher.ex", false}, {"other.exe", false}};
    for (const auto& c : cases) {
        slib::st_resource_info resource;
        // The alias must match "$(exe)" exactly, while the file name matches in any letter case.
        std::strcpy(resource.name, c.name);
        EXPECT_EQ(c.self, engine.IsSelf(resource)) << c.name;
    }
}

TEST(UpdateEngineCompare, PartOfAnotherLengthIsRefused) {
    CUpdateEngine engine(nullptr, UpdateEngineSettings());
    slib::st_resource_info resource;
    resource.number = 5;
    // "abc" is not a digest of the expected length, so the comparison throws instead of returning.
    resource.parts.Add("abc");
    slib::CMemoryStream stream;
    slib::Write(stream, "hello", 5);
    std::string message;
    try {
        engine.CompareChunks(resource, stream);
    } catch (const slib::exception& e) {
        message = e.Message().CStr();
    }
    EXPECT_EQ("invalid res chunk info", message);
}

} // namespace
