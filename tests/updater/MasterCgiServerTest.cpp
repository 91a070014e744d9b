// The protocol client against the reference update server under lighttpd, started by
// tests/updater/servers/master_cgi_fixture.py: 18610 answers lists, 18611 packages, 18612
// takes the publishing commands. Expected contents are in BINARY_DIR/updater_master/expect.
#include "updater/MasterCgi.h"

#include "foundation/Exception.h"
#include "foundation/Path.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"
#include "streams/Progress.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using slib::CPointerList;
using slib::st_resource_info;
using slib::string;

namespace {

const char* const ListServer = "http://127.0.0.1:18610/master.cgi";
const char* const PackageServer = "http://127.0.0.1:18611/master.cgi";
const char* const PublishServer = "http://127.0.0.1:18612/master.cgi";
// The publish server accepts this password; Login with any other raises http_exception, as
// PublishingCommands checks first.
const char* const Password = "Publ1sh-s3cret";
// Chunk size of the protocol: a resource's parts hold one MD5 per MiB slice, so ChunkDigests and
// the checkout byte offsets below depend on this value.
const int32_t MiB = 1048576;

// Reads a file the fixture left under the build folder, reached through the Z: prefix; a missing
// file gives an empty string rather than a failure, since nothing is inserted from an unopened
// file.
std::string ReadHostFile(const std::string& relative) {
    std::ifstream in("Z:" LAUNCHER_BINARY_DIR "/updater_master/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Expected(2, "pack/img/big.bin") reads expect/r2/pack/img/big.bin: revision picks the r<N> folder
// under expect.
std::string Expected(int revision, const char* name) {
    return ReadHostFile("expect/r" + std::to_string(revision) + "/" + name);
}

// Splits the server's requests.log into lines so tests can look for JSON fragments of what the
// client sent; server is the log's folder, "list" or "package".
std::vector<std::string> RequestLog(const char* server) {
    std::istringstream lines(ReadHostFile(std::string(server) + "/log/requests.log"));
    std::vector<std::string> result;
    for (std::string line; std::getline(lines, line);)
        result.push_back(line);
    return result;
}

// Passes the bytes through a memory stream so StreamMD5 can hash them for comparison with parts;
// the position is reset to 0 first, or the hash would start at the stream's end.
std::string Md5(const std::string& bytes) {
    slib::CMemoryStream stream;
    slib::Write(stream, bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.set_position(0);
    return slib::StreamMD5(stream).CStr();
}

// One digest per MiB slice, the last one shorter when the size is not a multiple because substr
// stops at the end; 3 MiB gives three digests, taken at 0, 1 and 2 MiB.
std::vector<std::string> ChunkDigests(const std::string& bytes) {
    std::vector<std::string> digests;
    for (size_t at = 0; at < bytes.size(); at += MiB)
        digests.push_back(Md5(bytes.substr(at, MiB)));
    return digests;
}

// Exact, case-sensitive match on name; nullptr when absent, which tests use to check that a
// resource was left out.
const st_resource_info* Find(const CPointerList<st_resource_info>& list, const char* name) {
    for (int i = 0; i < list.Count; ++i)
        if (strcmp(list.Get(i)->name, name) == 0)
            return list.Get(i);
    return nullptr;
}

// Drains the stream in 64 KiB blocks until ReadBuffer returns zero or less, keeping the whole body
// in memory.
std::string ReadAll(slib::CStream& stream) {
    std::string result;
    char block[65536];
    for (;;) {
        int32_t got = stream.ReadBuffer(block, sizeof(block));
        if (got <= 0)
            break;
        result.append(block, got);
    }
    return result;
}

// The message of the exception `action` raises, or a failure when it raises none.
template <class Exception, class Action> std::string MessageOf(Action action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message().CStr();
    }
    // Reached only when action returns normally; an exception of another type is not caught here
    // and fails the test by itself.
    ADD_FAILURE() << "no exception";
    return std::string();
}

// Shared by every test that installs RecordCaption, so each of them clears it before the call it
// watches.
std::vector<std::string> captions;
// Progress sink that keeps a caption once per run: a repeat of the last caption is dropped, so
// CountOf counts phases rather than progress ticks.
void RecordCaption(const string& text, slib::CProgress*, int) {
    if (captions.empty() || captions.back() != text.CStr())
        captions.push_back(text.CStr());
}

int CountOf(const std::vector<std::string>& items, const std::string& item) {
    int count = 0;
    for (const std::string& each : items)
        count += each == item ? 1 : 0;
    return count;
}

} // namespace

TEST(MasterCgiServer, GetListGivesEveryResourceOfTheRevision) {
    CMasterCgiClient client(ListServer);
    CPointerList<st_resource_info> list;
    list.Add(new st_resource_info); // the list is emptied first
    // Revision 0 asks for the latest, which the expectations show to be 2; type 0 and an empty
    // name put no filter on the answer.
    client.GetList(string(), 0, 0, 0, string(), list);
    // Five resources in revision 2; old.txt is not among them, since GetDiff from revision 1
    // reports it as removed.
    ASSERT_EQ(list.Count, 5);

    const st_resource_info* big = Find(list, "img\\big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->type, 1u);
    EXPECT_EQ(big->revision, 2u);
    // 3 MiB is exactly three full chunks, so each part is compared with the MD5 of its own MiB of
    // the expected file.
    EXPECT_EQ(big->number, 3u * MiB);
    std::vector<std::string> digests = ChunkDigests(Expected(2, "pack/img/big.bin"));
    ASSERT_EQ(big->parts.Count, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(big->parts.Get(i).CStr(), digests[i]);

    const st_resource_info* movie = Find(list, "movie.swf");
    ASSERT_NE(movie, nullptr);
    // movie.swf still carries revision 1 because it did not change in revision 2, which is also
    // why GetDiff from 1 leaves it out.
    EXPECT_EQ(movie->revision, 1u);
    EXPECT_EQ(movie->number, 70000u);
    const st_resource_info* dll = Find(list, "plugins\\game.dll");
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(dll->type, 2u);
    const st_resource_info* program = Find(list, "launcher.exe");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->type, 0u);
    EXPECT_EQ(program->number, 6002u);
    EXPECT_EQ(Find(list, "old.txt"), nullptr);
}

TEST(MasterCgiServer, GetListByNameAndRevision) {
    CMasterCgiClient client(ListServer);
    CPointerList<st_resource_info> list;
    // The name differs in case from the stored launcher.exe and still matches; revision 1 selects
    // the older 5002-byte program.
    client.GetList(string(), 1, 0, 0, "LAUNCHER.EXE", list);
    ASSERT_EQ(list.Count, 1);
    EXPECT_STREQ(list.Get(0)->name, "launcher.exe");
    EXPECT_EQ(list.Get(0)->number, 5002u);
    EXPECT_EQ(list.Get(0)->parts.Get(0).CStr(), Md5(Expected(1, "program/launcher.exe")));

    // parameters stay on a client from one command to the next: a new client for a new ask
    client.GetList(string(), 0, 0, 2, string(), list);
    EXPECT_EQ(list.Count, 0) << "the program's name of the first ask stays and filters";
    // A new client starts without the first ask's parameters, so type 2 alone selects game.dll.
    CMasterCgiClient fresh(ListServer);
    fresh.GetList(string(), 0, 0, 2, string(), list);
    ASSERT_EQ(list.Count, 1);
    EXPECT_STREQ(list.Get(0)->name, "plugins\\game.dll");
}

TEST(MasterCgiServer, GetListLeavesOutTypeZeroAndEmptyName) {
    CMasterCgiClient client(ListServer);
    CPointerList<st_resource_info> list;
    client.GetList(string(), 0, 0, 0, string(), list);
    bool seen = false;
    // Every logged getlist is scanned, since earlier tests sent some too; one request carrying
    // neither a type nor a name key is enough.
    for (const std::string& line : RequestLog("list")) {
        if (line.find("\"command\": \"getlist\"") == std::string::npos)
            continue;
        if (line.find("\"type\"") == std::string::npos &&
            line.find("\"name\"") == std::string::npos)
            seen = true;
    }
    EXPECT_TRUE(seen) << "no getlist without type and name in the request log";
}

TEST(MasterCgiServer, GetDiffListsChangesAndRemovals) {
    CMasterCgiClient client(ListServer);
    CPointerList<st_resource_info> list;
    list.Add(new st_resource_info); // the answer is appended
    uint32_t revision = 0;
    bool package = true;
    string url = "left over";
    // Asks for changes since revision 1; revision, package and url are outputs set from the
    // answer, so their starting values must not survive.
    client.GetDiff(1, 0, 0, string(), revision, package, list, url);
    EXPECT_EQ(revision, 2u);
    EXPECT_FALSE(package);
    // The entry added first plus four: big.bin, new.txt and launcher.exe changed, old.txt removed;
    // unchanged movie.swf is not listed.
    ASSERT_EQ(list.Count, 1 + 4);
    const st_resource_info* big = Find(list, "img\\big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->revision, 2u);
    EXPECT_EQ(big->parts.Count, 3);
    EXPECT_NE(Find(list, "new.txt"), nullptr);
    EXPECT_NE(Find(list, "launcher.exe"), nullptr);
    const st_resource_info* old = Find(list, "old.txt");
    ASSERT_NE(old, nullptr);
    // A removal comes back as size 0 with no parts.
    EXPECT_EQ(old->number, 0u);
    EXPECT_EQ(old->parts.Count, 0);
    EXPECT_EQ(Find(list, "movie.swf"), nullptr);
}

TEST(MasterCgiServer, GetDiffErrorPageCarriesTheServersText) {
    // the url's own query stays in the parameters; the server refuses the bad number
    CMasterCgiClient client(string(ListServer) + "?to_revision=abc");
    CPointerList<st_resource_info> list;
    uint32_t revision = 0;
    bool package = false;
    string url;
    std::string message = MessageOf<slib::exception>(
        [&] { client.GetDiff(1, 0, 0, string(), revision, package, list, url); });
    // rfind at position 0 checks that the message begins with the client's fixed prefix, which the
    // server's own text then follows.
    EXPECT_EQ(message.rfind("Server return error.\r\n", 0), 0u) << message;
    EXPECT_NE(message.find("to_revision"), std::string::npos) << message;
}

TEST(MasterCgiServer, CheckoutAsksForTheChangedChunkAlone) {
    CMasterCgiClient lister(ListServer);
    CPointerList<st_resource_info> list;
    lister.GetList(string(), 0, 0, 0, "img\\big.bin", list);
    ASSERT_EQ(list.Count, 1);
    st_resource_info* big = list.Get(0);
    // A "=0" suffix marks a chunk the client already holds and "=1" one that differs, so only
    // chunk 1 stays requested and the answer is the file's second MiB.
    big->parts.Get(0) += "=0";
    big->parts.Get(1) += "=1";
    big->parts.Get(2) += "=0";

    CMasterCgiClient client(ListServer);
    slib::CStream* body = nullptr;
    client.Checkout(list, body);
    ASSERT_NE(body, nullptr);
    std::string bytes = ReadAll(*body);
    EXPECT_TRUE(bytes == Expected(2, "pack/img/big.bin").substr(MiB, MiB))
        << "got " << bytes.size() << " bytes";

    bool logged = false;
    // The server logs the chunk indices it was asked for and the byte count it expects to send:
    // 1048576 for one full chunk.
    for (const std::string& line : RequestLog("list"))
        if (line.find("\"command\": \"checkout\"") != std::string::npos &&
            line.find("\"chunks\": [1]") != std::string::npos &&
            line.find("\"bytes\": 1048576") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged) << "the server's log has no checkout of chunk 1 alone";
}

TEST(MasterCgiServer, CheckoutAnswersResourcesBackToBackInRequestOrder) {
    CMasterCgiClient lister(ListServer);
    CPointerList<st_resource_info> list;
    lister.GetList(string(), 0, 0, 0, string(), list);
    CPointerList<st_resource_info> wanted(false);
    st_resource_info* movie = const_cast<st_resource_info*>(Find(list, "movie.swf"));
    st_resource_info* big = const_cast<st_resource_info*>(Find(list, "img\\big.bin"));
    ASSERT_TRUE(movie && big);
    // Chunks 0 and 1 marked equal leave only chunk 2, the last MiB of big.bin; movie.swf has no
    // marks and is sent whole.
    big->parts.Get(0) += "=0";
    big->parts.Get(1) += "=0";
    wanted.Add(movie);
    wanted.Add(big);

    CMasterCgiClient client(ListServer);
    slib::CStream* body = nullptr;
    client.Checkout(wanted, body);
    std::string bytes = ReadAll(*body);
    // Bodies follow in the order resources were added to wanted, with no separator: all of
    // movie.swf, then big.bin from 2 MiB on.
    std::string expected =
        Expected(2, "pack/movie.swf") + Expected(2, "pack/img/big.bin").substr(2 * MiB);
    EXPECT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
}

TEST(MasterCgiServer, GetResourceCopiesTheBytes) {
    CMasterCgiClient client(ListServer);
    slib::CMemoryStream destination;
    // Revision 0 fetches the latest copy; the second client asks for revision 1 of the program by
    // passing 1 as the third argument.
    client.GetResource(2, "plugins\\game.dll", 0, 0, destination);
    EXPECT_TRUE(std::string(destination.Memory(), destination.size()) ==
                Expected(2, "files/plugins/game.dll"));

    slib::CMemoryStream older;
    CMasterCgiClient second(ListServer);
    second.GetResource(0, "launcher.exe", 1, 0, older);
    EXPECT_TRUE(std::string(older.Memory(), older.size()) == Expected(1, "program/launcher.exe"));

    CMasterCgiClient third(ListServer);
    slib::CMemoryStream nothing;
    // A name the server does not have raises http_exception and leaves the destination empty.
    MessageOf<slib::http_exception>([&] { third.GetResource(1, "missing.bin", 0, 0, nothing); });
    EXPECT_EQ(nothing.size(), 0);
}

TEST(MasterCgiServer, GetResourceFetchesTheProgramsSignature) {
    CMasterCgiClient client(ListServer);
    slib::CMemoryStream signature;
    // The program's signature is fetched as a resource of its own, named after the program plus
    // .sig, and is 64 bytes long.
    client.GetResource(0, "launcher.exe.sig", 0, 0, signature);
    ASSERT_EQ(signature.size(), 64);

    // The public key is read from the fixture's files, and the signature must verify against the
    // revision-2 program bytes.
    std::string pem = ReadHostFile("list/publisher.pub");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    std::string program = Expected(2, "program/launcher.exe");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key), 1);
    int verified =
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.Memory()), 64,
                         reinterpret_cast<const unsigned char*>(program.data()), program.size());
    EXPECT_EQ(verified, 1);
    // Flipping one bit of the program must make the same signature fail; the context is reset and
    // initialised again before it is reused.
    program[10] ^= 1;
    EVP_MD_CTX_reset(context);
    EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key);
    EXPECT_NE(EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.Memory()),
                               64, reinterpret_cast<const unsigned char*>(program.data()),
                               program.size()),
              1);
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
}

