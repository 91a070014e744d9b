/*
 * Checks that MessageFramer cuts a byte stream into zero-terminated messages. Bytes are copied
 * straight into the framer's free space (Space, SpaceSize) and then committed. TakeMessage, or
 * PeekMessage with DropMessage, then hands out each complete message. A trailing partial message
 * stays buffered until its zero byte arrives. The tests also cover a buffer of MaxText bytes,
 * overlong input and moving a framer.
 */
#include "gateway/MessageFramer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Commit comes after the copy, so the framer counts only bytes that are already written.
void Feed(MessageFramer& framer, const std::string& bytes) {
    // A failed ASSERT here returns from Feed only; the calling test goes on.
    ASSERT_LE(static_cast<int>(bytes.size()), framer.SpaceSize());
    std::memcpy(framer.Space(), bytes.data(), bytes.size());
    framer.Commit(static_cast<int>(bytes.size()));
}

// The next message as text, or "(none)".
std::string Next(MessageFramer& framer) {
    GatewayTrafficObserverArgs message;
    if (!framer.TakeMessage(message))
        return "(none)";
    // The length counts the zero byte: "<a/>" gives strlen 4 and length 5.
    EXPECT_EQ(0, message.data[message.length - 1]);
    EXPECT_EQ(std::strlen(message.data) + 1, static_cast<size_t>(message.length));
    return message.data;
}

} // namespace

TEST(MessageFramer, MessagesThatArriveTogetherComeOutOneAtATime) {
    MessageFramer framer;
    // Twelve bytes, "<a/>\0" (5) + "<b/>\0" (5) + "<c" (2); the explicit length keeps the embedded
    // zeros.
    Feed(framer, std::string("<a/>\0<b/>\0<c", 12));
    EXPECT_EQ("<a/>", Next(framer));
    EXPECT_EQ("<b/>", Next(framer));
    // The rest waits for its zero byte.
    EXPECT_EQ("(none)", Next(framer));
    EXPECT_FALSE(framer.IsEmpty());
    // Completes the buffered "<c" into "<c/>".
    Feed(framer, std::string("/>\0", 3));
    EXPECT_EQ("<c/>", Next(framer));
    EXPECT_TRUE(framer.IsEmpty());
}

TEST(MessageFramer, PeekAndDropLeaveTheRest) {
    MessageFramer framer;
    EXPECT_EQ(nullptr, framer.PeekMessage());
    Feed(framer, std::string("<ping/>\0<x", 10));
    ASSERT_NE(nullptr, framer.PeekMessage());
    EXPECT_STREQ("<ping/>", framer.PeekMessage());
    framer.DropMessage();
    EXPECT_EQ(nullptr, framer.PeekMessage());
    // The partial "<x" is still held.
    EXPECT_EQ('<', framer.FirstByte());
    framer.DropMessage(); // nothing complete: nothing goes
    EXPECT_FALSE(framer.IsEmpty());
}

// A message may fill the buffer exactly; one byte more without a zero can never be relayed.
TEST(MessageFramer, LongestMessageFitsAndALongerOneIsOverlong) {
    MessageFramer framer;
    EXPECT_EQ(GatewayTrafficObserverArgs::MaxText, framer.SpaceSize());
    // MaxText - 1 letters plus the zero fill the buffer exactly, leaving SpaceSize 0.
    std::string longest(GatewayTrafficObserverArgs::MaxText - 1, 'x');
    longest += '\0';
    Feed(framer, longest);
    EXPECT_EQ(0, framer.SpaceSize());
    EXPECT_FALSE(framer.IsOverlong());
    EXPECT_EQ(GatewayTrafficObserverArgs::MaxText - 1, static_cast<int>(Next(framer).size()));

    // MaxText bytes with no zero fill the freed buffer and leave no room for an end.
    Feed(framer, std::string(GatewayTrafficObserverArgs::MaxText, 'y'));
    EXPECT_TRUE(framer.IsOverlong());
    EXPECT_EQ("(none)", Next(framer));
}

TEST(MessageFramer, MovesWithItsBytes) {
    MessageFramer first;
    Feed(first, std::string("<a/>\0<b", 7));
    MessageFramer second = std::move(first);
    // The moved-from framer holds nothing and takes nothing.
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_EQ("(none)", Next(first));
    EXPECT_EQ("<a/>", Next(second));
    Feed(second, std::string("/>\0", 3));
    EXPECT_EQ("<b/>", Next(second));
}
