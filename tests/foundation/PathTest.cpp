/*
 * Tests slib path helpers in three groups: pure string manipulation of names, locating the running
 * executable, and file system operations. The file system tests each run in a fresh
 * ScratchDirectory, where File writes test files. The tests join relative names to scratch.path by
 * plain concatenation, so that path is expected to end with a backslash. Failure tests check both
 * the thrown os_exception's message and its Win32 code. They also check the state left behind,
 * such as an unchanged target or Path.
 */
#include "foundation/Exception.h"
#include "foundation/Path.h"
#include "foundation/StringList.h"
#include "foundation/Translator.h"

#include "support/ScratchFolder.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using slib::string;

using testing_support::Items;

namespace {

// The result is computed while the case array is built, so every function under test has run
// before the loop only compares texts.
struct NameCase {
    const char* what;
    string result;
    const char* expected;
};

// A scratch folder that tests fill with files.
class ScratchDirectory {
public:
    // Members are initialized in declaration order, so folder exists before path reads
    // folder.Path().
    ScratchDirectory() : folder("pathtest"), path(folder.Path().c_str()) {}

    // Creates the file (and its directories) holding the text; returns its full path.
    string File(const char* relative, const char* text = "data") const {
        string full = path + relative;
        // Given a file path, CreateDirectories makes only the directory part, as a later test
        // shows, so the stream below creates the file itself.
        slib::CreateDirectories(full);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned; binary mode keeps the bytes exact.
        std::ofstream(full.CStr(), std::ios::binary) << text;
        return full;
    }

