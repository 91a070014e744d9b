// The trailing count of a package download, the speedometer and the transfer figures.
#include "updater/DownloadFile.h"
#include "updater/UpdaterProgress.h"

#include "streams/MemoryStream.h"
#include "streams/Progress.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

uint32_t TrailingCount(slib::CMemoryStream& stream) {
    uint32_t value = 0;
    memcpy(&value, stream.Memory() + stream.size() - 4, 4);
    return value;
}

void Prepare(slib::CMemoryStream& file, int32_t payload) {
    char zeros[64] = {};
    slib::Write(file, zeros, payload + 4);
    file.set_position(0);
}

} // namespace

TEST(DownloadFile, TrailingCountFollowsEveryWrite) {
    slib::CMemoryStream file;
    Prepare(file, 20);
    CDownloadFile counter(file);
    slib::Write(file, "abc", 3);
    EXPECT_EQ(TrailingCount(file), 3u);
    EXPECT_EQ(file.position(), 3);
    slib::Write(file, "defghij", 7);
    EXPECT_EQ(TrailingCount(file), 10u);
    EXPECT_EQ(file.position(), 10);
    EXPECT_EQ(std::string(file.Memory(), 10), "abcdefghij");
    // The file ends right behind the count: nothing is kept ahead of the bytes written.
    EXPECT_EQ(file.size(), 14);

    // a resume starts in the middle: the count follows the position, not the amount
    file.set_position(15);
    slib::Write(file, "xy", 2);
    EXPECT_EQ(TrailingCount(file), 17u);
}

TEST(DownloadFile, OtherObserversSeeOnlyThePayload) {
    slib::CMemoryStream file;
    Prepare(file, 20);
    slib::CProgress progress;
    progress.Attach(&file);
    CDownloadFile counter(file);
    slib::Write(file, "abcde", 5);
    EXPECT_EQ(progress.done, 5u);
    EXPECT_EQ(TrailingCount(file), 5u);
    progress.Detach(&file);
}

TEST(DownloadFile, StreamMayGoFirst) {
    auto file = std::make_unique<slib::CMemoryStream>();
    Prepare(*file, 8);
    CDownloadFile counter(*file);
    slib::Write(*file, "ab", 2);
    EXPECT_EQ(TrailingCount(*file), 2u);
    file.reset(); // the stream detaches the counter; its destructor then has nothing to do
}

TEST(TransferStats, SpeedIsSampledOverMoreThanASecond) {
    TransferStats stats;
    stats.total = 10000;
    stats.Restart(1000);
    EXPECT_EQ(stats.percent, 0);

    stats.current = 3000;
    stats.Update(1500);
    EXPECT_EQ(stats.percent, 30);
    EXPECT_EQ(stats.speed, 0u);
    EXPECT_EQ(stats.remaining, 0u);

    stats.current = 6000;
    stats.Update(3000);
    EXPECT_EQ(stats.elapsed, 2);
    EXPECT_EQ(stats.speed, 3000u); // 6000 bytes in 2000 ms
    EXPECT_EQ(stats.remaining, 1u);
    EXPECT_EQ(stats.percent, 60);
    EXPECT_FALSE(stats.speedText.IsEmpty());

    stats.current = 7000;
    stats.Update(3500); // within a second of the last sample: the speed stays
    EXPECT_EQ(stats.speed, 3000u);
    EXPECT_EQ(stats.percent, 70);

    stats.current = 9000;
    stats.Update(5000); // 3000 bytes since the sample at 3000 ms, over 2000 ms
    EXPECT_EQ(stats.speed, 1500u);
    EXPECT_EQ(stats.remaining, 0u); // 1000 left / 1500 per second

    TransferStats empty;
    empty.current = 5;
    empty.Update(10);
    EXPECT_EQ(empty.percent, 0);
}

TEST(StreamSpeedometer, CountsFromItsBaseAndClearsWhenGone) {
    slib::CMemoryStream body;
    char data[100] = {};
    slib::Write(body, data, sizeof(data));
    body.set_position(0);

    TransferStats stats;
    stats.total = 1000;
    stats.current = 400; // a resumed download: 400 bytes were there before
    {
        StreamSpeedometer speedometer(body, stats);
        char buffer[30];
        slib::Read(body, buffer, 30);
        EXPECT_EQ(stats.current, 430u);
        EXPECT_EQ(stats.percent, 43);
        slib::Read(body, buffer, 20);
        EXPECT_EQ(stats.current, 450u);
    }
    EXPECT_EQ(stats.current, 0u);
    EXPECT_EQ(body.ObserverCount(), 0);
}
