/*
 * Exercises the adapter that presents a COM IStream as a library stream, using a COM stream over
 * global memory. One test checks that writes, reads, seeks and size changes reach the COM stream
 * and that the adapter holds exactly one reference while it lives. The other test checks that an
 * unknown seek origin is refused.
 */
#include "streams/OleStreamAdapter.h"

#include "StreamTestSupport.h"

#include <windows.h>
#include <objidl.h>

using namespace slib;
using streams_test::MessageOf;

namespace {

// A COM stream over global memory, released at the end of the test.
class MemoryComStream {
public:
    MemoryComStream() {
        // TRUE ties the global memory to the last Release, so the destructor frees it; if creation
        // fails, stream stays null and each test stops at its ASSERT.
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
            stream = nullptr;
    }
    ~MemoryComStream() {
        if (stream != nullptr)
            stream->Release();
    }

    // The reference count, seen through a balanced AddRef and Release.
    ULONG References() {
        // Release returns the count left after it, which equals the count before the AddRef.
        stream->AddRef();
        return stream->Release();
    }

    IStream* stream = nullptr;
};

} // namespace

TEST(OleStreamAdapter, ForwardsTransfersMovesAndSize) {
    MemoryComStream com;
    ASSERT_NE(nullptr, com.stream);
    ULONG before = com.References();
    {
        COleStreamAdapter adapter(com.stream);
        EXPECT_EQ(before + 1, com.References());
        Write(adapter, "0123456789", 10);
        EXPECT_EQ(10, adapter.position());
        EXPECT_EQ(10, adapter.size());
        EXPECT_EQ(4, adapter.seek(4, FromBeginning));
        char bytes[3];
        Read(adapter, bytes, 3);
        EXPECT_EQ("456", std::string(bytes, 3));
        // Moves back from the current place and from the end.
        EXPECT_EQ(5, adapter.seek(-2, FromCurrent));
        // After reading "456" the position is 7; moving back 2 gives 5, and 3 back from the end of
        // 10 gives 7 again.
        EXPECT_EQ(7, adapter.seek(-3, FromEnd));
        adapter.set_size(6);
        EXPECT_EQ(6, adapter.size());
        EXPECT_EQ(0, adapter.seek(0, FromBeginning));
        char all[10];
        EXPECT_EQ(6, adapter.ReadBuffer(all, 10));
        EXPECT_EQ("012345", std::string(all, 6));
    }
    EXPECT_EQ(before, com.References());
}

TEST(OleStreamAdapter, RefusesAnUnknownOrigin) {
    MemoryComStream com;
    ASSERT_NE(nullptr, com.stream);
    COleStreamAdapter adapter(com.stream);
    EXPECT_EQ("Неверный параметр 'origin'",
              MessageOf<invalid_parameter>([&] { adapter.seek(0, 3); }));
}
