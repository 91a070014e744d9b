/*
 * Unit tests for the GatewayProtocol text functions. They cover recognising pings, resume requests
 * and authentication, reading session ids from server answers, and writing the session into client
 * elements. They also cover masking and tagging messages for the log and checking loopback hosts.
 * Each test feeds literal message strings and compares the result, after converting it with Std so
 * gtest can compare and print it. The case tables fix the exact edge behaviour: commands are
 * matched by case, one element counts when several are joined, and malformed or empty input has a
 * defined result.
 */
#include "gateway/GatewayProtocol.h"

#include <gtest/gtest.h>

#include <string>

using slib::string;
namespace gp = GatewayProtocol;

namespace {

// Copies Length() bytes starting at CStr(), so the comparison sees exactly the slib string's
// content, and EXPECT_EQ can compare it with a literal and print both sides on failure.
std::string Std(const string& text) {
    return std::string(text.CStr(), text.Length());
}

} // namespace

// A message counts as a ping only when every element in it is a client ping, and whitespace
// between repeated pings is allowed. Any other command, an upper-case PING, a server element,
// non-XML text or an empty message makes IsClientPing return false.
TEST(GatewayProtocol, PingIsAnsweredOnlyWhenThatIsAllTheMessageSays) {
    EXPECT_TRUE(gp::IsClientPing("<client command=\"ping\"/>"));
    EXPECT_TRUE(gp::IsClientPing("<client command=\"ping\" />\n<client command=\"ping\"/>"));
    EXPECT_FALSE(gp::IsClientPing("<client command=\"ping\"/><client command=\"bet\"/>"));
    EXPECT_FALSE(gp::IsClientPing("<client command=\"PING\"/>"));
    EXPECT_FALSE(gp::IsClientPing("<server command=\"ping\"/>"));
    EXPECT_FALSE(gp::IsClientPing("not xml"));
    EXPECT_FALSE(gp::IsClientPing(""));
}

// FindResumeRequest reports the first client element whose command is exactly connect, userinfo or
// start. In the third case the leading bet is skipped, and start with s-2 wins over the later
// connect with s-3. A missing session attribute still counts as found, with an empty session.
// Connect, a server element or bet gives false and leaves both outputs empty.
TEST(GatewayProtocol, ResumeRequestNamesTheFirstConnectUserinfoOrStart) {
    struct Case {
        const char* text;
        bool found;
        const char* command;
        const char* session;
    } cases[] = {
        {"<client command=\"connect\" session=\"\"/>", true, "connect", ""},
        {"<client command=\"userinfo\" session=\"s-1\"/>", true, "userinfo", "s-1"},
        {"<client command=\"bet\"/><client command=\"start\" session=\"s-2\"/>"
         "<client command=\"connect\" session=\"s-3\"/>",
         true, "start", "s-2"},
        {"<client command=\"connect\"/>", true, "connect", ""},
        {"<client command=\"Connect\" session=\"x\"/>", false, "", ""},
        {"<server command=\"connect\" session=\"x\"/>", false, "", ""},
        {"<client command=\"bet\" session=\"x\"/>", false, "", ""},
    };
    // command and session are fresh on each pass, so an unfound case shows that the function
    // itself leaves them empty.
    for (const Case& c : cases) {
        string command;
        string session;
        EXPECT_EQ(c.found, gp::FindResumeRequest(c.text, command, session)) << c.text;
        EXPECT_EQ(c.command, Std(command)) << c.text;
        EXPECT_EQ(c.session, Std(session)) << c.text;
    }
}

