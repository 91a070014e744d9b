// The protocol's binary forms without a server: resource records, chunk sizes, the checkout
// request body and the names the client accepts from the server.
#include "updater/MasterCgi.h"

#include "foundation/Exception.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using slib::st_resource_info;
using slib::string;

namespace {

const int32_t MiB = 1048576;
// Three distinct 32-character digests, each filling one 32-byte part slot of a record.
const char* const DigestA = "0123456789abcdef0123456789abcdef";
const char* const DigestB = "fedcba9876543210fedcba9876543210";
const char* const DigestC = "00112233445566778899aabbccddeeff";

std::string Bytes(slib::CMemoryStream& stream) {
    return std::string(stream.Memory(), stream.size());
}

// Little-endian 32-bit read; the top byte is cast before shifting so that bit 31 does not land in
// a signed int.
uint32_t U32At(const std::string& bytes, size_t offset) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Sets the four scalar fields; name must fit the fixed name field, since strcpy does not check its
// length.
st_resource_info* Descriptor(uint32_t type, const char* name, uint32_t revision, uint32_t number) {
    st_resource_info* info = new st_resource_info;
    info->type = type;
    strcpy(info->name, name);
    info->revision = revision;
    info->number = number;
    return info;
}

} // namespace

TEST(MasterCgiWire, ChunkSizesFollowTheResourceSize) {
    struct Case {
        uint32_t number;
        int count;
        int32_t last;
    } cases[] = {{2500000, 3, 402848}, {2 * MiB, 2, MiB}, {1, 1, 1}, {MiB + 1, 2, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ChunkCount(c.number), c.count) << c.number;
        if (c.count > 0) {
            EXPECT_EQ(ChunkLength(c.number, c.count - 1), c.last) << c.number;
            // Chunk 0 is a full MiB unless it is also the last.
            EXPECT_EQ(ChunkLength(c.number, 0), c.count == 1 ? c.last : MiB) << c.number;
        }
        // An index one past the last chunk has length 0.
        EXPECT_EQ(ChunkLength(c.number, c.count), 0) << c.number;
    }
}

TEST(MasterCgiWire, ChunkIsRequestedUnlessEmptyOrMarkedEqual) {
    struct Case {
        string part;
        bool requested;
    } cases[] = {{string(), false},
                 {"", false},
                 {DigestA, true},
                 {string(DigestA) + "=0", false},
                 {string(DigestA) + "=1", true},
                 {string(DigestA) + "=x", true},
                 {"abc", true},
                 {string(DigestA) + "=0z", true}};
    // Only an exact "=0" ending skips a chunk, as does an empty part; "=1", "=x", "=0z" or no
    // suffix keep it requested.
    for (const Case& c : cases)
        EXPECT_EQ(IsChunkRequested(c.part), c.requested) << c.part.CStr();
}

