// The file patcher: patch sections of ini texts and pack entries, substitution values, and the
// XML files it rewrites on their way to the movie.
#include "updater/XmlFilePatcher.h"

#include "foundation/String.h"
#include "foundation/StringList.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"
#include "support/HostCommand.h"
#include "support/TestLog.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <string>

using slib::string;
using testing_support::Items;
using testing_support::Text;

namespace {

// Splits the text into lines so that AddLines receives it as it would the lines of an ini file.
slib::StringList Lines(const std::string& text) {
    slib::StringList lines;
    lines.SetText(string(text.data(), static_cast<int>(text.size())));
    return lines;
}

// A plain pack in memory.
class MemoryPack {
public:
    // The pack writes no encryption, so entries hold their text exactly as Put gives it.
    MemoryPack() : pack(new slib::CMemoryStream, true, Plain()) {}

    void Put(const std::string& name, const std::string& content) {
        slib::CMemoryStream source;
        // With empty content nothing is written, so the entry is empty;
        // MissingOrEmptySourcesAddNothing relies on this.
        if (!content.empty())
            slib::Write(source, content.data(), static_cast<int32_t>(content.size()));
        // The pack reads the entry from the current position, so the stream is rewound first.
        source.set_position(0);
        pack.Write(string(name.c_str()), &source);
    }

    CPackFile pack;

private:
    static PackSettings Plain() {
        PackSettings settings;
        settings.cryptMethod = PackCryptNone;
        return settings;
    }
};

// The file after the patcher has rewritten it.
std::string Patched(CXmlFilePatcher& patcher, const std::string& name, const std::string& xml) {
    slib::CMemoryStream file;
    if (!xml.empty())
        slib::Write(file, xml.data(), static_cast<int32_t>(xml.size()));
    patcher.Apply(string(name.c_str()), file);
    // An empty stream may give no memory at all, so a null pointer is swapped for "" before the
    // zero-length copy.
    return std::string(file.Memory() != nullptr ? file.Memory() : "", file.size());
}

// Its base name gives the program's own patch entry "Kestrelon.ini". A pack supplies that entry
// without any AddSource call, as LaterSourcesOverrideEarlierOnes and RefreshFollowsThePack show.
const char kProgram[] = "C:\\Games\\Kestrelon.exe";

} // namespace

// The built-in settings carry their loader.ini patches under "[_ini\...]", which is an
// ordinary section: the shipped program patches nothing until a pack or file says so.
TEST(XmlFilePatcher, BuiltInSettingsPatchNothing) {
    slib::StringList builtIn;
    slib::LoadFromFile(
        builtIn, testing_support::WinePath(LAUNCHER_SOURCE_DIR "/src/resources/SETUP.INI").c_str());
    ASSERT_GE(builtIn.IndexOf("[_ini\\loader.ini]"), 0);
    CXmlFilePatcher patcher(kProgram);
    // The "_ini" prefix is not recognised, so no file gets patches. The file comes back byte for
    // byte, not reprinted as a file with patches would be.
    patcher.AddLines(builtIn);
    EXPECT_EQ(patcher.Files().Count, 0);
    EXPECT_FALSE(patcher.HasPatches("loader.ini"));
    const std::string loader = "<data><setup/></data>";
    EXPECT_EQ(Patched(patcher, "loader.ini", loader), loader);
}

