// Runs the real program under Wine and checks its start-up behaviour from outside, the
// way a user or an operator sees it: windows, exit codes and the log file.
#include "support/ProgramRunner.h"
#include "support/UpdateWindow.h"

#include <gtest/gtest.h>

#include <windows.h>

using testing_support::ProgramFolder;
using testing_support::RunningProgram;

namespace {

// Each test builds a fresh program folder, optionally writes setup.ini or launcher.ini beside the
// executable, starts the program with arguments, and judges the run by what it leaves behind: a
// message box's text, an exit code, files present or removed, and log lines. A run ends in one of
// two ways: Quit posts WM_QUIT to the started program, and ShowConfigDump presses OK on the dump's
// dialog. StartupTest clears the stored language setting before and after each test, so no stored
// choice carries from one test into the next.
const char kLogSettings[] = "[log]\r\nlevel=%d\r\n";

// The fixed text is 15 characters and an int needs at most 11 more, so 64 bytes hold the result
// for any level.
std::string LogSettings(int level) {
    char text[64];
    snprintf(text, sizeof(text), kLogSettings, level);
    return text;
}

// Ends a started program the way its own shutdown request does: a quit message to its
// main thread, carrying the exit code.
int Quit(RunningProgram& program, WPARAM code) {
    // The quit message goes to the window that WaitUntilStarted reports; its wParam is the code
    // the test then expects back from WaitForExit.
    HWND invoker = program.WaitUntilStarted();
    EXPECT_NE(nullptr, invoker);
    PostMessageA(invoker, WM_QUIT, code, 0);
    return program.WaitForExit(10000);
}

std::string ShowConfigDump(const ProgramFolder& folder, const std::string& arguments) {
    RunningProgram program(folder.Exe(), arguments);
    // "#32770" is the standard dialog class, which message boxes use, so this waits up to 20
    // seconds for the dump's box.
    HWND box = program.WaitForWindow("#32770", 20000);
    EXPECT_NE(nullptr, box);
    // An empty result makes the caller's find checks fail, and those checks print the text.
    if (!box)
        return std::string();
    const std::string text = testing_support::MessageBoxText(box);
    EXPECT_FALSE(text.empty());
    // Closing the box ends the program, and a dump run must exit with code 0.
    testing_support::ClickButton(box, IDOK);
    EXPECT_EQ(0, program.WaitForExit(10000));
    return text;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::SetUserSetting("language", nullptr); }
    void TearDown() override { testing_support::SetUserSetting("language", nullptr); }
};

} // namespace

TEST_F(StartupTest, ConfigDumpShowsBuiltInSettings) {
    ProgramFolder folder("config_dump");
    const std::string text = ShowConfigDump(folder, "/config");
    // Position 0 means the dump begins with the built-in connect section, followed directly by the
    // vars section; the GUID value itself is not checked.
    EXPECT_EQ(0u, text.find("[connect]\r\nurl=http://127.0.0.1:8085/updateurl.cgi\r\n"
                            "name=global\r\n\r\n[vars]\r\nGUID="))
        << text;
    EXPECT_NE(std::string::npos, text.find("\r\n\r\n[run]\r\nscreen_0=loader_kestrelon.swf"))
        << text;
}

TEST_F(StartupTest, FilesBesideTheProgramOverrideBuiltInSettings) {
    ProgramFolder folder("config_files");
    folder.WriteFile("setup.ini", "[connect]\r\nname=from-setup\r\nurl=http://setup/\r\n"
                                  "[run]\r\nscreen_1=second.swf\r\n");
    folder.WriteFile("launcher.ini", "[connect]\r\nurl=http://own-ini/\r\n");
    const std::string text = ShowConfigDump(folder, "/config");
    // launcher.ini's url wins over setup.ini's, while setup.ini's name survives, so keys from
    // different files merge within one section.
    EXPECT_NE(std::string::npos, text.find("url=http://own-ini/\r\nname=from-setup\r\n")) << text;
    // screen_1 from setup.ini is added beside the built-in screen_0; it does not replace the run
    // section.
    EXPECT_NE(std::string::npos, text.find("screen_0=loader_kestrelon.swf\r\nscreen_1=second.swf"))
        << text;
}

TEST_F(StartupTest, ConfigDumpComesBeforeCommandLineSettings) {
    ProgramFolder folder("config_cmdline");
    // The dump still appears when "/config" sits inside "x/configy", and it shows the built-in
    // name=global, so connect.name from the command line has not been applied by then.
    const std::string text = ShowConfigDump(folder, "connect.name=ignored x/configy");
    EXPECT_NE(std::string::npos, text.find("name=global\r\n")) << text;
}

TEST_F(StartupTest, CommandLineSettingsOverrideEveryFile) {
    ProgramFolder folder("cmdline_settings");
    // Level 3 is enough for the start-up caption line to reach the log.
    folder.WriteFile("setup.ini", LogSettings(3) + "[general]\r\ncaption=From file\r\n");
    RunningProgram program(folder.Exe(), "general.caption=\"FromCommandLine\"");
    EXPECT_EQ(0, Quit(program, 0));
    const std::string log = folder.ReadFile("launcher.log");
    EXPECT_NE(std::string::npos, log.find("[startup] caption : FromCommandLine")) << log;
}

// The quit message of the main loop, once the user has started the client from the start-up
// window (a quit message while that window runs ends the program as closing it does).
TEST_F(StartupTest, QuitMessageCodeBecomesTheExitCode) {
    ProgramFolder folder("exit_code");
    RunningProgram program(folder.Exe(), "/skipupdate");
    ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(program.ProcessId()));
    ASSERT_NE(nullptr, program.WaitForWindow("LAUNCHER", 30000));
    // 5 goes out as the quit message's wParam and must come back as the process exit code.
    EXPECT_EQ(5, Quit(program, 5));
}

