/*
 * Tests CPackFileAdapter, which serves resources from the running program, from entries of a
 * CPackFile and from disk files. In these tests, type 0 names reach pack entries and type 2 names
 * reach disk files, while the program's name or the '$(exe)' alias goes to the self-update object
 * under any type. The fixture builds the pack over the in-memory byte buffer named disk, so tests
 * can compare raw bytes before and after a call.
 */
#include "PackTestSupport.h"

#include "foundation/Path.h"
#include "pack/PackFileAdapter.h"
#include "pack/VersionRecord.h"

#include <algorithm>

using namespace pack_test;

namespace {

// Copies at most sizeof name bytes, so an overlong name is cut instead of overrunning the field.
slib::st_resource_info Resource(uint32_t type, const std::string& name) {
    slib::st_resource_info resource;
    resource.type = type;
    std::memcpy(resource.name, name.data(), std::min<size_t>(name.size(), sizeof resource.name));
    return resource;
}

// Remembers what the adapter hands to the self-update procedure.
class RecordingSelfUpdate : public ISelfUpdate {
public:
    // Counts every call, including ones with no source, and keeps only the bytes from the current
    // position to the end.
    void UpdateSelf(slib::CStream* source) override {
        calls++;
        if (source) {
            received.resize(source->size() - source->position());
            slib::Read(*source, &received[0], static_cast<int32_t>(received.size()));
        }
    }
    int calls = 0;
    std::string received;
};

class PackAdapterTest : public testing::Test {
protected:
    // Members are initialized in declaration order, so pack and self already exist when adapter
    // receives pointers to them.
    PackAdapterTest()
        : pack(new CPackFile(new DiskStream(disk), true)),
          adapter(slib::ExecutablePath(), pack.get(), &self) {}

    // Rewinds first, so the whole stream comes back no matter where earlier writes left the
    // position.
    std::string Content(slib::CStream* stream) {
        std::string content(stream->size(), '\0');
        stream->set_position(0);
        if (!content.empty())
            slib::Read(*stream, &content[0], static_cast<int32_t>(content.size()));
        return content;
    }

    TempFolder folder;
    Bytes disk;
    std::unique_ptr<CPackFile> pack;
    RecordingSelfUpdate self;
    CPackFileAdapter adapter;
};

// "$(exe)" and the program's file name in any letter case are the program itself, whatever
// the type says.
TEST_F(PackAdapterTest, ProgramItself) {
    // The upper-cased program name must still match, so that comparison ignores case, while
    // '$(EXE)' must not match, so the alias is case-sensitive.
    std::string upper = Text(adapter.SelfName());
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const auto& resource :
         {Resource(0, "$(exe)"), Resource(2, "$(exe)"), Resource(0, upper), Resource(7, upper)}) {
        EXPECT_TRUE(adapter.IsSelf(resource));
        EXPECT_TRUE(adapter.Exists(resource));
    }
    EXPECT_FALSE(adapter.IsSelf(Resource(0, "$(EXE)")));

    slib::CMemoryStream program;
    adapter.Read(Resource(0, "$(exe)"), &program);
    EXPECT_EQ(TempFolder::ReadFile(Text(slib::ExecutablePath())).size(),
              static_cast<size_t>(program.size()));

    Source replacement("new program");
    // Even with type 2, a write to the program's name goes to UpdateSelf rather than to disk.
    adapter.Write(Resource(2, upper), &replacement);
    EXPECT_EQ(1, self.calls);
    EXPECT_EQ("new program", self.received);
}

// Deleting the program goes to the self-update path with nothing to store: neither a pack entry
// nor a file of the program's name is touched.
TEST_F(PackAdapterTest, DeletingTheProgramGoesToTheSelfUpdatePath) {
    const std::string selfName = Text(adapter.SelfName());
    WriteEntry(*pack, selfName, "an entry named like the program");
    WriteEntry(*pack, "$(exe)", "an entry named like the alias");
    TempFolder::WriteFile(selfName, "a file named like the program");
    // Each delete makes one UpdateSelf call with nothing to store, so there are three calls and
    // received stays empty. The pack entries and the disk file named like the program survive.
    for (const auto& resource :
         {Resource(0, "$(exe)"), Resource(7, selfName), Resource(2, selfName)})
        adapter.Delete(resource);
    EXPECT_EQ(3, self.calls);
    EXPECT_TRUE(self.received.empty());
    EXPECT_EQ("an entry named like the program", ReadEntry(*pack, selfName.c_str()));
    EXPECT_EQ("an entry named like the alias", ReadEntry(*pack, "$(exe)"));
    EXPECT_EQ("a file named like the program", TempFolder::ReadFile(selfName));
}