// Authentication is what the game server takes for it: any top-level element whose command
// begins with auth or register, however the attributes are written.
TEST(GatewayProtocol, AuthenticationIsAnyCommandTheServerTakesForIt) {
    // The rows vary the quoting style, the spaces around the equals sign, the attribute order and
    // the number of elements. The false rows show that only a command attribute counts, matched by
    // case, and never command= inside element text or inside another attribute's value.
    struct Case {
        const char* text;
        bool auth;
    } cases[] = {
        {"<client command=\"auth\" login=\"a\"/>", true},
        {"<client command='authorize'/>", true},
        {"<client command=\"register\"/>", true},
        {"<client command = \"auth\" password=\"p\"/>", true},
        {"<client login=\"a\" command=\"auth\" password=\"p\"/>", true},
        {"<client command=\"ping\"/><client command=\"auth\" password=\"p\"/>", true},
        {"<client command=\"bet\"/><client command=\"auth\"/>", true},
        // Not well-formed: judged by every command attribute written in it.
        {"<client command=\"register\" password=\"secr", true},
        {"<client command=\"auth\" password=\"p\"><client>", true},
        {"<client command=\"Auth\"/>", false},
        {"<client name=\"auth\"/>", false},
        {"<client command=\"bet\" note=\"auth\"/>", false},
        {"<client command=\"bet\">command=\"auth\"</client>", false},
        {"command=", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.auth, gp::IsAuthMessage(c.text)) << c.text;
}

// NewSessionId takes the session of a connect answered with status ok. With a bet answer first,
// its s-1 is ignored and s-2 from the connect is returned. An error status, a missing session
// attribute or empty input all give an empty string.
TEST(GatewayProtocol, NewSessionComesFromAConnectAnsweredOk) {
    EXPECT_EQ("s-9",
              Std(gp::NewSessionId("<server command=\"connect\" status=\"ok\" session=\"s-9\"/>")));
    EXPECT_EQ("s-2",
              Std(gp::NewSessionId("<server command=\"bet\" status=\"ok\" session=\"s-1\"/>"
                                   "<server command=\"connect\" status=\"ok\" session=\"s-2\"/>")));
    EXPECT_TRUE(
        gp::NewSessionId("<server command=\"connect\" status=\"error\" session=\"x\"/>").IsEmpty());
    EXPECT_TRUE(gp::NewSessionId("<server command=\"connect\" status=\"ok\"/>").IsEmpty());
    EXPECT_TRUE(gp::NewSessionId("").IsEmpty());
}

// The answer must be a server element for auth or register, with a status other than ok and
// http_auth_only as its text. REGISTER, Fail and HTTP_AUTH_ONLY show that command, status and text
// are compared without regard to case. An ok status, another command, or other text such as a
// password error gives false.
TEST(GatewayProtocol, HttpAuthOnlyDemand) {
    EXPECT_TRUE(gp::IsHttpAuthOnlyAnswer(
        "<server command=\"auth\" status=\"error\">http_auth_only</server>"));
    EXPECT_TRUE(gp::IsHttpAuthOnlyAnswer(
        "<server command=\"REGISTER\" status=\"Fail\">HTTP_AUTH_ONLY</server>"));
    EXPECT_FALSE(
        gp::IsHttpAuthOnlyAnswer("<server command=\"auth\" status=\"ok\">http_auth_only</server>"));
    EXPECT_FALSE(gp::IsHttpAuthOnlyAnswer(
        "<server command=\"bet\" status=\"error\">http_auth_only</server>"));
    EXPECT_FALSE(gp::IsHttpAuthOnlyAnswer(
        "<server command=\"auth\" status=\"fail\">wrong user name or password</server>"));
    // Only the first server element counts.
    EXPECT_FALSE(gp::IsHttpAuthOnlyAnswer(
        "<server command=\"bet\" status=\"ok\"/>"
        "<server command=\"auth\" status=\"error\">http_auth_only</server>"));
}

// InsertSessionAttribute puts session="..." right after each <client, before the existing
// attributes. It leaves an old session attribute in place, so the new id is always the first
// attribute.
TEST(GatewayProtocol, SessionAttributeGoesFirstIntoEveryClientElement) {
    EXPECT_EQ("<client session=\"s-1\" command=\"bet\"/>",
              Std(gp::InsertSessionAttribute("<client command=\"bet\"/>", "s-1", 16383)));
    EXPECT_EQ(
        "<client session=\"s-1\" command=\"bet\" session=\"old\"/>"
        "<client session=\"s-1\" command=\"x\"/>",
        Std(gp::InsertSessionAttribute(
            "<client command=\"bet\" session=\"old\"/><client command=\"x\"/>", "s-1", 16383)));
    // The third argument caps the output length: with 17, the result stops after <client session="
    // and a quote, which is exactly 17 characters.
    EXPECT_EQ("<client session=\"", Std(gp::InsertSessionAttribute("<client/>", "abc", 17)));
    // RestoredAnswer builds an ok connect answer for a session in the same shape NewSessionId
    // reads, so the gateway can send it without asking the server.
    EXPECT_EQ("<server command=\"connect\" status=\"ok\" session=\"s-5\"/>",
              Std(gp::RestoredAnswer("s-5")));
}

// In an authentication message every value other than command is masked, including a single-quoted
// password and element text such as the pin. The session value is the exception: it becomes its
// tag instead of ***.
TEST(GatewayProtocol, AuthenticationIsLoggedWithCredentialsMasked) {
    const char* auth = "<client command=\"auth\" session=\"s-1\" login=\"bob\" "
                       "password='hunter2'><pin>1234</pin></client>";
    const std::string masked = Std(gp::LogText(auth));
    EXPECT_EQ("<client command=\"auth\" session=\"" + Std(gp::SessionTag("s-1")) +
                  "\" login=\"***\" password='***'><pin>***</pin></client>",
              masked);
    // Messages that are not authentication are logged as they are.
    EXPECT_EQ("<client command=\"bet\" amount=\"5\"/>",
              Std(gp::LogText("<client command=\"bet\" amount=\"5\"/>")));
    // A message cut in the middle of a value still hides the value.
    EXPECT_EQ(std::string::npos,
              Std(gp::LogText("<client command=\"register\" password=\"secr")).find("secr"));
}

// Only an answer that says ok for this very session confirms it.
TEST(GatewayProtocol, SessionIsConfirmedByAnOkAnswerForIt) {
    // The rows show that other elements may come first and that userinfo can confirm as well as
    // connect. An error status, another session, no session or a client element never confirms.
    struct Case {
        const char* answer;
        bool confirmed;
    } cases[] = {
        {"<server command=\"connect\" status=\"ok\" session=\"s-1\"/>", true},
        {"<server command=\"userinfo\" status=\"ok\" session=\"s-1\"/>", true},
        {"<server command=\"ping\" status=\"ok\" />"
         "<server command=\"connect\" status=\"ok\" session=\"s-1\"/>",
         true},
        {"<server command=\"connect\" status=\"error\" session=\"s-1\">unknown session</server>",
         false},
        {"<server command=\"connect\" status=\"ok\" session=\"s-2\"/>", false},
        {"<server command=\"connect\" status=\"ok\"/>", false},
        {"<client command=\"connect\" status=\"ok\" session=\"s-1\"/>", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.confirmed, gp::ConfirmsSession(c.answer, "s-1")) << c.answer;
    // An empty expected session is never confirmed, even by an ok answer whose session is also
    // empty.
    EXPECT_FALSE(
        gp::ConfirmsSession("<server command=\"connect\" status=\"ok\" session=\"\"/>", ""));
}

// Tags are compared within one process only. The test checks that a tag repeats for the same id,
// differs for another id, holds none of the id's text, and is empty for an empty id.
TEST(GatewayProtocol, SessionTagIsStableWithinARunAndHidesTheId) {
    const std::string tag = Std(gp::SessionTag("sim-3"));
    EXPECT_EQ(tag, Std(gp::SessionTag("sim-3")));
    EXPECT_NE(tag, Std(gp::SessionTag("sim-4")));
    EXPECT_EQ(std::string::npos, tag.find("sim"));
    EXPECT_EQ(9u, tag.size()) << tag; // "~" and eight hexadecimal digits
    EXPECT_TRUE(gp::SessionTag("").IsEmpty());
}

// Session values become their tags in every logged message; an authentication message, and
// its answer, keep only what identifies the message.
TEST(GatewayProtocol, LoggedMessagesShowSessionTagsAndMaskAuthentication) {
    const std::string tag = Std(gp::SessionTag("s-7"));
    EXPECT_EQ("<client session=\"" + tag + "\" command=\"bet\" amount=\"5\"/>",
              Std(gp::LogText("<client session=\"s-7\" command=\"bet\" amount=\"5\"/>")));
    // With false as the second argument a plain server answer is only tagged, and the single
    // quotes around the session value stay around the tag.
    EXPECT_EQ("<server command=\"connect\" status=\"ok\" session='" + tag + "'/>",
              Std(gp::LogText("<server command=\"connect\" status=\"ok\" session='s-7'/>", false)));
    // The answer to an authentication is masked like the request, whatever it looks like.
    EXPECT_EQ("<server command=\"auth\" status=\"ok\" session=\"" + tag + "\" token=\"***\"/>",
              Std(gp::LogText("<server command=\"auth\" status=\"ok\" session=\"s-7\" "
                              "token=\"t0k3n\"/>",
                              true)));
    // Spaces around the equals sign, and login coming before command, still lead to masking.
    EXPECT_EQ("<client login = \"***\" command = \"auth\" password=\"***\"/>",
              Std(gp::LogText("<client login = \"bob\" command = \"auth\" password=\"pw\"/>")));
    // Only the auth element is masked; the ping in front of it is logged unchanged.
    EXPECT_EQ(
        "<client command=\"ping\"/><client command=\"auth\" password=\"***\"/>",
        Std(gp::LogText("<client command=\"ping\"/><client command=\"auth\" password=\"pw\"/>")));
    // Nothing of a value survives, not even a cut one; empty values stay empty.
    EXPECT_EQ("<client command=\"auth\" login=\"\" password=\"***",
              Std(gp::LogText("<client command=\"auth\" login=\"\" password=\"pw")));
}

// Only four dotted decimal parts, each from 0 to 255 and starting with 127, are accepted.
// localhost, three or five parts, 256, a trailing space and the empty string are all refused.
TEST(GatewayProtocol, LoopbackAddressesAreDottedAndIn127) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},    {"127.1.2.3", true},    {"127.255.255.255", true},
        {"0.0.0.0", false},     {"192.168.1.5", false}, {"128.0.0.1", false},
        {"localhost", false},   {"127.0.0", false},     {"127.0.0.1.5", false},
        {"127.0.0.256", false}, {"127.0.0.1 ", false},  {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.loopback, gp::IsLoopbackAddress(c.host)) << c.host;
}
