/*
 * Tests the progress object that follows one stream's transfers, reports a caption and a percent
 * through a global display sink, and counts wait ticks. A fixture installs a sink that records
 * every push into a static list and removes the sink afterwards, so tests can read what was shown
 * last. A plain attachment follows the stream's position, a scaled attachment maps a stream onto
 * part of a larger amount, and the helper drives both kinds. The last two tests check the text
 * made for transfer figures and byte sizes.
 */
#include "streams/Progress.h"

#include "foundation/Cancellation.h"
#include "streams/MemoryStream.h"

#include "StreamTestSupport.h"

using namespace slib;
using streams_test::MessageOf;
using streams_test::Pattern;

namespace {

struct Shown {
    std::string text;
    CProgress* progress;
    int percent;
};

std::vector<Shown>& Display() {
    // Static so that the plain-function sink can reach it; SetUp clears it before each test.
    static std::vector<Shown> shown;
    return shown;
}

void RecordDisplay(const string& text, CProgress* progress, int percent) {
    Display().push_back(Shown{streams_test::Text(text), progress, percent});
}

// Installs the recording sink for one test.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        Display().clear();
        SetProgressSink(&RecordDisplay);
    }
    void TearDown() override { SetProgressSink(nullptr); }

    const Shown& Last() {
        // Returned when nothing has been pushed, so an assertion on Last fails with readable text
        // instead of reading an empty vector.
        static const Shown none{"<nothing shown>", nullptr, -1};
        return Display().empty() ? none : Display().back();
    }
};

// A memory stream filled with bytes, standing at a given position.
class FilledStream : public CMemoryStream {
public:
    FilledStream(int size, int at) {
        std::vector<char> bytes = Pattern(size);
        WriteBuffer(bytes.data(), size);
        set_position(at);
    }
};

// A stream that cannot tell its size, as a pipe.
class PipeStream : public CMemoryStream {
public:
    // Reporting −1 makes the stream's size unknown to the progress code.
    int32_t size() override { return -1; }
};

} // namespace

TEST_F(ProgressTest, FollowsTheAttachedStreamsPosition) {
    FilledStream stream(1000, 200);
    CProgress progress;
    progress.SetCaption("Downloading");
    progress.Attach(&stream);
    // At attach time the expected amount is size minus position, 1000 − 200 = 800, and done starts
    // at 0.
    EXPECT_EQ(800u, progress.expected);
    EXPECT_EQ(0u, progress.done);
    std::vector<char> bytes(400);
    Read(stream, bytes.data(), 400);
    // done then follows the stream position itself: after reading 400 from 200 it is 600, and 600
    // of 800 shows as 75 percent.
    EXPECT_EQ(600u, progress.done);
    EXPECT_EQ("Downloading", Last().text);
    EXPECT_EQ(&progress, Last().progress);
    EXPECT_EQ(75, Last().percent);

    // A transfer on another stream is not this progress's business.
    FilledStream other(100, 0);
    // The progress is attached to stream, so notifications from other must not change it, even
    // though it now observes other directly.
    AttachObserver(other, &progress);
    Read(other, bytes.data(), 50);
    EXPECT_EQ(600u, progress.done);
    DetachObserver(other, &progress);
}

TEST_F(ProgressTest, AStreamOfUnknownSizeExpectsNothing) {
    PipeStream pipe;
    pipe.WriteBuffer("abcdef", 6);
    pipe.set_position(0);
    CProgress progress;
    progress.Attach(&pipe);
    EXPECT_EQ(0u, progress.expected);
    char bytes[4];
    Read(pipe, bytes, 4);
    EXPECT_EQ(4u, progress.done);
    // With expected at 0, the shown percent is 0 although 4 bytes were read.
    EXPECT_EQ(0, Last().percent);
}

TEST_F(ProgressTest, AttachingTwiceIsRefusedAndKeepsTheFirstStream) {
    FilledStream first(100, 0);
    FilledStream second(100, 0);
    CProgress progress;
    progress.Attach(&first);
    EXPECT_EQ("CProgress can be attached only to one stream at once.",
              MessageOf<exception>([&] { progress.Attach(&second); }));
    // A scaled attach is refused the same way; neither refusal moves the progress off first or
    // adds an observer to second.
    EXPECT_EQ("CProgress can be attached only to one stream at once.",
              MessageOf<exception>([&] { progress.AttachScaled(&second, 10); }));
    EXPECT_EQ(&first, progress.stream);
    EXPECT_EQ(0, second.ObserverCount());
}

