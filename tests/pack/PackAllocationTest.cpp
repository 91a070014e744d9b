#include "PackTestSupport.h"

using namespace pack_test;

namespace {

PackSettings Plain() {
    PackSettings settings;
    settings.cryptMethod = PackCryptNone;
    settings.bufferSize = 0;
    return settings;
}

const pack_file_item* Find(CPackFile& pack, const std::string& name) {
    for (int i = 0; i < pack.Entries().Count; ++i) {
        if (Text(pack.Entries().Get(i)->name) == name)
            return pack.Entries().Get(i);
    }
    return nullptr;
}

// An open pack whose saved table holds the given entries; Reopen saves and opens it again.
class PackAllocationTest : public testing::Test {
protected:
    void Open() {
        file.reset(new DiskStream(disk));
        pack.reset(new CPackFile(file.get(), false, Plain()));
    }

    void Reopen() {
        pack.reset();
        Open();
    }

    Bytes disk;
    std::unique_ptr<DiskStream> file;
    std::unique_ptr<CPackFile> pack;
};

// A deleted entry stays in the list under the free mark and is found by no name; its space
// goes to a later entry only when the free run is strictly larger than the new data.
TEST_F(PackAllocationTest, FreeRegionReusedOnlyForStrictlySmallerData) {
    Open();
    WriteEntry(*pack, "a", Pattern(100, 1)); // 112 bytes at 0
    WriteEntry(*pack, "b", Pattern(16, 2));  // 16 bytes at 112
    pack->Delete("a");
    Reopen();
    EXPECT_EQ("", ReadEntry(*pack, "a"));
    EXPECT_NE(nullptr, Find(*pack, "\"a"));

    WriteEntry(*pack, "exact", Pattern(112, 3));
    EXPECT_GT(Find(*pack, "exact")->offset, 112u) << "a run of exactly the size is not taken";

    WriteEntry(*pack, "fits", Pattern(111, 4));
    EXPECT_EQ(0u, Find(*pack, "fits")->offset);
    EXPECT_EQ(Pattern(111, 4), ReadEntry(*pack, "fits"));
    EXPECT_EQ(Pattern(16, 2), ReadEntry(*pack, "b"));
}

// The rest of a reused region stays free as a region named by the free mark alone, right after
// the entry that took it.
TEST_F(PackAllocationTest, RemainderFollowsTheEntryThatTookTheRegion) {
    Open();
    WriteEntry(*pack, "big", Pattern(160, 1));
    WriteEntry(*pack, "tail", Pattern(10, 2));
    pack->Delete("big");
    Reopen();
    WriteEntry(*pack, "small", Pattern(50, 3));

    std::vector<std::string> names = Names(*pack);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ("small", names[0]);
    EXPECT_EQ("\"", names[1]);
    EXPECT_EQ(64u, pack->Entries().Get(1)->offset);
    EXPECT_EQ(96u, pack->Entries().Get(1)->size);
    EXPECT_EQ("tail", names[2]);
    Reopen();
    EXPECT_EQ(Pattern(50, 3), ReadEntry(*pack, "small"));
    EXPECT_EQ(Pattern(10, 2), ReadEntry(*pack, "tail"));
}

// Consecutive free regions add up; the entries of the run between the first and the last go,
// and the last becomes the remainder.
TEST_F(PackAllocationTest, ConsecutiveFreeRegionsFormOneRun) {
    Open();
    WriteEntry(*pack, "x", Pattern(32, 1));
    WriteEntry(*pack, "y", Pattern(32, 2));
    WriteEntry(*pack, "z", Pattern(32, 3));
    WriteEntry(*pack, "keep", Pattern(5, 4));
    pack->Delete("x");
    pack->Delete("y");
    pack->Delete("z");
    Reopen();
    WriteEntry(*pack, "joined", Pattern(70, 5)); // 80 bytes: more than two regions of 32

    std::vector<std::string> names = Names(*pack);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ("joined", names[0]);
    EXPECT_EQ(0u, pack->Entries().Get(0)->offset);
    EXPECT_EQ("\"", names[1]);
    EXPECT_EQ(80u, pack->Entries().Get(1)->offset);
    EXPECT_EQ(16u, pack->Entries().Get(1)->size);
    EXPECT_EQ("keep", names[2]);
    Reopen();
    EXPECT_EQ(Pattern(70, 5), ReadEntry(*pack, "joined"));
    EXPECT_EQ(Pattern(5, 4), ReadEntry(*pack, "keep"));
}

// A free region that overlaps its neighbour is dropped by the allocator; a live entry that
// overlaps is moved when it is written again. Neither loses another entry's bytes.
TEST_F(PackAllocationTest, OverlapsAreRepaired) {
    Bytes data(96, 0);
    std::string a = Pattern(40, 1);
    std::copy(a.begin(), a.end(), data.begin());
    std::string b = Pattern(16, 2);
    std::copy(b.begin(), b.end(), data.begin() + 64);
    disk = BuildFromRecords(data, {{"a", 0, 40}, {"\"bad", 32, 32}, {"b", 64, 16}, {"c", 48, 16}},
                            PackCryptNone);
    Open();
    WriteEntry(*pack, "new", Pattern(8, 3));
    EXPECT_EQ(nullptr, Find(*pack, "\"bad")) << "the overlapping free region is dropped";
    EXPECT_EQ(Pattern(40, 1), ReadEntry(*pack, "a"));

    // "c" starts inside "b"'s padded space: rewriting it moves it away from "b".
    WriteEntry(*pack, "c", Pattern(12, 4));
    EXPECT_NE(48u, Find(*pack, "c")->offset);
    Reopen();
    EXPECT_EQ(Pattern(12, 4), ReadEntry(*pack, "c"));
    EXPECT_EQ(Pattern(16, 2), ReadEntry(*pack, "b"));
    EXPECT_EQ(Pattern(8, 3), ReadEntry(*pack, "new"));
}

// An entry of size 0 holds no space: offset 0 wherever it stands, read as an empty stream.
TEST_F(PackAllocationTest, ZeroSizeEntries) {
    Open();
    WriteEntry(*pack, "data", Pattern(20, 1));
    WriteEntry(*pack, "empty", "");
    WriteEntry(*pack, "more", Pattern(20, 2));
    const pack_file_item* empty = Find(*pack, "empty");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->offset);
    EXPECT_EQ(0u, empty->size);

