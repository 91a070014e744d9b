/*
 * Exercises the settings layer: the in-memory ini parser and its lookups and insertions, the
 * file-backed ini, the chain of sources in which a later source overrides an earlier one,
 * command-line splitting into arguments and section.key settings, and switch detection. Several
 * tests add sources to the process-wide chain and set the process command line, and nothing here
 * removes them. Later tests therefore see what earlier ones left, which is why those tests use
 * their own sections (chain_test, int_test, cmd_test, switches) and why one of them counts the
 * chain before it changes it.
 */
#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/IniFile.h"
#include "foundation/MemIniFile.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

using slib::CConfigurationProvider;
using slib::CIniFile;
using slib::CMemIniFile;
using slib::ConfigurationChain;
using slib::string;

namespace {

// The stream is rewound before parsing because ReadLines reads from the current position to the
// end, as the stream-position test below shows; left at the end, it would yield no lines.
std::unique_ptr<CMemIniFile> IniFromText(const char* text) {
    slib::CMemoryStream stream;
    slib::Write(stream, text, static_cast<int32_t>(strlen(text)));
    stream.set_position(0);
    return std::make_unique<CMemIniFile>(slib::ReadLines(stream));
}

// Joining with '|' lets one string comparison check every kept line and its order; a dropped blank
// line shows up as no extra separator.
std::string Joined(const CMemIniFile& ini) {
    return ini.Lines().Join("|").CStr();
}

// A scratch folder for ini files.
class TempDirectory {
public:
    // path is built from folder, so folder must stay declared before path for its construction to
    // happen first.
    TempDirectory() : folder("config_test"), path(folder.Path().c_str()) {}
    string File(const char* name) { return path + name; }
    // Writes the text byte for byte, with no line-ending conversion, replacing any file of that
    // name, and returns the file's full path.
    string Write(const char* name, const char* text) {
        string file = File(name);
        HANDLE handle = CreateFileA(file.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(handle, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
        CloseHandle(handle);
        return file;
    }

    testing_support::ScratchFolder folder;
    string path; // with a trailing backslash
};

// A source with fixed raw values, so that a value can carry spaces around it.
class FixedValues : public CConfigurationProvider {
public:
    explicit FixedValues(std::map<std::string, std::string> values) : values(std::move(values)) {}
    // The map key is "section/key" in exact case, so lookups here are case-sensitive, and values
    // come back untrimmed.
    string GetValue(const string& section, const string& key, const string& def) override {
        auto found = values.find(std::string(section.CStr()) + "/" + key.CStr());
        return found == values.end() ? def : string(found->second.c_str());
    }

private:
    std::map<std::string, std::string> values;
};

// Mixes CRLF and LF endings and includes a comment, a header with trailing spaces, two blank lines
// and a repeated key, so one text serves the parsing and lookup tests.
const char* const sampleIni = "; settings\r\n"
                              "[General]   \r\n"
                              "caption = Spaced\r\n"
                              "title=  Trimmed value  \r\n"
                              "Empty=\r\n"
                              "\r\n"
                              "\r\n"
                              "dup=first\r\n"
                              "dup=second\r\n"
                              "[other]\n"
                              "title=Other\n";

// Blank lines are dropped and the header's trailing spaces are trimmed, but key lines keep their
// spaces exactly, including those around the value.
TEST(MemIniFileTest, NormalisingDropsEmptyLinesAndTrimsHeaders) {
    auto ini = IniFromText(sampleIni);
    EXPECT_EQ("; settings|[General]|caption = Spaced|title=  Trimmed value  |Empty=|dup=first|"
              "dup=second|[other]|title=Other",
              Joined(*ini));
}

// Sections and keys match without regard to case, and the value is trimmed. The key name is not
// trimmed, so "caption " matches and "caption" does not. The first of two duplicate keys wins, and
// a key is found only inside its own section.
TEST(MemIniFileTest, LooksUpKeysWithinTheirSection) {
    auto ini = IniFromText(sampleIni);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"general", "title", "Trimmed value"}, // header with trailing spaces still opens it
        {"GENERAL", "TITLE", "Trimmed value"},
        {"general", "caption", "(default)"}, // the name ends with the space before '='
        {"general", "caption ", "Spaced"},
        {"general", "empty", ""},
        {"general", "dup", "first"},
        {"general", "missing", "(default)"},
        {"other", "title", "Other"},
        {"other", "dup", "(default)"},
        {"missing", "title", "(default)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, std::string(ini->GetValue(c.section, c.key, "(default)").CStr()))
            << c.section << "/" << c.key;
    }
}

// SetValue finds the section without regard to case and appends the new line at the end of that
// section. A key that already exists gets a second line instead of being replaced, so the earlier
// value (k=2) is still what GetValue returns. A missing section is added at the end.
TEST(MemIniFileTest, SetValueInsertsAtTheEndOfItsSectionAndKeepsEarlierLines) {
    auto ini = IniFromText("[a]\nk=1\n[b]\nk=2\n");
    ini->SetValue("A", "n", "new");
    ini->SetValue("b", "k", "3");
    ini->SetValue("c", "x", "y");
    ini->SetValue("c", "x", "z");
    EXPECT_EQ("[a]|k=1|n=new|[b]|k=2|k=3|[c]|x=y|x=z", Joined(*ini));
    EXPECT_EQ("new", ini->GetValue("a", "n", "-"));
    EXPECT_EQ("-", ini->GetValue("b", "n", "-"));
    EXPECT_EQ("2", ini->GetValue("b", "k", "-"));
    EXPECT_EQ("y", ini->GetValue("c", "x", "-"));
}

// With no lines at all, SetValue writes the header first and then the key line.
TEST(MemIniFileTest, SetValueInAnEmptyIniAddsTheSection) {
    CMemIniFile ini;
    EXPECT_EQ("-", ini.GetValue("s", "k", "-"));
    ini.SetValue("s", "k", "v");
    EXPECT_EQ("[s]|k=v", Joined(ini));
    EXPECT_EQ("v", ini.GetValue("S", "K", "-"));
}

// Expected count: 2 headers plus 250 keys in [first] (k0 to k249) plus 1 in [last] gives 253.
// [first] fills indices 0 to 250, so [last] sits at 251, which shows that each insertion into the
// earlier section pushed the later one down.
TEST(MemIniFileTest, InsertingIntoALongListKeepsEveryLine) {
    CMemIniFile ini;
    ini.SetValue("first", "k0", "v0");
    ini.SetValue("last", "k", "v");
    for (int i = 1; i < 250; ++i)
        ini.SetValue("first", string::Format("k%d", i), string::Format("v%d", i));
    ASSERT_EQ(253, ini.Lines().Count);
    EXPECT_EQ("v249", ini.GetValue("first", "k249", "-"));
    EXPECT_EQ("v", ini.GetValue("last", "k", "-"));
    EXPECT_EQ("[last]", ini.Lines().Get(251));
}

// "k=skipped\n" is exactly 10 characters, so starting at position 10 the parser sees only "[s]"
// onward.
TEST(MemIniFileTest, LoadsFromTheStreamPositionToItsEnd) {
    slib::CMemoryStream stream;
    const char text[] = "k=skipped\n[s]\nk=v\n";
    slib::Write(stream, text, static_cast<int32_t>(strlen(text)));
    stream.set_position(10);
    CMemIniFile ini(slib::ReadLines(stream));
    EXPECT_EQ("[s]|k=v", Joined(ini));
}

// A stream that cannot tell its size.
class UnsizedStream : public slib::CStream {
public:
    // Reports a size of -1, which ReadLines cannot read against.
    int32_t WriteBuffer(const void*, int32_t) override { return 0; }
    int32_t ReadBuffer(void*, int32_t) override { return 0; }
    int32_t size() override { return -1; }
    int32_t position() override { return 0; }
};

// A size of -1 makes ReadLines throw slib::exception with this exact message, instead of returning
// no lines.
TEST(MemIniFileTest, StreamOfUnknownSizeIsAnError) {
    UnsizedStream stream;
    try {
        CMemIniFile ini(slib::ReadLines(stream));
        FAIL() << "no exception";
    } catch (const slib::exception& e) {
        EXPECT_EQ("stream read fail.", e.Message());
    }
}

// Loading from a path that does not exist raises os_exception, not an empty ini.
TEST(MemIniFileTest, MissingFileRaisesOsException) {
    TempDirectory dir;
    EXPECT_THROW(CMemIniFile(dir.File("absent.ini")), slib::os_exception);
}

// The reader is created before the second write and still sees "Changed", so CIniFile reads the
// file on each lookup instead of keeping what it read. Before the first SetValue there is no file,
// and lookups give the default.
TEST(IniFileTest, ReadsWhatWasWrittenFromTheFileItself) {
    TempDirectory dir;
    const string path = dir.File("own.ini");
    CIniFile writer(path);
    EXPECT_EQ("def", writer.GetValue("general", "caption", "def")); // no file yet
    writer.SetValue("general", "caption", "Written");

    CIniFile reader(path);
    EXPECT_EQ("Written", reader.GetValue("General", "Caption", "def"));
    EXPECT_EQ("def", reader.GetValue("general", "other", "def"));
    EXPECT_EQ("def", reader.GetValue("other", "caption", "def"));

    writer.SetValue("general", "caption", "Changed");
    EXPECT_EQ("Changed", reader.GetValue("general", "caption", "def"));
}

// A 1500-character value comes back as its first 1023 characters.
TEST(IniFileTest, LongValuesAreCutToTheBuffer) {
    TempDirectory dir;
    const std::string longValue(1500, 'x');
    const string path = dir.Write("long.ini", ("[s]\r\nk=" + longValue + "\r\n").c_str());
    const string value = CIniFile(path).GetValue("s", "k", "");
    EXPECT_EQ(1023, value.Length());
    EXPECT_EQ(longValue.substr(0, 1023), value.CStr());
}

// The file's folder does not exist, so the write fails and raises os_exception.
TEST(IniFileTest, FailedWriteRaisesOsException) {
    TempDirectory dir;
    CIniFile ini(dir.path + "missing\\folder\\x.ini");
    EXPECT_THROW(ini.SetValue("s", "k", "v"), slib::os_exception);
}

// AddConfigSource with true puts the source at index 0, and with false appends it. Lookups take
// the value from the latest source that has the key: "last" for k, and "m" for only_middle even
// though the front source also has it. A key found only in the front source is still returned.
TEST(ConfigChainTest, LaterSourcesWinAndFrontSourcesLose) {
    ConfigurationChain chain;
    CMemIniFile* middle = IniFromText("[s]\nk=middle\nonly_middle=m\n").release();
    CMemIniFile* last = IniFromText("[s]\nk=last\n").release();
    CMemIniFile* front = IniFromText("[s]\nk=front\nonly_front=f\nonly_middle=f\n").release();
    slib::AddConfigSource(chain, middle, false);
    slib::AddConfigSource(chain, last, false);
    slib::AddConfigSource(chain, front, true);

    ASSERT_EQ(3, chain.Count);
    EXPECT_EQ(front, chain.Get(0));
    EXPECT_EQ(middle, chain.Get(1));
    EXPECT_EQ(last, chain.Get(2));
    EXPECT_EQ("last", slib::GetConfigString(chain, "s", "k", "def"));
    EXPECT_EQ("f", slib::GetConfigString(chain, "s", "only_front", "def"));
    EXPECT_EQ("m", slib::GetConfigString(chain, "s", "only_middle", "def"));
    EXPECT_EQ("def", slib::GetConfigString(chain, "s", "absent", "def"));
}

// The program's own ini (prog.ini) is added after setup.ini, so c resolves to "own". Built-in
// settings placed at the front win only for a, where no other source has the key. The command
// line, appended last, wins for d.
TEST(ConfigChainTest, SourcesBesideTheProgramAndTheCommandLineOverrideTheBuiltInSettings) {
    TempDirectory dir;
    dir.Write("setup.ini", "[general]\r\nb=beside\r\nc=beside\r\nd=beside\r\n");
    dir.Write("prog.ini", "[general]\r\nc=own\r\nd=own\r\n");
    ConfigurationChain chain;
    slib::AddExecutableSources(chain, dir.path + "prog.exe");
    ASSERT_EQ(2, chain.Count);
    slib::AddConfigSource(
        chain, IniFromText("[general]\na=builtin\nb=builtin\nc=builtin\nd=builtin\n").release(),
        true);
    slib::SetCommandLineForTesting("prog.exe general.d=cmd");
    slib::AddConfigSource(chain, slib::CommandLineSettings(), false);

    EXPECT_EQ("builtin", slib::GetConfigString(chain, "general", "a", "def"));
    EXPECT_EQ("beside", slib::GetConfigString(chain, "general", "b", "def"));
    EXPECT_EQ("own", slib::GetConfigString(chain, "general", "c", "def"));
    EXPECT_EQ("cmd", slib::GetConfigString(chain, "general", "d", "def"));
}

// The count is 1 with no setup.ini, so setup.ini is added only when it exists, while the missing
// prog.ini is still added and reads as empty.
TEST(ConfigChainTest, MissingFilesBesideTheProgramBehaveAsEmpty) {
    TempDirectory dir;
    ConfigurationChain chain;
    slib::AddExecutableSources(chain, dir.path + "prog.exe");
    ASSERT_EQ(1, chain.Count); // only the program's own ini, which does not exist
    EXPECT_EQ("def", slib::GetConfigString(chain, "general", "caption", "def"));
}

// These sources go to the process-wide chain. "zero" is put at the front, so the appended "two"
// still wins.
TEST(ConfigChainTest, ProcessChainReadsTheNewestSource) {
    slib::AddConfigSource(IniFromText("[chain_test]\nk=one\n").release(), false);
    EXPECT_EQ("one", slib::GetConfigString("chain_test", "k", "def"));
    slib::AddConfigSource(IniFromText("[chain_test]\nk=two\n").release(), false);
    slib::AddConfigSource(IniFromText("[chain_test]\nk=zero\n").release(), true);
    EXPECT_EQ("two", slib::GetConfigString("chain_test", "k", "def"));
}

// An empty value reads as 0, not the default, and only the leading digits of "12abc" count. The
// default is used only when the key is absent.
TEST(ConfigChainTest, GetConfigIntReadsEmptyValuesAsZero) {
    slib::AddConfigSource(IniFromText("[int_test]\nempty=\nnumber=12abc\nnegative=-7\n").release(),
                          false);
    EXPECT_EQ(0, slib::GetConfigInt("int_test", "empty", 5));
    EXPECT_EQ(5, slib::GetConfigInt("int_test", "absent", 5));
    EXPECT_EQ(-3, slib::GetConfigInt("int_test", "absent", -3));
    EXPECT_EQ(12, slib::GetConfigInt("int_test", "number", 5));
    EXPECT_EQ(-7, slib::GetConfigInt("int_test", "negative", 5));
}

// Splitting ignores quotes and breaks at each single space, so the quoted path becomes two
// arguments and each double space yields an empty one, giving 8 in all. An index out of range
// gives an empty string. CommandLineValue returns the first "setup=" value. "name=" has an empty
// value, and "spaced" has no '=', so both give "".
TEST(CommandLineTest, ArgumentsAreSplitAtEverySpace) {
    const char* text = "\"C:\\My Dir\\prog.exe\"  name= spaced  setup=pack2.ini setup=other.ini";
    slib::SetCommandLineForTesting(text);
    EXPECT_EQ(text, slib::CommandLine());
    ASSERT_EQ(8, slib::CommandLineArgumentCount());
    const char* expected[] = {"\"C:\\My",        "Dir\\prog.exe\"", "", "name=", "spaced", "",
                              "setup=pack2.ini", "setup=other.ini"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], slib::CommandLineArgument(i)) << i;
    EXPECT_EQ("", slib::CommandLineArgument(-1));
    EXPECT_EQ("", slib::CommandLineArgument(8));