// A name that fills the resource's 250-byte field travels whole from the pack's listing back to
// the entry.
TEST_F(PackAdapterTest, NameFillingTheWholeFieldStaysWhole) {
    // At 250 bytes the name leaves no room for a terminator, yet the listing must return all of
    // it. Setting type to 0 then reads the entry back from the pack.
    const std::string longest(250, 'n');
    WriteEntry(*pack, longest, "long");
    slib::CPointerList<slib::st_resource_info> resources;
    adapter.List(resources);
    ASSERT_EQ(2, resources.Count);
    EXPECT_EQ(longest, Text(slib::ResourceName(*resources.Get(0))));
    slib::st_resource_info resource = *resources.Get(0);
    resource.type = 0;
    slib::CMemoryStream read;
    adapter.Read(resource, read);
    EXPECT_EQ("long", Content(&read));
}

TEST_F(PackAdapterTest, PackEntries) {
    Source content("entry bytes");
    adapter.Write(Resource(0, "a.swf"), &content);
    EXPECT_TRUE(adapter.Exists(Resource(0, "a.swf")));
    slib::CMemoryStream read;
    adapter.Read(Resource(0, "a.swf"), read);
    EXPECT_EQ("entry bytes", Content(&read));

    // An entry of size 0 counts as absent; an empty or null source removes the entry.
    Source empty("");
    adapter.Write(Resource(0, "zero"), &empty);
    EXPECT_FALSE(adapter.Exists(Resource(0, "zero")));
    adapter.Write(Resource(0, "a.swf"), nullptr);
    EXPECT_FALSE(adapter.Exists(Resource(0, "a.swf")));
    EXPECT_FALSE(pack->Contains("a.swf"));

    Source again("again");
    adapter.Write(Resource(0, "b"), &again);
    adapter.Delete(Resource(0, "b"));
    EXPECT_FALSE(pack->Contains("b"));

    // Writes and deletes leave the pack dirty until Commit.
    EXPECT_TRUE(pack->IsDirty());
    adapter.Commit();
    EXPECT_FALSE(pack->IsDirty());
}

TEST_F(PackAdapterTest, DiskFiles) {
    CreateDirectoryA("dir", nullptr);
    Source content("on disk");
    adapter.Write(Resource(2, "dir\\f.txt"), &content);
    EXPECT_EQ("on disk", TempFolder::ReadFile("dir\\f.txt"));
    EXPECT_TRUE(adapter.Exists(Resource(2, "dir\\f.txt")));
    EXPECT_FALSE(pack->Contains("dir\\f.txt"));

    Source destination("previous, longer content");
    adapter.Read(Resource(2, "dir\\f.txt"), &destination);
    EXPECT_EQ("on disk", Content(&destination));
    adapter.Read(Resource(2, "dir\\missing.txt"), &destination);
    EXPECT_EQ(0, destination.size());

    Source empty("");
    adapter.Write(Resource(2, "dir\\f.txt"), &empty);
    EXPECT_FALSE(TempFolder::Exists("dir\\f.txt"));
    TempFolder::WriteFile("dir\\g.txt", "g");
    adapter.Delete(Resource(2, "dir\\g.txt"));
    EXPECT_FALSE(TempFolder::Exists("dir\\g.txt"));
}

// List names every table entry (free regions too) with type 2, then the program with type 0.
TEST_F(PackAdapterTest, List) {
    WriteEntry(*pack, "one", "1");
    WriteEntry(*pack, "two", "2");
    pack->Delete("one");
    slib::CPointerList<slib::st_resource_info> resources;
    adapter.List(resources);
    ASSERT_EQ(3, resources.Count);
    // 'one' was deleted, yet its table slot is still listed, now with a leading quote character,
    // and the program comes last.
    EXPECT_STREQ("\"one", resources.Get(0)->name);
    EXPECT_EQ(2u, resources.Get(0)->type);
    EXPECT_STREQ("two", resources.Get(1)->name);
    EXPECT_EQ(Text(adapter.SelfName()), resources.Get(2)->name);
    EXPECT_EQ(0u, resources.Get(2)->type);
}

