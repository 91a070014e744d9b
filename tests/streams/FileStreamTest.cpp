/*
 * Tests CFileStream over real files on Windows, each test in a scratch folder of its own: open
 * modes on existing and missing files, the message of a failed open, share flags passed to the
 * system, seeking and sizing, reads at the end, and closing the file with its stream. The fixture
 * helpers themselves go through CFileStream: MakeFile creates a file and closes it before
 * returning, and Content opens a file for reading with sharing wide enough to look at a file that
 * the test's own stream still holds open. Failures from the system surface as os_exception, while
 * bad arguments and positions raise other exception types.
 */
#include "streams/FileStream.h"

#include "StreamTestSupport.h"

#include "support/ScratchFolder.h"

#include <windows.h>

#include <cstring>
#include <string>

using namespace slib;
using streams_test::MessageOf;

namespace {

// Each test gets a scratch folder of its own.
class FileStreamTest : public testing::Test {
protected:
    std::string PathOf(const char* name) { return folder.Path() + name; }

    std::string MakeFile(const char* name, const std::string& content) {
        std::string path = PathOf(name);
        // The stream closes when the function returns, so the content is on disk before anything
        // reads it.
        CFileStream stream(FileCreate, path.c_str(), 0);
        Write(stream, content.data(), static_cast<int32_t>(content.size()));
        return path;
    }

    std::string Content(const std::string& path) {
        // Sharing both read and write lets this open succeed while a test stream with write access
        // holds the file and allows reading.
        CFileStream stream(FileOpenRead, path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE);
        // Content is sized from the file size, so the single read must fill it completely.
        std::string content(stream.size(), '\0');
        Read(stream, &content[0], static_cast<int32_t>(content.size()));
        return content;
    }

