/*
 * Tests of the streams library's simple stream types: a program resource read as a stream, the
 * null stream, a chunk stream that caps reads and writes over an inner stream, and the
 * standard-stream wrapper in binary mode. Helpers read whole files through CFileStream. Another
 * helper points standard output or input at a temporary file and restores it afterwards.
 */
#include "streams/ChunkStream.h"
#include "streams/FileStream.h"
#include "streams/NullStream.h"
#include "streams/ResourceStream.h"
#include "streams/StdStream.h"

#include "StreamTestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

using namespace slib;
using streams_test::MessageOf;
using streams_test::Pattern;
using streams_test::RecordingObserver;

namespace {

// Joins the LAUNCHER_SOURCE_DIR macro to a path relative to the source tree.
std::string SourceFile(const char* relative) {
    return std::string("Z:") + LAUNCHER_SOURCE_DIR + "/" + relative;
}

std::string FileContent(const std::string& path) {
    // Opened with FILE_SHARE_READ, so other readers may keep the file open at the same time.
    CFileStream file(FileOpenRead, path.c_str(), FILE_SHARE_READ);
    std::string content(file.size(), '\0');
    Read(file, &content[0], static_cast<int32_t>(content.size()));
    return content;
}

} // namespace

TEST(ResourceStream, ReadsTheProgramsBinResource) {
    std::string expected = FileContent(SourceFile("tests/support/test_data.bin"));
    ASSERT_EQ(300u, expected.size());
    CResourceStream stream("TESTDATA");
    ASSERT_EQ(300, stream.size());
    std::string content(300, '\0');
    Read(stream, &content[0], 300);
    EXPECT_EQ(expected, content);

    // seek returns the new position: 300 - 10 = 290.
    EXPECT_EQ(290, stream.seek(-10, FromEnd));
    char tail[10];
    Read(stream, tail, 10);
    EXPECT_EQ(0, std::memcmp(expected.data() + 290, tail, 10));
}

TEST(ResourceStream, MissingResourceIsEmpty) {
    CResourceStream stream("NO_SUCH_RESOURCE");
    EXPECT_EQ(0, stream.size());
    char byte;
    // A missing resource reads as empty instead of throwing.
    EXPECT_EQ(0, stream.ReadBuffer(&byte, 1));
}

TEST(ResourceStream, RefusesChanges) {
    CResourceStream stream("TESTDATA");
    EXPECT_EQ("CResourceStream::WriteBuffer - invalid operation",
              MessageOf<exception>([&] { stream.WriteBuffer("x", 1); }));
    EXPECT_EQ("CResourceStream::set_size - invalid operation",
              MessageOf<exception>([&] { stream.set_size(1); }));
    // 301 is one past the 300-byte end, so moving there throws.
    EXPECT_THROW(stream.set_position(301), exception);
    EXPECT_EQ(300, stream.size());
}

TEST(NullStream, SwallowsWritesAndReadsZeros) {
    CNullStream stream;
    // Writes report every byte as written, though nothing is kept.
    EXPECT_EQ(5, stream.WriteBuffer("abcde", 5));
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(4, stream.ReadBuffer(buffer, 4));
    EXPECT_EQ(0, std::memcmp("\0\0\0\0", buffer, 4));
    stream.set_size(100);
    stream.set_position(50);
    // set_size and set_position are ignored, so both values stay 0.
    EXPECT_EQ(0, stream.position());
    EXPECT_EQ(0, stream.size());
    EXPECT_EQ(0, stream.seek(10, FromBeginning));
}

TEST(ChunkStream, ReadsNoMoreThanItsLimit) {
    std::vector<char> bytes = Pattern(100);
    CMemoryStream inner;
    Write(inner, bytes.data(), 100);
    // The chunk starts at the inner stream's current position, 20, not at 0.
    inner.set_position(20);
    RecordingObserver observer;
    AttachObserver(inner, &observer);

    CChunkStream chunk(inner, 10);
    EXPECT_EQ(10, chunk.size());
    char buffer[100];
    // With a 10-byte limit, reading 6 leaves 4. The next request for 100 gets 4, and the third
    // gets 0 without reaching the inner stream, as the observer's two counts of 6 and 4 show.
    EXPECT_EQ(6, chunk.ReadBuffer(buffer, 6));
    EXPECT_EQ(4, chunk.ReadBuffer(buffer + 6, 100));
    EXPECT_EQ(0, chunk.ReadBuffer(buffer, 100));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 20, buffer, 10));
    EXPECT_EQ(10, chunk.position());
    // The inner stream moved by exactly the 10 bytes taken: 20 + 10 = 30.
    EXPECT_EQ(30, inner.position());
    EXPECT_EQ((std::vector<int32_t>{6, 4}), observer.CountsFor(&inner));
    DetachObserver(inner, &observer);
}