TEST_F(ProgressTest, ScaledAttachmentNeedsAKnownSize) {
    PipeStream pipe;
    CProgress progress;
    EXPECT_EQ("Can`t attach CProgress to pipe stream.",
              MessageOf<exception>([&] { progress.AttachScaled(&pipe, 100); }));
    EXPECT_EQ(nullptr, progress.stream);
    EXPECT_EQ(0, pipe.ObserverCount());
}

TEST_F(ProgressTest, ScaledAttachmentMapsTheStreamOntoTheAmount) {
    FilledStream stream(100, 0);
    CProgress progress;
    progress.expected = 400;
    progress.done = 50;
    progress.AttachScaled(&stream, 150);
    EXPECT_EQ(50u, progress.done);
    EXPECT_EQ(400u, progress.expected);
    char bytes[25];
    Read(stream, bytes, 25);
    // In this setup done reads twice the stream position: 25 bytes give 50, and 50 bytes give 100,
    // which is 25 percent of 400.
    EXPECT_EQ(50u, progress.done); // 2 x 25
    Read(stream, bytes, 25);
    EXPECT_EQ(100u, progress.done);
    EXPECT_EQ(25, Last().percent);

    // Detaching a scaled attachment keeps the figures for the next part.
    progress.Detach(&stream);
    EXPECT_EQ(nullptr, progress.stream);
    EXPECT_EQ(100u, progress.done);
}

TEST_F(ProgressTest, DetachingResetsAndDestroyingTheStreamDetaches) {
    CProgress progress;
    progress.SetCaption("Upload");
    {
        FilledStream stream(10, 0);
        progress.Attach(&stream);
        char bytes[5];
        Read(stream, bytes, 5);
        EXPECT_EQ(5u, progress.done);
    }
    // Destroying the stream detaches the progress. That clears done and the caption and pushes an
    // empty caption at 0 percent, after which the progress can attach to a new stream.
    EXPECT_EQ(nullptr, progress.stream);
    EXPECT_EQ(0u, progress.done);
    EXPECT_TRUE(progress.caption.IsEmpty());
    EXPECT_EQ("", Last().text);
    EXPECT_EQ(0, Last().percent);

    FilledStream again(10, 0);
    progress.Attach(&again);
    EXPECT_EQ(1, again.ObserverCount());
}

TEST_F(ProgressTest, WaitTicksFollowTheCaption) {
    CProgress progress;
    // A live progress installs itself as the wait hook that WaitTick calls.
    EXPECT_NE(nullptr, CurrentWaitHook());
    progress.SetCaption("Server connection");
    int counter = 0;
    for (int i = 0; i < 3; ++i)
        WaitTick(counter);
    // The caption carries the wait count in brackets, both in the pushed text and in Text().
    EXPECT_EQ("Server connection (3)", Last().text);
    EXPECT_EQ("Server connection (3)", streams_test::Text(progress.Text()));

    // The same caption keeps the count; another one starts afresh.
    progress.SetCaption("Server connection");
    EXPECT_EQ(3, progress.waitCount);
    progress.SetCaption("Download");
    EXPECT_EQ(0, progress.waitCount);
    EXPECT_EQ("Download", Last().text);
}

TEST_F(ProgressTest, OneWaitIsShownAtATime) {
    CProgress progress;
    progress.SetCaption("Wait");
    int first = 0;
    int second = 0;
    // The first counter ticked becomes the shown one. Ticks on second are ignored while first
    // holds the display, so waitCount stays 1.
    WaitTick(first);
    WaitTick(second);
    WaitTick(second);
    EXPECT_EQ(1, progress.waitCount);
    // The shown wait ends when its counter is back at 0.
    first = -1;
    WaitTick(first);
    EXPECT_EQ(nullptr, progress.waitOwner);
    // Once the display is free, a tick on second takes it and shows 3, the third tick second has
    // received.
    WaitTick(second);
    EXPECT_EQ(3, progress.waitCount);
    EXPECT_EQ("Wait (3)", Last().text);
}

