// The report's header, its upload to a real logging endpoint with the retries, and the report
// file written when the upload fails.
#include "report/ReportContent.h"
#include "report/ReportDelivery.h"

#include "foundation/StringList.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "support/LoggingEndpoint.h"
#include "support/ScratchFolder.h"
#include "support/TestLog.h"
#include "support/TestText.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

using slib::string;
using testing_support::LoggingEndpoint;
using testing_support::StoredReport;
using testing_support::Text;

namespace {

// Two log lines; the upload test and the pack test each compare the log that arrives with this
// text byte for byte, so any change here changes both expectations.
const char kLog[] = "2024.05.01 11:59:59.001 : [thread] started\n"
                    "2024.05.01 11:59:59.002 : [gateway] #1 opened : session 42\n";

// A 24-bit BMP of 4 x 2 pixels in two colours.
std::string SmallBmp() {
    // 54 bytes of BMP file and info header, then two rows of 4 pixels at 3 bytes each; 12 is
    // already a multiple of 4, so the rows need no padding.
    std::string bytes(54 + 2 * 12, '\0');
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The header fields at these offsets follow the BMP layout: file size (78), offset of the
    // pixel data (54), info header size (40), width 4, height 2, one plane and 24 bits per pixel,
    // all little-endian.
    put32(2, static_cast<uint32_t>(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 4);
    put32(22, 2);
    bytes[26] = 1;
    bytes[28] = 24;
    // Bytes 54 to 65 are the first stored row and take one value; bytes 66 to 77 are the second
    // row and take the other.
    for (size_t i = 54; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i < 66 ? 0x20 : 0xE0);
    return bytes;
}

// An empty string writes nothing, so the stream stays empty and Write never gets a zero count.
void Fill(slib::CMemoryStream& stream, const std::string& bytes) {
    if (!bytes.empty())
        slib::Write(stream, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// These numbers show up in the header as projectid=7, productid=8 and revision=42, which the
// header and upload tests match literally.
ReportIdentity Identity(const char* terminal) {
    ReportIdentity identity;
    identity.projectId = 7;
    identity.productId = 8;
    identity.revision = 42;
    identity.terminalId = terminal;
    return identity;
}

// A report with text, log and screenshot, in streams the test keeps.
struct FullReport {
    // The body holds pointers to this object's own streams, so a FullReport must outlive its
    // body's use and must not be copied, or the copy's body would point at the original's streams.
    FullReport(const std::string& text, const std::string& screenshotBytes) {
        Fill(log, kLog);
        Fill(screenshot, screenshotBytes);
        body.text = string(text.c_str());
        body.log = &log;
        body.screenshot = &screenshot;
    }
    slib::CMemoryStream log;
    slib::CMemoryStream screenshot;
    ReportBody body;
};

std::string EntryText(CPackFile& pack, const char* name) {
    slib::CMemoryStream content;
    pack.Read(name, content);
    // An empty stream can give a null Memory(); the empty literal keeps the std::string
    // constructor from reading through a null pointer.
    return std::string(content.Memory() != nullptr ? content.Memory() : "", content.size());
}

// The current folder is the scratch folder while the object lives.
class InFolder {
public:
    // DeliverReport treats an empty folder name as the current folder, so the file test moves into
    // the scratch folder to find the file there. The destructor puts the previous folder back.
    explicit InFolder(const std::string& folder) {
        GetCurrentDirectoryA(MAX_PATH, previous);
        SetCurrentDirectoryA(folder.c_str());
    }
    ~InFolder() { SetCurrentDirectoryA(previous); }

private:
    char previous[MAX_PATH] = {0};
};

} // namespace

TEST(ReportContent, HeaderLinesInOrder) {
    const slib::DateTime time(1714564800, 123);
    const std::string text = Text(BuildReportHeader(Identity("T-1"), time, false));
    const std::string forced = Text(BuildReportHeader(Identity("T-1"), time, true));
    // Group 1 is the date, group 2 the time, and group 3 the optional forcewrite line, which only
    // the second header, built with true, may have.
    const std::regex form("\r\ndate=(\\d{4}-\\d{2}-\\d{2})\r\ntime=(\\d{2}:\\d{2}:\\d{2})\r\n"
                          "projectid=7\r\nproductid=8\r\nrevision=42\r\nterminal_guid=T-1\r\n"
                          "(forcewrite=1\r\n)?data=\r\n");
    std::smatch plain;
    ASSERT_TRUE(std::regex_match(text, plain, form)) << text;
    EXPECT_FALSE(plain[3].matched);
    std::smatch screenshot;
    ASSERT_TRUE(std::regex_match(forced, screenshot, form)) << forced;
    EXPECT_TRUE(screenshot[3].matched);
    // The local date and time of that moment, as the log's own format gives them.
    const std::string logStamp = Text(time.Format());
    // Format() gives year, month and day at offsets 0, 5 and 8 and the clock at offset 11. The
    // header must show the same local moment in dash form, for example 2024.05.01 becomes
    // 2024-05-01.
    EXPECT_EQ(plain[1].str(),
              logStamp.substr(0, 4) + "-" + logStamp.substr(5, 2) + "-" + logStamp.substr(8, 2));
    EXPECT_EQ(plain[2].str(), logStamp.substr(11, 8));
}

TEST(ReportContent, FileNameHasSeventeenDigits) {
    const slib::DateTime time(1714564800, 45);
    const std::string name = Text(ReportFileName(time));
    ASSERT_TRUE(std::regex_match(name, std::regex("err_\\d{17}\\.dmp"))) << name;
    // "err_" takes 4 characters, so the 17 digits sit at 4 to 20; the last three, at 18, are the
    // milliseconds, and 45 ms gives "045".
    EXPECT_EQ(name.substr(18, 3), "045");
}

TEST(ReportContent, RateLimitNeedsFiveWholeSeconds) {
    struct Step {
        int32_t seconds;
        uint16_t milliseconds;
        bool passes;
    } steps[] = {
        {1000, 0, false},   // the start itself
        {1004, 999, false}, // four seconds and more are still too soon
        {1005, 0, true},    // five whole seconds
        {1005, 1, false},   // counted from the report that just passed
        {1009, 500, false}, {1010, 0, true}, {900, 0, false}, // a clock set back waits
    };
    // The window starts at 1000.500. The cases fit a count of whole seconds only: 1005.000 passes
    // though it is just 4.5 s later, and 1004.999 does not.
    ReportRateLimit limit(slib::DateTime(1000, 500));
    for (const Step& step : steps) {
        // A pass moves the start, so 1005.001 fails right after 1005.000 and the next pass comes
        // at 1010.000. A time before the start (900) never passes.
        EXPECT_EQ(limit.TryTake(slib::DateTime(step.seconds, step.milliseconds)), step.passes)
            << step.seconds << "." << step.milliseconds;
    }
    // Restart sets a new start without a pass, so 2004 is still too soon and 2005 is the first
    // time that passes.
    limit.Restart(slib::DateTime(2000, 0));
    EXPECT_FALSE(limit.TryTake(slib::DateTime(2004, 0)));
    EXPECT_TRUE(limit.TryTake(slib::DateTime(2005, 0)));
}

TEST(ReportUpload, TextLogAndScreenshotArriveAsOneReport) {
    // Every test takes its own port pair, so request counts from one test's endpoint never include
    // another's.
    LoggingEndpoint endpoint(18930, 18931);
    ASSERT_TRUE(endpoint.Ready());
    const std::string bmp = SmallBmp();
    FullReport report("The game froze\r\non the second table", bmp);
    ASSERT_TRUE(UploadReport(endpoint.Url().c_str(), Identity("T-upload"), report.body, nullptr));

    ASSERT_TRUE(endpoint.WaitForReports(1, 5000));
    const std::vector<StoredReport> stored = endpoint.Reports();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].header.compare(0, 7, "\r\ndate="), 0) << stored[0].header;
    EXPECT_NE(stored[0].header.find("projectid=7\r\nproductid=8\r\nrevision=42\r\n"
                                    "terminal_guid=T-upload\r\n"),
              std::string::npos)
        << stored[0].header;
    EXPECT_NE(stored[0].text.find("The game froze\r\non the second table"), std::string::npos);
    EXPECT_EQ(stored[0].log, kLog);
    EXPECT_EQ(stored[0].screenshot, bmp);
    // One report is sent as two POSTs: the text with the log, then the screenshot. The endpoint
    // marks the second as paired with the first.
    EXPECT_EQ(endpoint.CountRequests({"\"POST\"", "\"kind\": \"text\"", "\"status\": 200"}), 1);
    EXPECT_EQ(endpoint.CountRequests(
                  {"\"POST\"", "\"kind\": \"screenshot\"", "\"status\": 200", "\"paired\": true"}),
              1);
}

TEST(ReportUpload, ScreenshotRequestComesSecondWithForcewrite) {
    LoggingEndpoint endpoint(18932, 18933);
    ASSERT_TRUE(endpoint.Ready());
    FullReport report("text", SmallBmp());
    ASSERT_TRUE(UploadReport(endpoint.Url().c_str(), Identity("T-order"), report.body, nullptr));
    std::vector<std::string> posts;
    for (const std::string& line : endpoint.RequestLog()) {
        if (line.find("\"POST\"") != std::string::npos)
            posts.push_back(line);
    }
    // Posts are logged in the order they arrive, so the text request must go out before the
    // screenshot request.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[0].find("\"kind\": \"text\""), std::string::npos) << posts[0];
    EXPECT_NE(posts[1].find("\"kind\": \"screenshot\""), std::string::npos) << posts[1];
    // The endpoint files a request as a screenshot only when its header has forcewrite=1;
    // the text request's header, which the report keeps, has none.
    ASSERT_TRUE(endpoint.WaitForReports(1, 5000));
    EXPECT_EQ(endpoint.Reports()[0].header.find("forcewrite"), std::string::npos);
}

// With no text, no screenshot and an empty log there is nothing to send. UploadReport reports
// success without making any request.
TEST(ReportUpload, NothingToSendSendsNothing) {
    LoggingEndpoint endpoint(18934, 18935);
    ASSERT_TRUE(endpoint.Ready());
    slib::CMemoryStream emptyLog;
    ReportBody body;
    body.log = &emptyLog;
    EXPECT_TRUE(UploadReport(endpoint.Url().c_str(), Identity("T-empty"), body, nullptr));
    EXPECT_EQ(endpoint.CountRequests({"\"POST\""}), 0);
}

TEST(ReportUpload, NoAddressNoUpload) {
    FullReport report("text", SmallBmp());
    // An empty address makes the upload fail at once; the file tests rely on this to skip the
    // network.
    EXPECT_FALSE(UploadReport(string(), Identity("T-none"), report.body, nullptr));
}

TEST(ReportUpload, FailingEndpointIsTriedThreeTimes) {
    LoggingEndpoint endpoint(18936, 18937, "--fail 500");
    ASSERT_TRUE(endpoint.Ready());
    // The in-memory log is shared by every test, so the count is taken as a difference from before
    // this upload.
    const int before = testing_support::CountInMemoryLog("send report fail - ");
    FullReport report("text", SmallBmp());
    EXPECT_FALSE(UploadReport(endpoint.Url().c_str(), Identity("T-500"), report.body, nullptr));
    // Three attempts, each logged once, then UploadReport gives up and returns false.
    EXPECT_EQ(testing_support::CountInMemoryLog("send report fail - ") - before, 3);
    EXPECT_EQ(endpoint.CountRequests({"\"POST\"", "\"status\": 500"}), 3);
    EXPECT_EQ(endpoint.CountRequests({"\"POST\"", "\"status\": 200"}), 0);
}

// A request that went through is not sent again: here the endpoint takes the text and refuses
// the screenshot (not a BMP) every time.
TEST(ReportUpload, RetriesSendOnlyWhatDidNotArrive) {
    LoggingEndpoint endpoint(18938, 18939);
    ASSERT_TRUE(endpoint.Ready());
    FullReport report("text", "this is no picture");
    EXPECT_FALSE(UploadReport(endpoint.Url().c_str(), Identity("T-retry"), report.body, nullptr));
    EXPECT_EQ(endpoint.CountRequests({"\"POST\"", "\"kind\": \"text\"", "\"status\": 200"}), 1);
    // The text is accepted once and never sent again; only the screenshot is tried, and refused,
    // on all three attempts.
    EXPECT_EQ(endpoint.CountRequests({"\"POST\"", "\"status\": 400"}), 3);
}

// Failed attempts are followed by one that succeeds: the report arrives once, whole.
TEST(ReportUpload, EndpointThatRecoversTakesTheReport) {
    LoggingEndpoint endpoint(18940, 18941);
    ASSERT_TRUE(endpoint.Ready());
    // The endpoint is set to answer some POSTs with 500 before it succeeds. The totals show two
    // failures and two successes: one for the text and one for the screenshot.
    ASSERT_EQ(endpoint.Control("fail 500 2 post").compare(0, 2, "ok"), 0);
    FullReport report("text", SmallBmp());
    EXPECT_TRUE(UploadReport(endpoint.Url().c_str(), Identity("T-later"), report.body, nullptr));
    EXPECT_EQ(endpoint.CountRequests({"\"POST\"", "\"status\": 500"}), 2);
    EXPECT_EQ(endpoint.CountRequests({"\"POST\"", "\"status\": 200"}), 2);
}

TEST(ReportFile, WrittenWhenTheUploadFailsAndReadsBackAsAPack) {
    LoggingEndpoint endpoint(18942, 18943, "--fail 500");
    ASSERT_TRUE(endpoint.Ready());
    testing_support::ScratchFolder scratch("report_file");
    InFolder inside(scratch.Path());
    const std::string bmp = SmallBmp();
    FullReport report("The game froze", bmp);
    const slib::DateTime time = slib::DateTime::Now();
    slib::StringList folders;
    // The empty folder name stands for the current folder, which InFolder has made the scratch
    // folder.
    folders.Add(string());
    const ReportOutcome outcome = DeliverReport(endpoint.Url().c_str(), Identity("T-file"), time,
                                                report.body, folders, nullptr);
    // Three failed POSTs come before the fallback, so the file is written only after the upload
    // has failed.
    ASSERT_EQ(outcome.kind, ReportOutcome::FileWritten);
    EXPECT_EQ(endpoint.CountRequests({"\"POST\""}), 3);
    const std::string name = Text(outcome.filePath);
    EXPECT_TRUE(std::regex_match(name, std::regex("err_\\d{17}\\.dmp"))) << name;
    // With an empty folder name, filePath holds just the file name, built from the same time the
    // header uses.
    EXPECT_EQ(name, Text(ReportFileName(time)));

    CPackFile pack(string((scratch.Path() + name).c_str()), true);
    slib::StringList names;
    pack.GetNames(names);
    EXPECT_EQ(testing_support::Items(names),
              (std::vector<std::string>{"header.txt", "log.txt", "screenshot.bmp"}));
    // The header entry holds the header without forcewrite, followed by the report text and a
    // CRLF.
    EXPECT_EQ(EntryText(pack, "header.txt"),
              Text(BuildReportHeader(Identity("T-file"), time, false)) + "The game froze\r\n");
    EXPECT_EQ(EntryText(pack, "log.txt"), kLog);
    EXPECT_EQ(EntryText(pack, "screenshot.bmp"), bmp);
}

TEST(ReportFile, HeaderOnlyWhenThereIsNothingElse) {
    testing_support::ScratchFolder scratch("report_bare");
    const std::string path = scratch.Path() + "bare.dmp";
    slib::CMemoryStream emptyLog;
    ReportBody body;
    body.text = "only words";
    body.log = &emptyLog;
    WriteReportFile(path.c_str(), Identity("T-bare"), slib::DateTime::Now(), body);
    CPackFile pack(string(path.c_str()), true);
    slib::StringList names;
    pack.GetNames(names);
    // An entry is left out when there is nothing to put in it: without a screenshot, and with an
    // empty log, only the header entry is written.
    EXPECT_EQ(testing_support::Items(names), (std::vector<std::string>{"header.txt"}));
}

// A folder that takes no file (here one that does not exist) is passed over for the next, and
// the message names the whole path of the file that was written.
TEST(ReportFile, NextFolderWhenOneTakesNoFile) {
    testing_support::ScratchFolder scratch("report_next");
    const std::string second = scratch.Path() + "second";
    CreateDirectoryA(second.c_str(), nullptr);
    slib::StringList folders;
    // This folder does not exist, so writing there fails and DeliverReport goes on to the next
    // folder in the list.
    folders.Add(string((scratch.Path() + "missing\\deeper").c_str()));
    folders.Add(string(second.c_str()));
    FullReport report("text", SmallBmp());
    const slib::DateTime time = slib::DateTime::Now();
    const ReportOutcome outcome =
        DeliverReport(string(), Identity("T-next"), time, report.body, folders, nullptr);
    ASSERT_EQ(outcome.kind, ReportOutcome::FileWritten);
    // For a named folder the file path is the folder, a backslash and the file name.
    const std::string expected = second + "\\" + Text(ReportFileName(time));
    EXPECT_EQ(Text(outcome.filePath), expected);
    EXPECT_NE(GetFileAttributesA(expected.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(Text(ReportOutcomeMessage(outcome, "help@example.org")).find(expected),
              std::string::npos);
}

// When every folder in the list fails and there is no address, the outcome is Failed.
TEST(ReportFile, NoFolderTakesItAndTheReportFails) {
    testing_support::ScratchFolder scratch("report_none");
    slib::StringList folders;
    folders.Add(string((scratch.Path() + "missing").c_str()));
    FullReport report("text", SmallBmp());
    const ReportOutcome outcome = DeliverReport(string(), Identity("T-lost"), slib::DateTime::Now(),
                                                report.body, folders, nullptr);
    EXPECT_EQ(outcome.kind, ReportOutcome::Failed);
}

TEST(ReportFile, OutcomeMessages) {
    ReportOutcome written;
    written.kind = ReportOutcome::FileWritten;
    written.filePath = "err_20240501120000123.dmp";
    ReportOutcome uploaded;
    uploaded.kind = ReportOutcome::Uploaded;
    // A ReportOutcome with no kind set gives the failure message, as the last case expects.
    ReportOutcome failed;
    struct Case {
        const ReportOutcome* outcome;
        const char* email;
        const char* message;
    } cases[] = {
        {&uploaded, "", "Report has been send successfully."},
        {&written, "", "File 'err_20240501120000123.dmp' has been generated."},
        {&written, "help@example.org",
         "File 'err_20240501120000123.dmp' has been generated, please send it to "
         "help@example.org."},
        {&failed, "help@example.org", "Report sending failed."},
    };
    // The written-file message adds a sentence about where to send the file only when an email is
    // given.
    for (const Case& c : cases)
        EXPECT_EQ(Text(ReportOutcomeMessage(*c.outcome, c.email)), c.message);
}