TEST(MasterCgiServer, GetDiffInPackageModeWaitsWhileThePackageIsBuilt) {
    captions.clear();
    // The sink watches captions while GetDiff waits and is removed right after, so later tests
    // record nothing by accident.
    slib::SetProgressSink(RecordCaption);
    CMasterCgiClient client(PackageServer);
    CPointerList<st_resource_info> list;
    uint32_t revision = 0;
    bool package = false;
    string url;
    // On the package server GetDiff answers with a package url instead of a list, so package turns
    // true and list stays empty.
    client.GetDiff(0, 0, 0, string(), revision, package, list, url);
    slib::SetProgressSink(nullptr);
    EXPECT_TRUE(package);
    EXPECT_EQ(revision, 2u);
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(std::string(url.CStr()).rfind("http://127.0.0.1:18611/packages/r0-r2-", 0), 0u)
        << url.CStr();
    // The client asks several times, yet this caption forms one run, since RecordCaption drops
    // repeats.
    EXPECT_EQ(CountOf(captions, "Create update pack"), 1);

    // the same request again until the package is there: only the last answer names it
    std::vector<std::string> asks;
    for (const std::string& line : RequestLog("package"))
        if (line.find("\"command\": \"getdiff\"") != std::string::npos &&
            line.find("\"from\": 0, \"to\": 2") != std::string::npos)
            asks.push_back(line);
    ASSERT_GE(asks.size(), 2u);
    for (size_t i = 0; i < asks.size(); ++i) {
        // Each repeat sends the same parameters; no waiting answer changes what is asked.
        EXPECT_NE(asks[i].find("\"params\": {\"cmd\": \"getdiff\", \"revision\": \"0\"}"),
                  std::string::npos)
            << asks[i];
        // An earlier ask must have no url, so find must give npos; for the last one the expression
        // compares find with itself and always passes, leaving the check to the line below.
        EXPECT_EQ(asks[i].find("\"url\""),
                  i + 1 < asks.size() ? std::string::npos : asks[i].find("\"url\""))
            << asks[i];
    }
    EXPECT_NE(asks.back().find("\"url\""), std::string::npos);

    // the package file is served with byte ranges
    CHttpClient download(url);
    // Asks for everything from byte 10; a server honouring ranges answers with a Content-Range
    // starting "bytes 10-".
    download.request.headers.SetValue("Range", "bytes=10-");
    download.Get();
    EXPECT_EQ(std::string(download.ResponseHeader("Content-Range").CStr()).rfind("bytes 10-", 0),
              0u);
}