TEST(MasterCgiWire, CheckoutBodyListsRequestedChunksAndExpectedBytes) {
    slib::CPointerList<st_resource_info> list;
    // 2500000 bytes: chunk 0 marked equal, chunks 1 and 2 different.
    st_resource_info* big = Descriptor(1, "img\\big.bin", 7, 2500000);
    big->parts.Add(string(DigestA) + "=0");
    big->parts.Add(string(DigestB) + "=1");
    big->parts.Add(string(DigestC) + "=1");
    list.Add(big);
    st_resource_info* fresh = Descriptor(2, "a.dll", 3, 10);
    fresh->parts.Add(DigestA); // never compared: requested
    list.Add(fresh);

    slib::CMemoryStream stream;
    WriteCheckoutRequest(stream, list);
    std::string body = Bytes(stream);

    size_t nameLength = strlen("img\\big.bin");
    // First entry: resource count 4, type 4, name length 1, name, revision 4, expected bytes 4,
    // chunk count 4, then one 4-byte index per requested chunk, two here.
    size_t first = 4 + 4 + 1 + nameLength + 4 + 4 + 4 + 2 * 4;
    // Second entry: type 4, length byte 1, five name bytes, then revision, bytes, chunk count and
    // a single index, 4 bytes each.
    ASSERT_EQ(body.size(), first + 4 + 1 + 5 + 4 + 4 + 4 + 4);
    EXPECT_EQ(U32At(body, 0), 2u);
    EXPECT_EQ(U32At(body, 4), 1u);
    EXPECT_EQ(static_cast<unsigned char>(body[8]), nameLength);
    EXPECT_EQ(body.substr(9, nameLength), "img\\big.bin");
    size_t at = 9 + nameLength;
    EXPECT_EQ(U32At(body, at), 7u);
    // Expected bytes are those of chunks 1 and 2: 1048576 + 402848 = 1451424, which is 2500000
    // minus one MiB.
    EXPECT_EQ(U32At(body, at + 4), 2500000u - MiB);
    EXPECT_EQ(U32At(body, at + 8), 2u);
    EXPECT_EQ(U32At(body, at + 12), 1u);
    EXPECT_EQ(U32At(body, at + 16), 2u);
    at = first;
    EXPECT_EQ(U32At(body, at), 2u);
    EXPECT_EQ(body.substr(at + 4, 6), std::string("\x05"
                                                  "a.dll"));
    EXPECT_EQ(U32At(body, at + 10), 3u);
    EXPECT_EQ(U32At(body, at + 14), 10u);
    // a.dll's only chunk, index 0, requested because it carries no "=0" mark.
    EXPECT_EQ(U32At(body, at + 18), 1u);
    EXPECT_EQ(U32At(body, at + 22), 0u);
}

TEST(MasterCgiWire, ResourceRecordHasTheServersLayout) {
    st_resource_info info;
    info.type = 2;
    strcpy(info.name, "plugins\\x.dll");
    info.revision = 5;
    info.number = 2500000;
    info.parts.Add(DigestA);
    info.parts.Add(DigestB);
    info.parts.Add(DigestC);

    slib::CMemoryStream stream;
    WriteResourceRecord(stream, info);
    std::string bytes = Bytes(stream);
    // A fixed 266-byte head (type 4, name 250, revision 4, size 4, part count 4), then 32 bytes
    // per part with no terminator.
    ASSERT_EQ(bytes.size(), 266u + 3 * 32);
    EXPECT_EQ(U32At(bytes, 0), 2u);
    EXPECT_EQ(std::string(bytes.data() + 4), "plugins\\x.dll");
    // Bytes 17 to 253 must all be zero: the name is padded to the end of its field.
    EXPECT_EQ(bytes.substr(4 + 13), std::string(250 - 13, '\0') + bytes.substr(254));
    EXPECT_EQ(U32At(bytes, 254), 5u);
    EXPECT_EQ(U32At(bytes, 258), 2500000u);
    EXPECT_EQ(U32At(bytes, 262), 3u);
    // Part 1 starts at 266 + 32.
    EXPECT_EQ(bytes.substr(266 + 32, 32), DigestB);

    stream.set_position(0);
    st_resource_info back;
    // ReadResourceRecord replaces parts instead of appending: the entry left over is gone and
    // exactly three remain.
    back.parts.Add("left over");
    ReadResourceRecord(stream, back);
    EXPECT_EQ(back.type, 2u);
    EXPECT_STREQ(back.name, "plugins\\x.dll");
    EXPECT_EQ(back.revision, 5u);
    EXPECT_EQ(back.number, 2500000u);
    ASSERT_EQ(back.parts.Count, 3);
    EXPECT_EQ(back.parts.Get(0), DigestA);
    EXPECT_EQ(back.parts.Get(2), DigestC);
}

// A name that fills the 250-byte field has no terminator and travels whole both ways.
TEST(MasterCgiWire, NameFillingTheWholeFieldTravelsWhole) {
    const std::string longest(250, 'n');
    st_resource_info info;
    // Goes through SetResourceName and ResourceName rather than strcpy and the raw array, because
    // the full field leaves no room for a terminator.
    slib::SetResourceName(info, string(longest.c_str()));
    info.revision = 9;
    slib::CMemoryStream stream;
    WriteResourceRecord(stream, info);
    const std::string bytes = Bytes(stream);
    EXPECT_EQ(longest, bytes.substr(4, 250));
    // revision at 254 keeps its value, so the full name does not run into the next field.
    EXPECT_EQ(U32At(bytes, 254), 9u);

    stream.set_position(0);
    st_resource_info back;
    ReadResourceRecord(stream, back);
    EXPECT_EQ(longest, std::string(slib::ResourceName(back).CStr()));
    EXPECT_EQ(back.revision, 9u);
}