// One case per rule of the patch lines and paths: the ini text, the file it patches, and the
// file before and after.
TEST(XmlFilePatcher, PatchesRewriteTheFile) {
    struct Case {
        const char* what;
        const char* ini;
        const char* input;
        const char* output;
    } cases[] = {
        {"missing elements are created on the way to the attribute",
         "[ini\\loader.ini]\ndata\\setup\\server_port\\@val=31434\n", "",
         "<data>\n\t<setup>\n\t\t<server_port val=\"31434\" />\n\t</setup>\n</data>\n"},
        {"an existing attribute keeps its place, a new one goes last",
         "[ini\\loader.ini]\ndata\\host\\@val=10.0.0.1\ndata\\host\\@port=1\n",
         "<data><host val=\"x\" id=\"7\"/></data>",
         "<data>\n\t<host val=\"10.0.0.1\" id=\"7\" port=\"1\" />\n</data>\n"},
        {"the first of several elements of a name is the one patched",
         "[ini\\loader.ini]\ndata\\item\\@n=9\n", "<data><item n=\"1\"/><item n=\"2\"/></data>",
         "<data>\n\t<item n=\"9\" />\n\t<item n=\"2\" />\n</data>\n"},
        {"a last step without @ sets the element's text and keeps its children",
         "[ini\\loader.ini]\ndata\\title=Casino\n", "<data><title>Old<b/>tail</title></data>",
         "<data>\n\t<title>\n\t\tCasino\n\t\t<b />\n\t</title>\n</data>\n"},
        {"an element text that is empty leaves the element without text",
         "[ini\\loader.ini]\ndata\\title=\n", "<data><title>Old</title></data>",
         "<data>\n\t<title />\n</data>\n"},
        {"a text node that reads like the step is no element to descend into",
         "[ini\\loader.ini]\ndata\\setup\\@v=1\n", "<data>setup</data>",
         "<data>\n\tsetup\n\t<setup v=\"1\" />\n</data>\n"},
        {"path and value are taken as they stand, blanks included",
         "[ini\\loader.ini]\ndata\\@a= b c \n", "<data/>", "<data a=\" b c \" />\n"},
        {"lines without '=' or beginning with it are no patches; ';' starts no comment",
         "[ini\\loader.ini]\n\n=data\\@x=1\njust text\n;data\\@y=2\n", "<data/>",
         "<data />\n<;data y=\"2\" />\n"},
        {"the value is escaped as XML needs", "[ini\\loader.ini]\ndata\\@v=a<b&\"c\"\n", "<data/>",
         "<data v='a&lt;b&amp;&quot;c&quot;' />\n"},
        {"a one-step attribute path has no element and is skipped",
         "[ini\\loader.ini]\n@val=1\ndata\\@ok=1\n", "<data/>", "<data ok=\"1\" />\n"},
        {"a section without patches still reprints the file in the printed form",
         "[ini\\loader.ini]\n[other]\nx=1\n",
         "<?xml version=\"1.0\"?>\r\n<data>\r\n    <a  v='1'/>\r\n</data>\r\n",
         "<?xml version=\"1.0\" ?>\n<data>\n\t<a v=\"1\" />\n</data>\n"},
        {"a broken file is patched as far as the parser got", "[ini\\loader.ini]\nx\\@v=1\n",
         "not xml <", "<x v=\"1\" />\n"},
    };
    // A section counts for HasPatches even when it holds no patch lines, as in the "[other]" case.
    // The output is always reprinted with tabs and double quotes, except that a value containing a
    // double quote is put in single quotes. A line starting with ';' is an ordinary path, so
    // "<;data />" becomes a second root element.
    for (const Case& c : cases) {
        CXmlFilePatcher patcher(kProgram);
        patcher.AddLines(Lines(c.ini));
        ASSERT_TRUE(patcher.HasPatches("loader.ini")) << c.what;
        EXPECT_EQ(Patched(patcher, "loader.ini", c.input), c.output) << c.what;
    }
}

TEST(XmlFilePatcher, OneStepAttributePathIsLogged) {
    CXmlFilePatcher patcher(kProgram);
    patcher.AddLines(Lines("[ini\\a.xml]\n@val=1\n"));
    Patched(patcher, "a.xml", "<a/>");
    // The log line names the file and the path that was skipped.
    EXPECT_TRUE(testing_support::LogHas("[patcher] a.xml : skipped '@val'"));
}

TEST(XmlFilePatcher, SectionHeadersAndFileNames) {
    CXmlFilePatcher patcher(kProgram);
    // Only the exact lowercase "ini\" prefix opens a patch section; "_ini" and "INI" are ignored.
    // The name after the prefix is kept as written, so "dir\c.xml" keeps its backslash.
    patcher.AddLines(Lines("[_ini\\x.xml]\na\\@v=0\n"
                           "[INI\\y.xml]\na\\@v=0\n"
                           "[ini\\a.xml]\na\\@v=1\n"
                           "[ini\\b.xml]\nb\\@v=2\n"
                           "[ini\\dir\\c.xml]\nc\\@v=3\n"
                           "[ini\\d.xml] \nd\\@v=4\n"));
    EXPECT_EQ(Items(patcher.Files()), (std::vector<std::string>{"a.xml", "b.xml", "dir\\c.xml"}));
    EXPECT_EQ(Patched(patcher, "a.xml", "<a/>"), "<a v=\"1\" />\n");
    EXPECT_EQ(Patched(patcher, "b.xml", "<b/>"), "<b v=\"2\" />\n");
    EXPECT_TRUE(patcher.HasPatches("dir\\c.xml"));
    // File names are matched exactly: a forward slash or a different letter case finds nothing.
    EXPECT_FALSE(patcher.HasPatches("dir/c.xml"));
    EXPECT_FALSE(patcher.HasPatches("A.xml"));
    EXPECT_FALSE(patcher.HasPatches("x.xml"));
    EXPECT_FALSE(patcher.HasPatches("y.xml"));
    // A header with a blank after its ']' is no header: its lines stay with the section before.
    EXPECT_FALSE(patcher.HasPatches("d.xml"));
    // Index 2 is the third file in Files, "dir\c.xml". It also holds the d line, because the
    // header with a trailing blank did not open a section.
    EXPECT_EQ(Items(patcher.PatchesAt(2)), (std::vector<std::string>{"c\\@v=3", "d\\@v=4"}));
}