    bool Exists(const std::string& path) {
        // GetFileAttributesA fails for a path that does not exist, so this tells whether a file
        // was left behind.
        return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    testing_support::ScratchFolder folder{"streams_test"};
};

} // namespace

TEST_F(FileStreamTest, ModesOnExistingFile) {
    struct Case {
        int mode;
        bool opens;
        const char* contentAfterOpen;
        bool canRead;
        bool canWrite;
    };
    const Case cases[] = {
        {FileCreate, true, "", true, true},
        {FileOpenRead, true, "existing", true, false},
        {FileOpenWrite, true, "existing", false, true},
        {FileOpenReadWrite, true, "existing", true, true},
        {FileCreateNew, false, "existing", false, false},
    };
    for (const Case& c : cases) {
        // Every case recreates the file, since the previous case may have truncated it or written
        // an X into it.
        std::string path = MakeFile("mode.txt", "existing");
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        if (!c.opens) {
            // FileCreateNew fails on an existing file and must leave its content untouched.
            EXPECT_THROW(CFileStream(c.mode, path.c_str(), 0), os_exception);
            EXPECT_EQ("existing", Content(path));
            continue;
        }
        // FILE_SHARE_READ lets Content open the file while this stream holds it.
        CFileStream stream(c.mode, path.c_str(), FILE_SHARE_READ);
        EXPECT_EQ(c.contentAfterOpen, Content(path));
        EXPECT_EQ(0, stream.position());
        char byte;
        if (c.canRead)
            EXPECT_EQ(c.contentAfterOpen[0] ? 1 : 0, stream.ReadBuffer(&byte, 1));
        else
            EXPECT_THROW(stream.ReadBuffer(&byte, 1), os_exception);
        // Rewinds so that the write test starts at the same place for every mode.
        stream.set_position(0);
        if (c.canWrite)
            EXPECT_EQ(1, stream.WriteBuffer("X", 1));
        else
            EXPECT_THROW(stream.WriteBuffer("X", 1), os_exception);
    }
}

TEST_F(FileStreamTest, ModesOnMissingFile) {
    const int creating[] = {FileCreate, FileOpenWrite, FileOpenReadWrite, FileCreateNew};
    for (int mode : creating) {
        // The mode number goes into the name, so each mode meets a file that does not exist yet,
        // which FileCreateNew needs.
        std::string path = PathOf(("new" + std::to_string(mode) + ".txt").c_str());
        {
            CFileStream stream(mode, path.c_str(), 0);
            Write(stream, "fresh", 5);
        }
        EXPECT_EQ("fresh", Content(path)) << "mode " << mode;
    }
    std::string missing = PathOf("missing.txt");
    EXPECT_THROW(CFileStream(FileOpenRead, missing.c_str(), 0), os_exception);
    // A failed read-only open must not create the file.
    EXPECT_FALSE(Exists(missing));
}

TEST_F(FileStreamTest, FailedOpenNamesTheFile) {
    std::string path = MakeFile("taken.txt", "x");
    std::string message =
        MessageOf<os_exception>([&] { CFileStream stream(FileCreateNew, path.c_str(), 0); });
    std::string prefix = "Open file '" + path + "'";
    EXPECT_EQ(prefix, message.substr(0, prefix.size()));
    // The system's reason follows the quoted path, so the message is longer than the prefix.
    EXPECT_GT(message.size(), prefix.size()) << "the system's reason follows";
}

TEST_F(FileStreamTest, ShareFlagsReachTheSystem) {
    std::string path = MakeFile("shared.txt", "x");
    {
        CFileStream exclusive(FileOpenRead, path.c_str(), 0);
        // The first stream shares nothing, so a second open of any kind is refused.
        EXPECT_THROW(CFileStream(FileOpenRead, path.c_str(), FILE_SHARE_READ), os_exception);
    }
    CFileStream first(FileOpenRead, path.c_str(), FILE_SHARE_READ);
    // Two opens that both share reading can coexist.
    CFileStream second(FileOpenRead, path.c_str(), FILE_SHARE_READ);
    EXPECT_EQ(1, second.size());
}

TEST_F(FileStreamTest, SeekSizeAndPosition) {
    std::string path = MakeFile("seek.txt", "0123456789");
    CFileStream stream(FileOpenReadWrite, path.c_str(), 0);
    EXPECT_EQ(10, stream.size());
    EXPECT_EQ(0, stream.position());
    // Three back from the end of 10 is 7; two back from 7 is 5; reading two bytes leaves the
    // position at 7.
    EXPECT_EQ(7, stream.seek(-3, FromEnd));
    EXPECT_EQ(5, stream.seek(-2, FromCurrent));
    char buffer[3] = {};
    Read(stream, buffer, 2);
    EXPECT_EQ("56", std::string(buffer, 2));
    EXPECT_EQ(7, stream.position());
    // size() leaves the position where it was.
    EXPECT_EQ(10, stream.size());
    EXPECT_EQ(7, stream.position());
    // A negative position fails with this message rather than an os_exception.
    EXPECT_EQ("set stream position fail", MessageOf<exception>([&] { stream.set_position(-1); }));
}

TEST_F(FileStreamTest, SetSizeTruncatesAndExtends) {
    std::string path = MakeFile("size.txt", "0123456789");
    {
        CFileStream stream(FileOpenReadWrite, path.c_str(), FILE_SHARE_READ);
        stream.set_size(4);
        EXPECT_EQ(4, stream.size());
        // Shrinking takes effect at once, visible to a second open of the file.
        EXPECT_EQ("0123", Content(path));
        stream.set_size(6);
        EXPECT_EQ(6, stream.size());
        stream.Flush();
    }
    // The two bytes added by growing the file read back as zeros.
    EXPECT_EQ(std::string("0123\0\0", 6), Content(path));
}

TEST_F(FileStreamTest, ReadAtEndGivesZero) {
    std::string path = MakeFile("end.txt", "ab");
    CFileStream stream(FileOpenRead, path.c_str(), 0);
    char buffer[8];
    EXPECT_EQ(2, stream.ReadBuffer(buffer, 8));
    EXPECT_EQ(0, stream.ReadBuffer(buffer, 8));
    stream.Flush(); // nothing to flush on a read-only file, and no failure either
}

TEST_F(FileStreamTest, FileIsClosedWithItsStream) {
    std::string path = MakeFile("closed.txt", "x");
    {
        // Pointer deletes the stream at the end of the block, which must close the file handle.
        Pointer<CFileStream> owned(new CFileStream(FileOpenRead, path.c_str(), 0));
        EXPECT_EQ(1, owned->size());
    }
    // An exclusive open succeeds only when nobody else holds the file.
    CFileStream again(FileOpenReadWrite, path.c_str(), 0);
    EXPECT_EQ(1, again.size());
}

TEST(FileStream, InvalidModeIsRefused) {
    // A mode value of 7 is refused as a parameter error.
    EXPECT_THROW(CFileStream(7, "whatever.txt", 0), invalid_parameter);
}
