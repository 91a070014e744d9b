// The pieces of the movie's commands that need no window: names, arguments, languages and
// the names of the files the movie asks for.
#include "shell/MovieCommand.h"

#include <gtest/gtest.h>

// Matching ignores letter case and nothing else: a trailing space and an empty name both give
// Unknown, because the text is not trimmed first.
TEST(MovieCommandTest, CommandNamesCompareIgnoringLetterCase) {
    EXPECT_EQ(MovieCommand::Ready, ParseMovieCommand("READY"));
    EXPECT_EQ(MovieCommand::Quit, ParseMovieCommand("Quit"));
    EXPECT_EQ(MovieCommand::Restart, ParseMovieCommand("restart"));
    EXPECT_EQ(MovieCommand::Launch, ParseMovieCommand("LaUnCh"));
    EXPECT_EQ(MovieCommand::Minimize, ParseMovieCommand("minimize"));
    EXPECT_EQ(MovieCommand::Maximize, ParseMovieCommand("MAXIMIZE"));
    EXPECT_EQ(MovieCommand::Error, ParseMovieCommand("error"));
    EXPECT_EQ(MovieCommand::Sound, ParseMovieCommand("Sound"));
    EXPECT_EQ(MovieCommand::Language, ParseMovieCommand("language"));
    EXPECT_EQ(MovieCommand::Unknown, ParseMovieCommand("ready "));
    EXPECT_EQ(MovieCommand::Unknown, ParseMovieCommand(""));
}

// A request is valid only with exactly the four items game, session, port and ip, in any order.
// Here port comes first, yet each value still lands in its own field.
TEST(MovieCommandTest, LaunchNeedsExactlyFourItemsInAnyOrder) {
    const LaunchRequest request = ParseLaunchRequest("port=31434&game=dice&ip=10.0.0.1&session=s7");
    ASSERT_TRUE(request.valid);
    EXPECT_STREQ("dice", request.game.CStr());
    EXPECT_STREQ("s7", request.session.CStr());
    EXPECT_EQ(31434, request.port);
    EXPECT_STREQ("10.0.0.1", request.ip.CStr());
    // The log names the first item as the movie wrote it.
    EXPECT_STREQ("port=31434", request.firstItem.CStr());

    // Three items are too few and a fifth, unknown item is too many, so both are invalid, as is
    // empty text.
    EXPECT_FALSE(ParseLaunchRequest("game=dice&session=s&port=1").valid);
    EXPECT_FALSE(ParseLaunchRequest("game=dice&session=s&port=1&ip=h&x=y").valid);
    EXPECT_FALSE(ParseLaunchRequest("").valid);
}

TEST(MovieCommandTest, LaunchPortIsReadLikeAtoi) {
    // The port takes the leading digits and stops at the first other character, so "80abc" gives
    // 80. Text with no digits gives 0, and a request with no port item also leaves 0.
    EXPECT_EQ(80, ParseLaunchRequest("game=g&session=s&port=80abc&ip=h").port);
    EXPECT_EQ(0, ParseLaunchRequest("game=g&session=s&port=x&ip=h").port);
    EXPECT_EQ(0, ParseLaunchRequest("game=g&session=s&ip=h&other=1").port);
}

TEST(MovieCommandTest, OnlyZeroTurnsTheSoundOff) {
    // Only the exact text "0" turns the sound off; "00", "false", empty text and a null pointer
    // all leave it on.
    EXPECT_FALSE(SoundRequested("0"));
    EXPECT_TRUE(SoundRequested("1"));
    EXPECT_TRUE(SoundRequested("false"));
    EXPECT_TRUE(SoundRequested("00"));
    EXPECT_TRUE(SoundRequested(""));
    EXPECT_TRUE(SoundRequested(nullptr));
}

TEST(MovieCommandTest, LanguageCodesAreExact) {
    const LanguageChoice russian = ParseLanguage("ru");
    EXPECT_TRUE(russian.supported);
    EXPECT_STREQ("russian", russian.word.CStr());
    EXPECT_EQ(0, russian.number);
    const LanguageChoice english = ParseLanguage("en");
    EXPECT_TRUE(english.supported);
    EXPECT_STREQ("english", english.word.CStr());
    EXPECT_EQ(1, english.number);
    // Codes must be exactly lowercase "ru" or "en". Other letter case, other languages and the
    // full word are all unsupported.
    for (const char* code : {"RU", "En", "de", "", "russian"})
        EXPECT_FALSE(ParseLanguage(code).supported) << code;
    EXPECT_FALSE(ParseLanguage(nullptr).supported);
}

TEST(MovieCommandTest, TheMoviesLanguageComesFromTheStoredWordsFirstTwoLetters) {
    // Only the first two letters decide, so "ru" and "russian" both give "RU", but those letters
    // must be lowercase.
    EXPECT_STREQ("RU", MovieLanguage("russian").CStr());
    EXPECT_STREQ("RU", MovieLanguage("ru").CStr());
    EXPECT_STREQ("EN", MovieLanguage("english").CStr());
    // Letter case counts here, unlike where start-up picks the dictionary.
    EXPECT_STREQ("", MovieLanguage("Russian").CStr());
    EXPECT_STREQ("", MovieLanguage("EN").CStr());
    EXPECT_STREQ("", MovieLanguage("").CStr());
}

TEST(MovieCommandTest, FileRequestsUseBackslashes) {
    // Each forward slash becomes a backslash, and a name without slashes comes back unchanged.
    EXPECT_STREQ("lobby\\pictures\\logo.bmp", ResourceEntryName("lobby/pictures/logo.bmp").CStr());
    EXPECT_STREQ("plain.xml", ResourceEntryName("plain.xml").CStr());
}