    Source destination("previous content");
    destination.set_position(0);
    pack->Read("empty", destination);
    EXPECT_EQ(0, destination.size());

    WriteEntry(*pack, "data", "");
    EXPECT_EQ(0u, Find(*pack, "data")->size);
    EXPECT_NE(nullptr, Find(*pack, "\"data")) << "the old bytes became a free region";
    WriteEntry(*pack, "empty", Pattern(7, 3));
    Reopen();
    EXPECT_EQ("", ReadEntry(*pack, "data"));
    EXPECT_EQ(Pattern(7, 3), ReadEntry(*pack, "empty"));
    EXPECT_EQ(Pattern(20, 2), ReadEntry(*pack, "more"));
}

TEST_F(PackAllocationTest, NamesDifferingInCaseAreDistinct) {
    Open();
    WriteEntry(*pack, "Movie.swf", "upper");
    WriteEntry(*pack, "movie.swf", "lower");
    Reopen();
    EXPECT_EQ("upper", ReadEntry(*pack, "Movie.swf"));
    EXPECT_EQ("lower", ReadEntry(*pack, "movie.swf"));
    pack->Delete("MOVIE.SWF");
    EXPECT_TRUE(pack->Contains("Movie.swf"));
    EXPECT_TRUE(pack->Contains("movie.swf"));
}

// An entry written since the last save is rewritten in place when the new data fits its padded
// size; one byte more moves it and leaves a free region.
TEST_F(PackAllocationTest, UnsavedEntryIsRewrittenInPlace) {
    Open();
    WriteEntry(*pack, "first", Pattern(100, 1));
    WriteEntry(*pack, "second", Pattern(10, 2));
    WriteEntry(*pack, "first", Pattern(112, 3));
    EXPECT_EQ(0u, Find(*pack, "first")->offset);
    EXPECT_EQ(112u, Find(*pack, "first")->size);
    WriteEntry(*pack, "first", Pattern(113, 4));
    EXPECT_NE(0u, Find(*pack, "first")->offset);
    EXPECT_NE(nullptr, Find(*pack, "\"first"));
    Reopen();
    EXPECT_EQ(Pattern(113, 4), ReadEntry(*pack, "first"));
    EXPECT_EQ(Pattern(10, 2), ReadEntry(*pack, "second"));
}

// The bytes the saved table points to are never overwritten before the next save: a saved
// entry gets new space, and its old space is reused only once the new table is saved.
TEST_F(PackAllocationTest, SavedSpaceIsReusedOnlyAfterTheNextSave) {
    Open();
    WriteEntry(*pack, "old", Pattern(100, 1));
    WriteEntry(*pack, "other", Pattern(10, 2));
    Reopen();
    WriteEntry(*pack, "old", Pattern(50, 3));
    EXPECT_NE(0u, Find(*pack, "old")->offset) << "the saved entry is not rewritten in place";
    WriteEntry(*pack, "small", Pattern(20, 4));
    EXPECT_NE(0u, Find(*pack, "small")->offset) << "the saved entry's space is still needed";
    pack->SaveFat();
    WriteEntry(*pack, "later", Pattern(20, 5));
    EXPECT_EQ(0u, Find(*pack, "later")->offset);
    Reopen();
    EXPECT_EQ(Pattern(50, 3), ReadEntry(*pack, "old"));
    EXPECT_EQ(Pattern(20, 4), ReadEntry(*pack, "small"));
    EXPECT_EQ(Pattern(20, 5), ReadEntry(*pack, "later"));
    EXPECT_EQ(Pattern(10, 2), ReadEntry(*pack, "other"));
}

// Each save puts the table past the saved one; the saved table's space becomes a free region
// that later data fills, so the file does not keep growing by a table per save.
TEST_F(PackAllocationTest, OldTableSpaceIsReused) {
    Open();
    for (int i = 0; i < 20; ++i)
        WriteEntry(*pack, "entry" + std::to_string(i), Pattern(30, i));
    pack->SaveFat();
    size_t sizeAfterFirstSave = disk.size();
    for (int round = 0; round < 10; ++round) {
        WriteEntry(*pack, "version.ini", Pattern(20, 100 + round));
        pack->SaveFat();
    }
    EXPECT_LT(disk.size(), sizeAfterFirstSave + 3 * 400);
    Reopen();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Pattern(30, i), ReadEntry(*pack, ("entry" + std::to_string(i)).c_str()));
    EXPECT_EQ(Pattern(20, 109), ReadEntry(*pack, "version.ini"));
}

} // namespace