    testing_support::ScratchFolder folder;
    string path;
};

std::string ReadAll(const string& path) {
    std::ifstream in(path.CStr(), std::ios::binary);
    // Reads the whole file as raw bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsDirectory(const string& path) {
    DWORD attributes = GetFileAttributesA(path.CStr());
    // INVALID_FILE_ATTRIBUTES has every bit set, including the directory bit, so it must be ruled
    // out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

TEST(PathTest, NameFunctions) {
    using namespace slib;
    // In these cases, Drive returns the text up to and including the first colon, for example
    // "pack:entry" gives "pack:", and returns nothing when the colon is at position 0.
    // ChangeExtension looks for a dot only after the last backslash, so "C:\x.y\file" gains ".ini"
    // instead of being cut at "x.y".
    const NameCase cases[] = {
        {"Combine with separator", Combine("C:\\dir\\", "file.txt"), "C:\\dir\\file.txt"},
        {"Combine without separator", Combine("C:\\dir", "file.txt"), "C:\\dir\\file.txt"},
        {"Combine empty directory", Combine("", "file.txt"), "file.txt"},
        {"trailing added", IncludeTrailingBackslash("C:\\dir"), "C:\\dir\\"},
        {"trailing kept", IncludeTrailingBackslash("C:\\dir\\"), "C:\\dir\\"},
        {"trailing of empty", IncludeTrailingBackslash(""), ""},
        {"Directory", Directory("C:\\dir\\sub\\file.txt", false), "C:\\dir\\sub"},
        {"Directory kept separator", Directory("C:\\dir\\sub\\file.txt", true), "C:\\dir\\sub\\"},
        {"Directory of bare name", Directory("file.txt", true), ""},
        {"FileName", FileName("C:\\dir\\file.txt"), "file.txt"},
        {"FileName of bare name", FileName("file.txt"), "file.txt"},
        {"FileName of directory", FileName("C:\\dir\\"), ""},
        {"Drive", Drive("C:\\dir\\file.txt"), "C:"},
        {"Drive of longer name", Drive("pack:entry"), "pack:"},
        {"Drive without colon", Drive("\\dir\\file.txt"), ""},
        {"Drive with leading colon", Drive(":\\dir"), ""},
        {"ChangeExtension replaces", ChangeExtension("C:\\dir\\file.exe", "ini"),
         "C:\\dir\\file.ini"},
        {"ChangeExtension ignores dotted directory", ChangeExtension("C:\\x.y\\file", "ini"),
         "C:\\x.y\\file.ini"},
        {"ChangeExtension replaces the last only", ChangeExtension("a.tar.gz", "zip"), "a.tar.zip"},
        {"SetFileName", SetFileName("C:\\dir\\launcher.exe", "setup.ini"), "C:\\dir\\setup.ini"},
        {"SetFileName of bare name", SetFileName("launcher.exe", "setup.ini"), "setup.ini"},
    };
    for (const NameCase& c : cases)
        EXPECT_STREQ(c.expected, c.result.CStr()) << c.what;
}

TEST(PathTest, ExecutablePathNamesTheRunningProgram) {
    string path = slib::ExecutablePath();
    // The true argument makes the comparison ignore case, since the case of the returned path can
    // differ from the expected name.
    EXPECT_TRUE(slib::FileName(path).Equals("test_foundation.exe", true)) << path.CStr();
    EXPECT_TRUE(slib::FileExists(path));
    EXPECT_STREQ(path.CStr(), slib::Path::Executable().Text().CStr());
}

TEST(PathTest, FileExistsFindsFilesDirectoriesAndPatterns) {
    ScratchDirectory scratch;
    scratch.File("sub\\file.txt");
    EXPECT_TRUE(slib::FileExists(scratch.path + "sub\\file.txt"));
    EXPECT_TRUE(slib::FileExists(scratch.path + "sub\\"));
    EXPECT_TRUE(slib::FileExists(scratch.path + "sub"));
    // A wildcard pattern counts as existing when at least one entry matches.
    EXPECT_TRUE(slib::FileExists(scratch.path + "sub\\*.txt"));
    EXPECT_FALSE(slib::FileExists(scratch.path + "sub\\*.dat"));
    EXPECT_FALSE(slib::FileExists(scratch.path + "missing.txt"));
}

TEST(PathTest, CopyToCopiesAndOverwritesWhenAsked) {
    ScratchDirectory scratch;
    string source = scratch.File("source.txt", "new");
    string target = scratch.File("target.txt", "old");
    slib::CopyTo(source, target, true);
    EXPECT_EQ("new", ReadAll(target));
    slib::CopyTo(source, scratch.path + "fresh.txt", false);
    EXPECT_EQ("new", ReadAll(scratch.path + "fresh.txt"));
}

TEST(PathTest, CopyToAnExistingFileWithoutOverwriteThrows) {
    ScratchDirectory scratch;
    string source = scratch.File("source.txt", "new");
    string target = scratch.File("target.txt", "old");
    // The expected text goes through the same Tr lookup as CopyTo, so the check holds whatever the
    // translation is.
    string operation =
        string::Format(slib::Tr("Copying file '%s' to '%s'.").CStr(), source.CStr(), target.CStr());
    try {
        slib::CopyTo(source, target, false);
        FAIL() << "no exception";
    } catch (const slib::os_exception& error) {
        // StartsWith takes the prefix first, so the message must begin with the operation text,
        // and anything after it, such as the system's error text, is allowed.
        EXPECT_TRUE(string::StartsWith(operation, error.Message())) << error.Message().CStr();
        EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_EXISTS), error.Code());
    }
    // The failed copy must leave the old content in place.
    EXPECT_EQ("old", ReadAll(target));
}

TEST(PathTest, RenameToMovesTheFileAndThePathFollows) {
    ScratchDirectory scratch;
    slib::Path path(scratch.File("old.txt", "text"));
    string newName = scratch.path + "new.txt";
    path.RenameTo(newName);
    EXPECT_STREQ(newName.CStr(), path.Text().CStr());
    EXPECT_EQ("text", ReadAll(newName));
    EXPECT_FALSE(slib::FileExists(scratch.path + "old.txt"));
}

TEST(PathTest, FailedRenameThrowsAndThePathStays) {
    ScratchDirectory scratch;
    string missing = scratch.path + "missing.txt";
    string newName = scratch.path + "new.txt";
    slib::Path path(missing);
    string operation = string::Format(slib::Tr("Rename file '%s' to '%s'.").CStr(), missing.CStr(),
                                      newName.CStr());
    try {
        path.RenameTo(newName);
        FAIL() << "no exception";
    } catch (const slib::os_exception& error) {
        EXPECT_TRUE(string::StartsWith(operation, error.Message())) << error.Message().CStr();
    }
    // After a failed rename the Path object keeps its old text.
    EXPECT_STREQ(missing.CStr(), path.Text().CStr());
}