TEST_F(ProgressTest, TheNewestProgressTakesTheTicksUntilDestroyed) {
    CProgress older;
    older.SetCaption("older");
    int counter = 0;
    {
        CProgress newer;
        newer.SetCaption("newer");
        WaitTick(counter);
        EXPECT_EQ(1, newer.waitCount);
        EXPECT_EQ(0, older.waitCount);
    }
    // Destroying the newer progress clears the hook instead of handing it back to older, so older
    // gets no further ticks.
    EXPECT_EQ(nullptr, CurrentWaitHook());
    WaitTick(counter);
    EXPECT_EQ(0, older.waitCount);
}

TEST_F(ProgressTest, NothingIsPushedWithoutASink) {
    SetProgressSink(nullptr);
    CProgress progress;
    progress.SetCaption("quiet");
    EXPECT_TRUE(Display().empty());
    // With no sink nothing is recorded, and with no expected amount Percent returns 0.
    EXPECT_EQ(0, progress.Percent());
}

TEST_F(ProgressTest, HelperFeedsAPlainAttachment) {
    FilledStream stream(200, 50);
    CProgress progress;
    progress.SetCaption("Unpacking");
    CProgressStreamHelper helper(progress);
    helper.Attach(&stream);
    EXPECT_EQ(150u, progress.expected);
    EXPECT_EQ(0u, progress.done);
    char bytes[30];
    Read(stream, bytes, 30);
    EXPECT_EQ(80u, progress.done);
    // Through the helper, done still follows the position: 50 + 30 = 80, and 80 × 100 / 150 =
    // 53.3, shown as 53.
    EXPECT_EQ(53, Last().percent);
    helper.Detach(&stream);
    // Detaching through the helper resets done and the caption and removes the observer, just like
    // a plain detach.
    EXPECT_EQ(0u, progress.done);
    EXPECT_TRUE(progress.caption.IsEmpty());
    EXPECT_EQ(0, stream.ObserverCount());

    PipeStream pipe;
    EXPECT_EQ("Can`t attach CProgress to pipe stream.",
              MessageOf<exception>([&] { helper.Attach(&pipe); }));
    EXPECT_EQ(0, pipe.ObserverCount());
}

// Two streams in turn fill one progress: the first up to 300 of 1000, the second to 1000.
TEST_F(ProgressTest, HelperRunsAScaledAttachmentFromWhereTheProgressStands) {
    CProgress progress;
    progress.expected = 1000;
    std::vector<char> bytes(600);
    {
        FilledStream first(600, 0);
        CProgressStreamHelper helper(progress);
        helper.AttachScaled(&first, 300);
        Read(first, bytes.data(), 300);
        // The first stream's 600 bytes map onto 0..300 of the progress, so reading half of them
        // gives 150.
        EXPECT_EQ(150u, progress.done);
        Read(first, bytes.data(), 300);
        EXPECT_EQ(300u, progress.done);
        helper.Detach(&first);
        EXPECT_EQ(300u, progress.done);
    }
    FilledStream second(350, 0);
    CProgressStreamHelper helper(progress);
    // This attach starts from 300, so the 350 bytes of second cover the remaining 700, and a full
    // read reaches 1000, which is 100 percent.
    helper.AttachScaled(&second, 1000);
    Read(second, bytes.data(), 350);
    EXPECT_EQ(1000u, progress.done);
    EXPECT_EQ(100, Last().percent);
}

TEST(FormatTransfer, ShowsDoneTotalAndSpeed) {
    struct Case {
        TransferFigures figures;
        const char* expected;
    } cases[] = {
        {{0, 10, 2, 5, 2, 1, 1}, ""},
        {{1, 10, 2, 5.24, 2, 0, 1}, "5.2 of 10.0MB"},
        {{1, 1.5, 3, 700, 2, 0, 0}, "700.0MB of 1.5GB"},
        {{1, 10, 2, 5, 2, 120.5, 1}, "5.0 of 10.0MB 120.5KB/s"},
        {{1, 10, 7, 5, 6, 3, 9}, "5.0 of 10.0 3.0/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, streams_test::Text(FormatTransfer(c.figures)));
}

TEST(FormatSize, DividesWhileAboveNineHundredNinetyNine) {
    struct Case {
        int32_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0B"},        {999, "999B"},      {1000, "0KB"},       {119808, "117KB"},
        {1048576, "1MB"}, {1022976, "999KB"}, {1073741824, "1GB"}, {-1, "3GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, streams_test::Text(FormatSize(c.bytes))) << c.bytes;
    EXPECT_EQ("", streams_test::Text(SizeUnit(5)));
}