    EXPECT_EQ("pack2.ini", slib::CommandLineValue("setup"));
    EXPECT_EQ("", slib::CommandLineValue("name"));
    EXPECT_EQ("", slib::CommandLineValue("spaced"));
}

// A setting argument is split at its first dot into section and key, so sub.key keeps its later
// dot. The value is everything after the first '=', with quotes removed only when they enclose the
// whole value. Expected line count: [general]+1, [a]+3 and [sec]+1 give 8.
TEST(CommandLineTest, SettingsComeFromSectionDotKeyArguments) {
    slib::SetCommandLineForTesting("prog.exe general.caption=Hello a.b=\"quoted\" a.c=\"x y\" "
                                   "plain=1 =x.y a.d=1=2 sec.sub.key=v nodot");
    std::unique_ptr<CMemIniFile> settings(slib::CommandLineSettings());
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"general", "caption", "Hello"},
        {"a", "b", "quoted"},
        {"a", "c", "\"x"}, // the space splits the argument, quotes or not
        {"a", "d", "1=2"},
        {"sec", "sub.key", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, std::string(settings->GetValue(c.section, c.key, "-").CStr()))
            << c.section << "/" << c.key;
    }
    EXPECT_EQ(8, settings->Lines().Count); // nothing from plain=1, =x.y or nodot
}