TEST(PathTest, RemoveFileClimbsEmptyParentsAndStopsAtAFullOne) {
    ScratchDirectory scratch;
    string file = scratch.File("t\\a\\b\\f.txt");
    scratch.File("t\\other.txt");
    // With parent climbing on, removing f.txt also deletes the now-empty b and a, and stops at t
    // because other.txt is still there.
    EXPECT_TRUE(slib::RemoveFile(file, true));
    EXPECT_FALSE(slib::FileExists(file));
    EXPECT_FALSE(slib::FileExists(scratch.path + "t\\a"));
    EXPECT_TRUE(slib::FileExists(scratch.path + "t\\other.txt"));
    EXPECT_TRUE(IsDirectory(scratch.path + "t"));
}

TEST(PathTest, RemoveFileWithoutParentsKeepsTheDirectory) {
    ScratchDirectory scratch;
    string file = scratch.File("a\\f.txt");
    EXPECT_TRUE(slib::RemoveFile(file, false));
    EXPECT_FALSE(slib::FileExists(file));
    EXPECT_TRUE(IsDirectory(scratch.path + "a"));
    // Removing a file that is already gone returns false and touches no directory, even with
    // climbing on.
    EXPECT_FALSE(slib::RemoveFile(file, true));
    EXPECT_TRUE(IsDirectory(scratch.path + "a"));
}

TEST(PathTest, CreateDirectoriesMakesEveryLevelOfTheDirectoryPart) {
    ScratchDirectory scratch;
    scratch.File("existing\\f.txt");
    // The last component is taken as a file name, so only the directory part is made, and the
    // existing levels are accepted without error.
    slib::CreateDirectories(scratch.path + "existing\\new\\deeper\\file.txt");
    EXPECT_TRUE(IsDirectory(scratch.path + "existing\\new\\deeper"));
    EXPECT_FALSE(slib::FileExists(scratch.path + "existing\\new\\deeper\\file.txt"));
    // A trailing backslash makes the whole text the directory part.
    slib::CreateDirectories(scratch.path + "other\\");
    EXPECT_TRUE(IsDirectory(scratch.path + "other"));
}

TEST(PathTest, FindFilesListsRelativeNamesParentsFirstAndSkipsDotDirectories) {
    ScratchDirectory scratch;
    scratch.File("root.txt");
    scratch.File("root.dat");
    scratch.File("sub\\one.txt");
    scratch.File("sub\\deeper\\two.txt");
    scratch.File("sub.txt\\inside.dat");
    scratch.File(".svn\\hidden.txt");
    scratch.File("sub\\.cache\\hidden.txt");

    slib::StringList flat;
    // Without recursion only root.txt is found: root.dat does not match, and sub.txt is a
    // directory, which is not listed even though its name matches.
    slib::FindFiles(scratch.path, "", "*.txt", flat, false);
    EXPECT_EQ(std::vector<std::string>{"root.txt"}, Items(flat));

    slib::StringList all;
    // The root is passed without its trailing backslash, so FindFiles must add the separator
    // itself. The results are relative, with a parent's files before those of its subdirectories,
    // and the files under .svn and .cache are not listed.
    slib::FindFiles(scratch.path.Mid(0, scratch.path.Length() - 1), "", "*.txt", all, true);
    std::vector<std::string> found = Items(all);
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ("root.txt", found[0]);
    EXPECT_EQ("sub\\one.txt", found[1]);
    EXPECT_EQ("sub\\deeper\\two.txt", found[2]);

    slib::StringList fromSub;
    // The second argument is a relative starting directory that is kept as a prefix on each
    // result, and "*" lists files only, not the deeper or .cache directories.
    slib::FindFiles(scratch.path, "sub\\", "*", fromSub, true);
    EXPECT_EQ((std::vector<std::string>{"sub\\one.txt", "sub\\deeper\\two.txt"}), Items(fromSub));
}