TEST(MasterCgiWire, ShortRecordRaisesReadFailure) {
    st_resource_info info;
    strcpy(info.name, "a");
    info.parts.Add(DigestA);
    info.parts.Add(DigestB);
    slib::CMemoryStream stream;
    WriteResourceRecord(stream, info);
    // Dropping the last byte cuts the final part short; the read must raise an exception whose
    // message contains "read from stream fail".
    stream.set_size(stream.size() - 1);
    stream.set_position(0);
    st_resource_info back;
    try {
        ReadResourceRecord(stream, back);
        FAIL() << "a cut record was read";
    } catch (const slib::exception& e) {
        EXPECT_NE(e.Message().Find("read from stream fail"), -1) << e.Message().CStr();
    }
}

TEST(MasterCgiWire, OnlyNamesInsideTheFolderAreSafe) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {{"movie.swf", true},     {"plugins\\game.dll", true},
                 {"a/b.txt", true},       {"x..y.txt", true},
                 {"..\\evil.exe", false}, {"a\\..\\..\\b", false},
                 {"a/../b", false},       {"..", false},
                 {"\\windows\\x", false}, {"/etc/passwd", false},
                 {"C:\\x.exe", false},    {"c:x.exe", false},
                 {"a\\.\\b", false},      {"", false}};
    // Absolute paths, drive letters even without a slash, "." or ".." segments and the empty name
    // are refused; dots inside a name, as in x..y.txt, and forward slashes between folders are
    // accepted.
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeResourceName(c.name), c.safe) << c.name;
}

// Windows opens a device for these names, whatever the folder or extension, and drops a
// trailing dot or space: "a.dll." would be written as "a.dll".
TEST(MasterCgiWire, DeviceNamesAndNamesWindowsRewritesAreRefused) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {{"CON", false},       {"con", false},
                 {"nul.txt", false},   {"plugins\\aux.dll", false},
                 {"COM1", false},      {"lpt9.log", false},
                 {"COM1 .txt", false}, {"prn.", false},
                 {"CONIN$", false},    {"a.dll.", false},
                 {"a.dll ", false},    {"dir.\\x", false},
                 {"dir \\x", false},   {"a\\\\b", false},
                 {"a<b", false},       {"a|b", false},
                 {"a\"b", false},      {"a?b", false},
                 {"a*b", false},       {"tab\there", false},
                 {"COM10", true},      {"console.swf", true},
                 {"nully.txt", true},  {"LPT", true},
                 {".hidden", true},    {"a b.txt", true},
                 {"COM\xB9", false}};
    // Device names match on the part before the first dot, in any case and any folder, even with a
    // space before the dot; trailing dots or spaces, empty segments, reserved characters and
    // control characters are refused, while COM10, a bare LPT and longer names such as console
    // pass.
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeResourceName(c.name), c.safe) << c.name;
    // IsPlainFileName accepts only a bare file name; either kind of slash makes it fail.
    EXPECT_TRUE(IsPlainFileName("package.pak"));
    EXPECT_FALSE(IsPlainFileName("sub\\package.pak"));
    EXPECT_FALSE(IsPlainFileName("sub/package.pak"));
}

TEST(MasterCgiWire, ClientTakesTheUrlsQueryAndNamesTheProtocol) {
    CMasterCgiClient client("http://127.0.0.1:1/master.cgi?server=eu&x=1");
    // The url's query becomes the client's parameters, which later commands send along, as the
    // refused to_revision in GetDiffErrorPageCarriesTheServersText shows.
    ASSERT_EQ(client.parameters.Count, 2);
    EXPECT_EQ(client.parameters.Value("server"), "eu");
    EXPECT_EQ(client.parameters.Value("x"), "1");
    // the program's file name without its folder, then the protocol
    EXPECT_STREQ(client.request.userAgent.CStr(), "test_updater.exe;master/1.1");
}