TEST(MasterCgiServer, GetPackageAnswersFoundLastAndErrors) {
    CMasterCgiClient client(PackageServer);
    uint32_t revision = 0;
    string url;
    // A finished package from 0 to 1: revision is the package's end and url names its file.
    client.GetPackage(0, 1, revision, url);
    EXPECT_EQ(revision, 1u);
    EXPECT_NE(url.Find("/packages/r0-r1-"), -1) << url.CStr();

    CMasterCgiClient last(PackageServer);
    url = "left over";
    // From 2 to 2 there is nothing to package, and url is cleared rather than keeping its earlier
    // text.
    last.GetPackage(2, 2, revision, url);
    EXPECT_EQ(revision, 2u);
    EXPECT_TRUE(url.IsEmpty());

    // the fixture left a failed build of 1-2 behind: the server reports it once
    CMasterCgiClient failed(PackageServer);
    std::string message =
        MessageOf<slib::remote_exception>([&] { failed.GetPackage(1, 2, revision, url); });
    EXPECT_NE(message.find("status=error"), std::string::npos) << message;
    EXPECT_NE(message.find("disk full while building (test)"), std::string::npos) << message;
}

TEST(MasterCgiServer, AnswerWithoutStatusRaisesRemoteException) {
    // A plain text file instead of the server script: an answer with no status becomes a
    // remote_exception carrying the body.
    CMasterCgiClient client("http://127.0.0.1:18610/not-master.txt");
    uint32_t revision = 0;
    string url;
    std::string message =
        MessageOf<slib::remote_exception>([&] { client.GetPackage(0, 2, revision, url); });
    EXPECT_NE(message.find("this is not an update server"), std::string::npos) << message;
}