TEST(ChunkStream, WindowOverShortInnerStopsWithInner) {
    CMemoryStream inner;
    Write(inner, "abc", 3);
    inner.set_position(0);
    CChunkStream chunk(inner, 10);
    char buffer[10];
    // The inner stream ends first: 3 bytes, then 0, even though the limit is 10.
    EXPECT_EQ(3, chunk.ReadBuffer(buffer, 10));
    EXPECT_EQ(0, chunk.ReadBuffer(buffer, 10));
    EXPECT_EQ(3, chunk.position());
}

TEST(ChunkStream, WritesNoMoreThanItsLimitAndCanBeWidened) {
    CMemoryStream inner;
    CChunkStream chunk(inner, 4);
    // Only the first 4 of 6 bytes fit, and the write reports 4 instead of failing.
    EXPECT_EQ(4, chunk.WriteBuffer("abcdef", 6));
    // Write throws when fewer bytes are written than asked: here 0 of 1, at the limit.
    EXPECT_EQ("write to stream fail", MessageOf<exception>([&] { Write(chunk, "g", 1); }));
    // Raising the size widens the limit from 4 to 6, so two more bytes fit. "ef" was never
    // written, so the inner stream holds "abcd" followed by "gh".
    chunk.set_size(6);
    Write(chunk, "gh", 2);
    EXPECT_EQ("abcdgh", std::string(inner.Memory(), inner.size()));
    EXPECT_EQ(6, chunk.position());
}

TEST(ChunkStream, CannotSeek) {
    CMemoryStream inner;
    CChunkStream chunk(inner, 4);
    EXPECT_EQ("CStream::seek unsupported",
              MessageOf<exception>([&] { chunk.seek(0, FromBeginning); }));
    // Moving the position fails with the same message as seeking.
    EXPECT_EQ("CStream::seek unsupported", MessageOf<exception>([&] { chunk.set_position(0); }));
}

namespace {

// Points a standard stream's descriptor at a file for the duration of a test.
class RedirectedDescriptor {
public:
    // Flushes first so bytes already buffered for the stream reach its old target, then keeps a
    // duplicate of the descriptor to restore later.
    RedirectedDescriptor(FILE* file, const std::string& path, int flags) : file(file) {
        std::fflush(file);
        descriptor = _fileno(file);
        saved = _dup(descriptor);
        int target = _open(path.c_str(), flags | _O_BINARY, 0600);
        // The descriptor now refers to the file. The descriptor from _open is closed because _dup2
        // made its own copy.
        _dup2(target, descriptor);
        _close(target);
    }
    ~RedirectedDescriptor() {
        std::fflush(file);
        // Flushing before the restore sends buffered output to the file. Text mode is then set
        // again on the restored descriptor.
        _dup2(saved, descriptor);
        _close(saved);
        _setmode(descriptor, _O_TEXT);
    }

private:
    FILE* file;
    int descriptor;
    int saved;
};

std::string TempPath(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id stops tests running side by side from sharing a file.
    return std::string(temp) + name + std::to_string(GetCurrentProcessId());
}

} // namespace

TEST(StdStream, WritesStandardOutputInBinaryMode) {
    std::string path = TempPath("stdout_");
    {
        RedirectedDescriptor redirect(stdout, path, _O_WRONLY | _O_CREAT | _O_TRUNC);
        // Text mode is forced, so the test passes only if CStdStream switches the descriptor to
        // binary itself. In text mode each LF would be written as CR LF.
        _setmode(_fileno(stdout), _O_TEXT);
        CStdStream stream;
        Write(stream, "line\nnext\n", 10);
    }
    EXPECT_EQ("line\nnext\n", FileContent(path));
    DeleteFileA(path.c_str());
}

TEST(StdStream, ReadsStandardInputInBinaryMode) {
    std::string path = TempPath("stdin_");
    {
        CFileStream file(FileCreate, path.c_str(), 0);
        // The literal is split after \x1a because a following c would be read as part of the hex
        // escape.
        Write(file,
              "a\r\nb\x1a"
              "c",
              6);
    }
    {
        RedirectedDescriptor redirect(stdin, path, _O_RDONLY);
        // In text mode a read would turn CR LF into LF and stop at the \x1a byte, so getting all 6
        // bytes back unchanged shows binary mode.
        _setmode(_fileno(stdin), _O_TEXT);
        CStdStream stream;
        char buffer[16];
        EXPECT_EQ(6, stream.ReadBuffer(buffer, 16));
        EXPECT_EQ(std::string("a\r\nb\x1a"
                              "c",
                              6),
                  std::string(buffer, 6));
        // Standard input is at the end of the file, so the read gives 0 bytes.
        EXPECT_EQ(0, stream.ReadBuffer(buffer, 16));
    }
    DeleteFileA(path.c_str());
}