// A pack resource opened for reading refuses writes; opened for writing it starts with the
// entry's content, and flushing it replaces the entry. Closing alone stores nothing.
TEST_F(PackAdapterTest, OpenPackResource) {
    WriteEntry(*pack, "cfg", "old content");
    slib::CStream* stream = nullptr;
    // Mode 1 gives a stream that throws on any write.
    adapter.Open(Resource(0, "cfg"), &stream, 1);
    EXPECT_EQ("old content", Content(stream));
    try {
        slib::Write(*stream, "x", 1);
        FAIL() << "a read-mode stream took a write";
    } catch (const slib::exception& error) {
        EXPECT_EQ("stream is readonly", Text(error.Message()));
    }
    adapter.Close(stream);

    slib::CStream* writable = nullptr;
    adapter.Open(Resource(0, "cfg"), &writable, 2);
    EXPECT_EQ(0, writable->position());
    EXPECT_EQ("old content", Content(writable));
    writable->set_size(0);
    slib::Write(*writable, "patched", 7);
    adapter.Close(writable);
    EXPECT_EQ("old content", ReadEntry(*pack, "cfg")) << "Close alone stores nothing";

    writable = nullptr;
    adapter.Open(Resource(0, "cfg"), &writable, 2);
    // After Close, the next Open returns the same stream object.
    EXPECT_EQ(stream, writable) << "the pool hands the stream out again";
    writable->set_size(0);
    slib::Write(*writable, "patched", 7);
    writable->Flush();
    EXPECT_EQ("patched", ReadEntry(*pack, "cfg"));
    adapter.Close(writable);

    // Open requires *stream to be null on entry; a pointer that is still set raises
    // invalid_parameter.
    slib::CStream* occupied = writable;
    try {
        adapter.Open(Resource(0, "cfg"), &occupied, 1);
        FAIL() << "an occupied out-parameter was accepted";
    } catch (const slib::invalid_parameter& error) {
        EXPECT_EQ("Неверный параметр 's'", Text(error.Message()));
    }
}

TEST_F(PackAdapterTest, OpenDiskResource) {
    slib::CStream* stream = nullptr;
    // A missing disk file opened with mode 1 gives an empty stream that refuses writes.
    adapter.Open(Resource(2, "missing.txt"), &stream, 1);
    EXPECT_EQ(0, stream->size());
    EXPECT_THROW(slib::Write(*stream, "x", 1), slib::exception);
    adapter.Close(stream);

    stream = nullptr;
    // Opening with mode 2 creates the missing folders, and Close alone writes the file, unlike a
    // pack stream, which stores only on Flush.
    adapter.Open(Resource(2, "made\\deeper\\new.txt"), &stream, 2);
    slib::Write(*stream, "created", 7);
    adapter.Close(stream);
    EXPECT_EQ("created", TempFolder::ReadFile("made\\deeper\\new.txt"));

    stream = nullptr;
    adapter.Open(Resource(2, "made\\deeper\\new.txt"), &stream, 1);
    EXPECT_EQ("created", Content(stream));
    adapter.Close(stream);
}

TEST_F(PackAdapterTest, VersionRecord) {
    slib::string host = "unchanged";
    int revision = -1;
    // A missing version.ini clears the host and sets revision to 0, overwriting the caller's
    // values.
    GetVersion(*pack, host, revision);
    EXPECT_TRUE(host.IsEmpty());
    EXPECT_EQ(0, revision);

    // Nothing to change for the values a missing record reads as.
    SetVersion(*pack, "", 0);
    EXPECT_FALSE(pack->Contains("version.ini"));

    WriteEntry(*pack, "version.ini", "comment line\nhost=old.example\nrevision=7");
    pack->SaveFat();
    GetVersion(*pack, host, revision);
    EXPECT_EQ("old.example", Text(host));
    EXPECT_EQ(7, revision);

    const Bytes before = disk;
    // The raw bytes stay identical, proving that unchanged values write nothing.
    SetVersion(*pack, "old.example", 7);
    EXPECT_EQ(before, disk) << "the same values write nothing";

    // Only the host value is replaced, the comment line stays, and the pack is not dirty because
    // the change is saved at once.
    SetVersion(*pack, "new.example", 7);
    EXPECT_FALSE(pack->IsDirty());
    EXPECT_EQ("comment line\nhost=new.example\nrevision=7", ReadEntry(*pack, "version.ini"));
    SetVersion(*pack, "new.example", 8);
    GetVersion(*pack, host, revision);
    EXPECT_EQ("new.example", Text(host));
    EXPECT_EQ(8, revision);

    // Saved at once: a fresh object over the same bytes reads it.
    Bytes copy = disk;
    DiskStream file(copy);
    CPackFile reopened(&file, false);
    GetVersion(reopened, host, revision);
    EXPECT_EQ(8, revision);

    // A revision that is not a number reads as 0.
    WriteEntry(*pack, "version.ini", "host=h\nrevision=abc");
    GetVersion(*pack, host, revision);
    EXPECT_EQ(0, revision);
}

} // namespace
