// The movie's variables: what reaches the player, in which order, and what "_LAUNCHER_"
// lists, with a sink that records every hand-over.
#include "shell/MovieVariables.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Stands in for the player. It records every name and value handed over, in order, and answers
// HasMainPlayer from hasPlayer, which a test can switch off.
class RecordingSink : public IMovieVariableSink {
public:
    void HandVariable(const slib::string& name, const slib::string& value) override {
        handed.emplace_back(name.CStr(), value.CStr());
    }
    bool HasMainPlayer() const override { return hasPlayer; }

    bool hasPlayer = true;
    std::vector<std::pair<std::string, std::string>> handed;
};

using Handed = std::vector<std::pair<std::string, std::string>>;

} // namespace

// Outside a batch, each Set hands its variable at once and then the whole "_LAUNCHER_" list. The
// list is name=value lines joined by newlines in first-set order, and the integer 1 arrives as the
// text "1".
TEST(MovieVariablesTest, EachVariableOutsideABatchIsFollowedByTheWholeList) {
    RecordingSink sink;
    MovieVariables variables(sink);
    variables.Set("LANG", "RU");
    variables.Set("SOUND", 1);
    EXPECT_EQ((Handed{{"LANG", "RU"},
                      {"_LAUNCHER_", "LANG=RU"},
                      {"SOUND", "1"},
                      {"_LAUNCHER_", "LANG=RU\nSOUND=1"}}),
              sink.handed);
}

// Inside a batch nothing is handed until EndBatch. Then A, set twice, is handed once with its last
// value "2" in its first position, followed by a single list.
TEST(MovieVariablesTest, ABatchHandsEachNameOnceInFirstSetOrderWithItsLastValue) {
    RecordingSink sink;
    MovieVariables variables(sink);
    variables.BeginBatch();
    variables.Set("A", "1");
    variables.Set("B", -7);
    variables.Set("A", "2");
    EXPECT_TRUE(sink.handed.empty());
    variables.EndBatch();
    EXPECT_EQ((Handed{{"A", "2"}, {"B", "-7"}, {"_LAUNCHER_", "A=2\nB=-7"}}), sink.handed);
}

TEST(MovieVariablesTest, ANewBatchForgetsWhatTheLastOneHandedOver) {
    RecordingSink sink;
    MovieVariables variables(sink);
    variables.BeginBatch();
    variables.Set("A", "1");
    variables.EndBatch();
    sink.handed.clear();
    // The second batch hands only READY, yet the list it sends keeps A from the earlier batch.
    variables.BeginBatch();
    variables.Set("READY", "TRUE");
    variables.EndBatch();
    // The list still carries everything since it was last cleared.
    EXPECT_EQ((Handed{{"READY", "TRUE"}, {"_LAUNCHER_", "A=1\nREADY=TRUE"}}), sink.handed);
}

TEST(MovieVariablesTest, ClearingTheListStartsItAfresh) {
    RecordingSink sink;
    MovieVariables variables(sink);
    variables.Set("OLD", "x");
    // After clearing, OLD no longer appears, so the last list holds NEW alone.
    variables.ClearLauncherVars();
    variables.Set("NEW", "y");
    EXPECT_EQ("NEW=y", sink.handed.back().second);
}

TEST(MovieVariablesTest, WithoutAMainPlayerTheListIsNotSent) {
    RecordingSink sink;
    sink.hasPlayer = false;
    MovieVariables variables(sink);
    variables.Set("A", "1");
    variables.BeginBatch();
    variables.Set("B", "2");
    variables.EndBatch();
    // The variables themselves are offered (the sink drops them); the list never is.
    EXPECT_EQ((Handed{{"A", "1"}, {"B", "2"}}), sink.handed);
    // LauncherText still gathers every name even though the list is never sent.
    EXPECT_EQ("A=1\nB=2", std::string(variables.LauncherText().CStr()));
}

TEST(MovieVariablesTest, TheListCarriesTextsPercentEncodedAndThePlayerTheRawValue) {
    RecordingSink sink;
    MovieVariables variables(sink);
    // In the list, space, percent, double quote, line feed and carriage return become %20, %25,
    // %22, %0A and %0D, while &, = and / pass through unchanged. The variable handed on its own
    // keeps the raw text.
    variables.Set("QUERY", "a b%c\"d\ne\r\nf&g=h/i");
    EXPECT_EQ("a b%c\"d\ne\r\nf&g=h/i", sink.handed[0].second);
    EXPECT_EQ("QUERY=a%20b%25c%22d%0Ae%0D%0Af&g=h/i", sink.handed[1].second);
}

TEST(MovieVariablesTest, ASecondSetOfANameReplacesItInPlace) {
    RecordingSink sink;
    MovieVariables variables(sink);
    variables.Set("A", "1");
    variables.Set("B", "2");
    // A stays ahead of B because its second Set replaces the value where it already stood.
    variables.Set("A", "3");
    EXPECT_EQ("A=3\nB=2", std::string(variables.LauncherText().CStr()));
}