TEST(MasterCgiServer, PublishingCommands) {
    CMasterCgiClient refused(PublishServer);
    string key;
    // The same key string is then passed to the real login, which fills it.
    MessageOf<slib::http_exception>([&] { refused.Login("alice", "wrong", key); });

    CMasterCgiClient client(PublishServer);
    client.Login("alice", Password, key);
    // A session key comes back as 32 characters.
    EXPECT_EQ(key.Length(), 32) << key.CStr();

    slib::CMemoryStream notes;
    slib::Write(notes, "hello notes", 11);
    CPointerList<st_commit_item> items;
    // data points at notes, so notes must stay alive until Commit has read the 11 bytes.
    st_commit_item* item = new st_commit_item;
    item->type = 1;
    item->name = "notes.txt";
    item->number = 11;
    item->data = &notes;
    items.Add(item);
    uint32_t published = 0;
    CMasterCgiClient committer(PublishServer);
    captions.clear();
    slib::SetProgressSink(RecordCaption);
    // Uploads the items under the session key and sets published to the new revision, 3 after the
    // fixture's 2.
    committer.Commit(key, items, published);
    slib::SetProgressSink(nullptr);
    EXPECT_EQ(published, 3u);
    EXPECT_EQ(CountOf(captions, "Uploading"), 1);
    EXPECT_EQ(CountOf(captions, "notes.txt"), 1);

    CMasterCgiClient reader(PublishServer);
    slib::CMemoryStream copy;
    // Reads back the notes from revision 3, the one Commit just reported.
    reader.GetResource(1, "notes.txt", 3, 0, copy);
    EXPECT_EQ(std::string(copy.Memory(), copy.size()), "hello notes");

    // a change based on a revision that is not the resource's own is refused with the
    // server's text
    slib::CMemoryStream movie;
    slib::Write(movie, "movie", 5);
    CPointerList<st_commit_item> stale;
    st_commit_item* staleItem = new st_commit_item;
    staleItem->type = 1;
    staleItem->name = "movie.swf";
    // Based on revision 2, while GetList reports movie.swf as last changed in revision 1, so the
    // server refuses the change.
    staleItem->revision = 2;
    staleItem->number = 5;
    staleItem->data = &movie;
    stale.Add(staleItem);
    CMasterCgiClient again(PublishServer);
    std::string message = MessageOf<slib::exception>([&] { again.Commit(key, stale, published); });
    EXPECT_NE(message.find("movie.swf"), std::string::npos) << message;
    // This prefix ends in a bare newline, unlike GetDiff's error prefix with \r\n, and the
    // server's text must follow it.
    EXPECT_EQ(message.rfind("Server return error\n", 0), 0u) << message;
    EXPECT_GT(message.size(), strlen("Server return error\n"));

    CMasterCgiClient canceller(PublishServer);
    // Cancel ends the session, so the later Commit with the same key is refused with a message
    // about the session key.
    canceller.Cancel(key);
    // No data and size 0 turn the item into a removal, the same form GetDiff uses for old.txt.
    item->data = nullptr;
    item->number = 0; // remove it again
    CMasterCgiClient late(PublishServer);
    message = MessageOf<slib::exception>([&] { late.Commit(key, items, published); });
    EXPECT_NE(message.find("session key"), std::string::npos) << message;

    CMasterCgiClient inline_login(PublishServer);
    // This overload logs in by itself; the removal is published as revision 4.
    inline_login.Commit("alice", Password, items, published);
    EXPECT_EQ(published, 4u);
    CMasterCgiClient gone(PublishServer);
    CPointerList<st_resource_info> list;
    gone.GetList(string(), 0, 0, 0, "notes.txt", list);
    EXPECT_EQ(list.Count, 0);
}