TEST(XmlFilePatcher, TextOfOneLineHoldsNoSections) {
    CXmlFilePatcher patcher(kProgram);
    // With no line after the header there are no patches, and no file is listed.
    patcher.AddLines(Lines("[ini\\a.xml]"));
    EXPECT_EQ(patcher.Files().Count, 0);
}

TEST(XmlFilePatcher, SubstitutionValues) {
    CXmlFilePatcher patcher(kProgram);
    // Values are "NAME=value" entries. "$NAME$" as a whole patch value becomes the value, with
    // names compared case-sensitively. An unknown name, or "$guid$" against "GUID", gives an empty
    // value. An entry without '=' provides nothing. A value that is not wrapped in '$' on both
    // sides, such as "GUID$" or "$", stays as written.
    patcher.Values().Add("GUID=4A-17");
    patcher.Values().Add("server=host.example");
    patcher.Values().Add("/fullcheck");
    patcher.AddLines(Lines("[ini\\a.xml]\n"
                           "a\\@guid=$GUID$\n"
                           "a\\@none=$NOSUCH$\n"
                           "a\\@server=$server$\n"
                           "a\\@case=$guid$\n"
                           "a\\@plain=GUID$\n"
                           "a\\@dollar=$\n"));
    EXPECT_EQ(Patched(patcher, "a.xml", "<a/>"),
              "<a guid=\"4A-17\" none=\"\" server=\"host.example\" case=\"\" plain=\"GUID$\" "
              "dollar=\"$\" />\n");
}

// A later source wins path by path, and every path keeps the place where it first appeared.
TEST(XmlFilePatcher, LaterSourcesOverrideEarlierOnes) {
    MemoryPack pack;
    pack.Put("Kestrelon.ini", "[ini\\loader.ini]\nd\\@a=program\nd\\@b=program\nd\\@c=program\n"
                              "d\\@d=program\nd\\@e=program\n");
    pack.Put("pack.ini", "[ini\\loader.ini]\nd\\@c=pack\nd\\@f=pack\n");
    pack.Put("client.ini", "[ini\\loader.ini]\nd\\@d=client\n");
    pack.Put("extra.ini", "[ini\\loader.ini]\nd\\@e=extra\n");

    CXmlFilePatcher patcher(kProgram);
    // Refresh reads the program's own "Kestrelon.ini" first. The AddLines call and the three
    // sources follow, and each one overrides the paths it repeats. So b comes from the built-in
    // lines, c from "pack.ini" (added after those lines), d from "client.ini" and e from
    // "extra.ini". f is new, so it goes last.
    patcher.Refresh(&pack.pack);
    patcher.AddLines(Lines("[ini\\loader.ini]\nd\\@b=builtin\nd\\@c=builtin\n"));
    patcher.AddSource("pack.ini");
    patcher.AddSource("client.ini");
    patcher.AddSource("extra.ini");

    // The program's entry leads the list even though it was never passed to AddSource.
    EXPECT_EQ(Items(patcher.Sources()),
              (std::vector<std::string>{"Kestrelon.ini", "pack.ini", "client.ini", "extra.ini"}));
    EXPECT_EQ(Patched(patcher, "loader.ini", "<d/>"),
              "<d a=\"program\" b=\"builtin\" c=\"pack\" d=\"client\" e=\"extra\" f=\"pack\" "
              "/>\n");
}