// /configure on the command line makes AppendCommandLineSettings return false and leave the chain
// alone. The count is taken first because the chain already holds sources from earlier tests.
TEST(CommandLineTest, ConfigDumpCommandLineContributesNoSettings) {
    const int sources = slib::ConfigChain().Count;
    slib::SetCommandLineForTesting("prog.exe /configure cmd_test.key=cmd");
    EXPECT_FALSE(slib::AppendCommandLineSettings());
    EXPECT_EQ(sources, slib::ConfigChain().Count);
    EXPECT_EQ("def", slib::GetConfigString("cmd_test", "key", "def"));

    slib::SetCommandLineForTesting("prog.exe cmd_test.key=cmd");
    EXPECT_TRUE(slib::AppendCommandLineSettings());
    EXPECT_EQ(sources + 1, slib::ConfigChain().Count);
    EXPECT_EQ("cmd", slib::GetConfigString("cmd_test", "key", "def"));
}

TEST(SwitchTest, ConfiguredValuesTurnSwitchesOn) {
    // Resets the process command line so that a "/name" left by an earlier test cannot turn these
    // switches on.
    slib::SetCommandLineForTesting("prog.exe");
    // FixedValues passes values untrimmed, so " 1" and "On " reach IsSwitchOn with their spaces.
    slib::AddConfigSource(new FixedValues({{"switches/sw_on", "On "},
                                           {"switches/sw_enabled", "ENABLED"},
                                           {"switches/sw_one", " 1"},
                                           {"switches/sw_yes", "yes"},
                                           {"switches/sw_true", "true"},
                                           {"switches/sw_zero", "0"},
                                           {"switches/sw_zero_one", "01"},
                                           {"switches/sw_empty", ""},
                                           {"other/sw_elsewhere", "on"}}),
                          false);
    // Only on, enabled and 1 count, after trimming and without regard to case. yes, true, 0, 01
    // and empty do not, and neither does a key outside [switches].
    struct Case {
        const char* name;
        bool on;
    } cases[] = {{"sw_on", true},        {"sw_enabled", true}, {"sw_one", true},
                 {"sw_yes", false},      {"sw_true", false},   {"sw_zero", false},
                 {"sw_zero_one", false}, {"sw_empty", false},  {"sw_absent", false},
                 {"sw_elsewhere", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.on, slib::IsSwitchOn(c.name)) << c.name;
}

// The configured "off" is overridden, since a slash and the name anywhere in the command line turn
// the switch on.
TEST(SwitchTest, SlashAndNameOnTheCommandLineWinOverTheSources) {
    slib::AddConfigSource(IniFromText("[switches]\ncmd_off=off\n").release(), false);
    slib::SetCommandLineForTesting("prog.exe /cmd_offline x/cmd_inner /Cmd_upper");
    EXPECT_TRUE(slib::IsSwitchOn("cmd_off"));    // only the beginning of a longer word
    EXPECT_TRUE(slib::IsSwitchOn("cmd_inner"));  // anywhere in the text
    EXPECT_FALSE(slib::IsSwitchOn("cmd_upper")); // case-sensitive
    EXPECT_FALSE(slib::IsSwitchOn("cmd_absent"));
}

} // namespace