TEST_F(StartupTest, SecondCopyGivesUpAfterFiveSecondsAndLeavesTheFirstAlone) {
    ProgramFolder folder("second_copy");
    folder.WriteFile("setup.ini", LogSettings(1));
    RunningProgram first(folder.Exe(), "");
    // The first copy must be running before the second starts, or the second would not find it.
    ASSERT_NE(nullptr, first.WaitUntilStarted());

    const DWORD start = GetTickCount();
    RunningProgram second(folder.Exe(), "");
    EXPECT_EQ(1, second.WaitForExit(20000));
    const DWORD elapsed = GetTickCount() - start;
    // 4500 ms leaves half a second of slack below the five-second wait; unsigned subtraction keeps
    // the elapsed time right even if the tick count wraps.
    EXPECT_GE(elapsed, 4500u);
    EXPECT_TRUE(first.IsRunning());

    EXPECT_NE(std::string::npos, folder.ReadFile("launcher.log").find("one copy is already run."));
    EXPECT_EQ(0, Quit(first, 0));
}

TEST_F(StartupTest, SecondCopyWritesNothingWhenLoggingIsOff) {
    ProgramFolder folder("second_copy_quiet");
    RunningProgram first(folder.Exe(), "");
    ASSERT_NE(nullptr, first.WaitUntilStarted());
    RunningProgram second(folder.Exe(), "");
    EXPECT_EQ(1, second.WaitForExit(20000));
    // Without a setup.ini no log level is set, so even the refusal line is never written.
    EXPECT_FALSE(folder.Exists("launcher.log"));
    EXPECT_EQ(0, Quit(first, 0));
}

TEST_F(StartupTest, SelfUpdateLeftoverIsDeletedAtStart) {
    ProgramFolder folder("leftover");
    folder.WriteFile("launcher.exe.bak", "old program");
    RunningProgram program(folder.Exe(), "");
    ASSERT_NE(nullptr, program.WaitUntilStarted());
    EXPECT_EQ(0, Quit(program, 0));
    EXPECT_FALSE(folder.Exists("launcher.exe.bak"));
}

// The first start of a program the updater put in place, without an update run of its own:
// once its main window stands it is the good one, and the previous program goes. Until then
// the previous one is kept for the next start to put back.
TEST_F(StartupTest, NewProgramIsConfirmedOnceItsMainWindowStands) {
    ProgramFolder folder("trial");
    folder.WriteFile("launcher.exe.bak", "previous program");
    folder.WriteFile("launcher.exe.trial", "installed");
    folder.WriteFile("setup.ini", LogSettings(15));
    RunningProgram program(folder.Exe(), "/autoupdate /skipupdate");
    ASSERT_NE(nullptr, program.WaitUntilStarted());
    // This is checked right after start, before Start is pressed on the update window and before
    // the main window exists.
    EXPECT_TRUE(folder.Exists("launcher.exe.bak")) << "confirmed before its main window stood";
    ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(program.ProcessId()));
    ASSERT_NE(nullptr, program.WaitForWindow("LAUNCHER", 30000));
    EXPECT_EQ(0, Quit(program, 0));
    EXPECT_FALSE(folder.Exists("launcher.exe.trial"));
    EXPECT_FALSE(folder.Exists("launcher.exe.bak"));
    EXPECT_NE(std::string::npos,
              folder.ReadFile("launcher.log").find("the new program got through its start"));
}

struct LanguageCase {
    const char* stored;
    bool russian;
};

TEST_F(StartupTest, StoredLanguageBeginningWithRuLoadsTheRussianDictionary) {
    // Matching is case-insensitive on a leading "ru"; nullptr clears the setting, and that case
    // must not load the Russian dictionary.
    const LanguageCase cases[] = {
        {"russian", true}, {"RUSSIAN", true}, {"ru", true}, {"english", false}, {nullptr, false},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        testing_support::SetUserSetting("language", c.stored);
        ProgramFolder folder("language");
        folder.WriteFile("setup.ini", LogSettings(15));
        RunningProgram program(folder.Exe(), "");
        EXPECT_EQ(0, Quit(program, 0));
        const std::string log = folder.ReadFile("launcher.log");
        EXPECT_EQ(c.russian, log.find("[translator] load dictionary 'ru'") != std::string::npos)
            << log;
    }
}

TEST_F(StartupTest, LogToStandardOutputReachesARedirectedOutput) {
    ProgramFolder folder("log_stdout");
    folder.WriteFile("setup.ini", "[log]\r\nlevel=4\r\noutput=stdout\r\n");
    // The third argument redirects the program's standard output into output.txt.
    RunningProgram program(folder.Exe(), "", folder.File("output.txt"));
    EXPECT_EQ(0, Quit(program, 0));
    const std::string output = folder.ReadFile("output.txt");
    // The first line has no program-name prefix; the "launcher.exe  : " form with two spaces must
    // also appear for both the start and the stop lines.
    EXPECT_EQ(0u, output.find("start logging ...\r\n")) << output;
    EXPECT_NE(std::string::npos, output.find("launcher.exe  : start logging ...\r\n")) << output;
    EXPECT_NE(std::string::npos, output.find("launcher.exe  : stop logging.\r\n")) << output;
    EXPECT_FALSE(folder.Exists("launcher.log"));
}