// Patch lines run in the order their paths first appeared, so a later source that changes an
// early path still applies it first.
TEST(XmlFilePatcher, OverriddenPathKeepsItsPlaceInTheOrder) {
    CXmlFilePatcher patcher(kProgram);
    patcher.AddLines(Lines("[ini\\a.xml]\nr\\first=one\nr\\second=two\n"));
    patcher.AddLines(Lines("[ini\\a.xml]\nr\\second=2\nr\\first=1\n"));
    // The second text changes both values, but each path keeps its first position, so "first" is
    // still applied before "second".
    EXPECT_EQ(Items(patcher.PatchesAt(0)), (std::vector<std::string>{"r\\first=1", "r\\second=2"}));
    // From an empty file the root and both elements are created; a plain text value prints inline.
    EXPECT_EQ(Patched(patcher, "a.xml", ""),
              "<r>\n\t<first>1</first>\n\t<second>2</second>\n</r>\n");
}

TEST(XmlFilePatcher, SourceIsReadOnceEvenWhenItChanges) {
    MemoryPack pack;
    pack.Put("pack.ini", "[ini\\a.xml]\na\\@v=1\n");
    CXmlFilePatcher patcher(kProgram);
    patcher.Refresh(&pack.pack);
    patcher.AddSource("pack.ini");
    pack.Put("pack.ini", "[ini\\a.xml]\na\\@v=2\n[ini\\b.xml]\nb\\@v=2\n");
    // A name that has already been read is not read again, so the changed entry is ignored: v
    // stays 1 and b.xml gets nothing.
    patcher.AddSource("pack.ini");
    EXPECT_EQ(Patched(patcher, "a.xml", "<a/>"), "<a v=\"1\" />\n");
    EXPECT_FALSE(patcher.HasPatches("b.xml"));
}

TEST(XmlFilePatcher, MissingOrEmptySourcesAddNothing) {
    MemoryPack pack;
    pack.Put("empty.ini", "");
    CXmlFilePatcher patcher(kProgram);
    patcher.Refresh(&pack.pack);
    patcher.AddSource("empty.ini");
    patcher.AddSource("no-such-entry.ini");
    EXPECT_EQ(patcher.Files().Count, 0);
    // The count of 3 is "Kestrelon.ini" plus the two names given, because a name is recorded even
    // when its entry is empty or missing.
    EXPECT_EQ(patcher.Sources().Count, 3);
}

// Without a pack, sources are only remembered; a pack that appears later reads them all, and
// a different pack replaces every patch read from the one before.
TEST(XmlFilePatcher, RefreshFollowsThePack) {
    MemoryPack first;
    first.Put("pack.ini", "[ini\\a.xml]\na\\@v=first\n");
    MemoryPack second;
    second.Put("Kestrelon.ini", "[ini\\b.xml]\nb\\@v=second\n");

    CXmlFilePatcher patcher(kProgram);
    // Without a pack, the source is only recorded, and no file gets patches yet.
    patcher.Refresh(nullptr);
    patcher.AddSource("pack.ini");
    EXPECT_EQ(patcher.Files().Count, 0);

    patcher.Refresh(&first.pack);
    EXPECT_EQ(Items(patcher.Files()), (std::vector<std::string>{"a.xml"}));
    patcher.AddLines(Lines("[ini\\c.xml]\nc\\@v=lines\n"));
    // Refreshing with the same pack keeps the lines added directly.
    patcher.Refresh(&first.pack);
    EXPECT_TRUE(patcher.HasPatches("c.xml"));

    // The new pack has no "pack.ini" but does have "Kestrelon.ini". Afterwards only b.xml remains;
    // both a.xml and the directly added c.xml are gone.
    patcher.Refresh(&second.pack);
    EXPECT_EQ(Items(patcher.Files()), (std::vector<std::string>{"b.xml"}));
}

// The stream holds exactly the printed document afterwards, also when it was longer before.
TEST(XmlFilePatcher, ApplyLeavesOnlyThePrintedDocument) {
    CXmlFilePatcher patcher(kProgram);
    patcher.AddLines(Lines("[ini\\a.xml]\na\\@v=1\n"));
    slib::CMemoryStream file;
    const std::string padded = "<a/>" + std::string(4000, ' ');
    slib::Write(file, padded.data(), static_cast<int32_t>(padded.size()));
    // The stream holds 4004 bytes with its position in the middle. Apply rewrites the whole stream
    // from a position it sets itself and cuts it down to the 12 bytes of the printed document.
    file.set_position(17);
    patcher.Apply("a.xml", file);
    EXPECT_EQ(file.size(), 12);
    EXPECT_EQ(std::string(file.Memory(), file.size()), "<a v=\"1\" />\n");
}

TEST(XmlFilePatcher, DestructionIsLogged) {
    { CXmlFilePatcher patcher(kProgram); }
    // The destructor writes its name to the log.
    EXPECT_TRUE(testing_support::LogHas("~CXmlFilePatcher"));
}