TEST(MasterCgiServer, UpdateWritesAndDeletesFilesBesideTheProgram) {
    // Update writes beside the running program, so the test works in that folder and cleans its
    // files before and after.
    string folder = slib::Directory(slib::ExecutablePath());
    string written = slib::Combine(folder, "plugins\\game.dll");
    // Removing first ensures the file checked below was written by Update.
    slib::RemoveFile(written);

    st_resource_info record;
    record.type = 2;
    // Only type and name are set, yet the written file must match the revision-2 copy.
    strcpy(record.name, "plugins\\game.dll");
    CMasterCgiClient client(PublishServer);
    client.Update(record);
    {
        // Scoped so the file is closed before RemoveFile runs.
        slib::CFileStream file(slib::FileOpenRead, written, 1);
        slib::CMemoryStream copy;
        slib::CopyAll(copy, file);
        EXPECT_TRUE(std::string(copy.Memory(), copy.size()) ==
                    Expected(2, "files/plugins/game.dll"));
    }
    slib::RemoveFile(written, true);

    // gone on the server: the local copy is deleted
    string old = slib::Combine(folder, "old.txt");
    {
        // A one-byte local file; the block closes it before Update looks at it.
        slib::CFileStream file(slib::FileCreate, old, 0);
        slib::Write(file, "x", 1);
    }
    st_resource_info removed;
    removed.type = 1;
    strcpy(removed.name, "old.txt");
    // Describes old.txt as it was in revision 1; the server no longer has it, so Update must
    // delete the local file.
    removed.revision = 1;
    removed.number = 14;
    CMasterCgiClient second(PublishServer);
    second.Update(removed);
    EXPECT_FALSE(slib::FileExists(old));
}
