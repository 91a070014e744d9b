/*
 * Tests CMemoryStreamEx, a memory stream tied to an IResourceManager owner. Its read-only flag
 * blocks writes and can be turned off again, and Flush hands the stream itself to the owner's
 * Write. Every test wraps the mock in StrictMock, so any owner call that was not expected fails
 * the test; in the read-only test this also proves the owner is never called.
 */
#include "pack/MemoryStreamEx.h"
#include "pack/ResourceManager.h"
#include "streams/Stream.h"

#include "../streams/StreamTestSupport.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

using namespace slib;
using streams_test::MessageOf;

namespace {

class MockResourceManager : public IResourceManager {
public:
    MOCK_METHOD(void, List, (CPointerList<st_resource_info> & resources), (override));
    MOCK_METHOD(void, Read, (const st_resource_info& resource, CStream* destination), (override));
    MOCK_METHOD(void, Write, (const st_resource_info& resource, CStream* source), (override));
    MOCK_METHOD(bool, Exists, (const st_resource_info& resource), (override));
    MOCK_METHOD(void, Open, (const st_resource_info& resource, CStream** stream, uint16_t mode),
                (override));
    MOCK_METHOD(void, Close, (CStream * stream), (override));
    MOCK_METHOD(void, Delete, (const st_resource_info& resource), (override));
    MOCK_METHOD(void, Commit, (), (override));
    MOCK_METHOD(bool, IsSelf, (const st_resource_info& resource), (override));
    // Read and Write are overloaded for pointer and reference streams, so an expectation has to
    // pick one overload with a typed matcher.
    MOCK_METHOD(void, Read, (const st_resource_info& resource, CStream& destination), (override));
    MOCK_METHOD(void, Write, (const st_resource_info& resource, CStream& source), (override));
};

} // namespace

TEST(MemoryStreamEx, ReadOnlyStreamRefusesWrites) {
    testing::StrictMock<MockResourceManager> owner;
    CMemoryStreamEx stream(&owner);
    EXPECT_FALSE(stream.ReadOnly());
    Write(stream, "ab", 2);
    stream.SetReadOnly(true);
    EXPECT_EQ("stream is readonly", MessageOf<exception>([&] { Write(stream, "c", 1); }));
    EXPECT_EQ(2, stream.size());
    stream.SetReadOnly(false);
    Write(stream, "c", 1);
    EXPECT_EQ(3, stream.size());
}

TEST(MemoryStreamEx, FlushHandsWholeContentToOwner) {
    testing::StrictMock<MockResourceManager> owner;
    CMemoryStreamEx stream(&owner);
    stream.Resource().type = 1;
    std::strcpy(stream.Resource().name, "movie.swf");
    Write(stream, "content", 7);

    std::string stored;
    // Matching on CStream* selects the pointer overload and requires the owner to receive this
    // very stream, rewound to position 0, along with the type and name set above.
    EXPECT_CALL(owner, Write(testing::_, testing::Matcher<CStream*>(&stream)))
        .WillOnce([&](const st_resource_info& resource, CStream* source) {
            EXPECT_EQ(1u, resource.type);
            EXPECT_STREQ("movie.swf", resource.name);
            EXPECT_EQ(0, source->position());
            stored.resize(source->size());
            Read(*source, &stored[0], source->size());
        });
    stream.Flush();
    EXPECT_EQ("content", stored);
}
