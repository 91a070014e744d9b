#pragma once

#include "foundation/String.h"

// The parts of the game messages the gateway reads or writes itself. Messages are XML texts
// that may hold several top-level elements; everything else passes through unchanged.
namespace GatewayProtocol {

// The gateway's own answer to a client ping (without its zero byte).
extern const char* const PingAnswer;

// True when the message holds only client pings, so the gateway can answer it without a link.
bool IsClientPing(const char* text);

// The first top-level client element whose command is "connect", "userinfo" or "start": its
// command and session attribute (possibly empty). False when there is none.
bool FindResumeRequest(const char* text, slib::string& command, slib::string& sessionId);

// An authentication message: a top-level element whose command begins with "auth" or
// "register", wherever it stands in the message. A text the XML parser rejects is judged by
// every command attribute written in it, so that a malformed message never counts for less
// than the game server may take it for.
bool IsAuthMessage(const char* text);

// The session of the first top-level server element that reports a connect with status
// "ok"; empty when there is none.
slib::string NewSessionId(const char* text);

// The server's demand to send authentication over HTTP: its first top-level server element
// answers auth/register with error/fail and the text "http_auth_only".
bool IsHttpAuthOnlyAnswer(const char* text);

// Puts session="<id>" right after every "<client" of text; the result is cut to maxText bytes.
slib::string InsertSessionAttribute(const slib::string& text, const slib::string& sessionId,
                                    int maxText);

// The "<server command="connect" .../>" answer that restores a held session.
slib::string RestoredAnswer(const slib::string& sessionId);

// Whether the server's answer acknowledges the game session: a top-level server element with
// status "ok" and that session.
bool ConfirmsSession(const char* answer, const slib::string& sessionId);

// What the log shows for a session id: a short tag that stays the same for the same id
// throughout a run, and from which the id cannot be found; empty for an empty id.
slib::string SessionTag(const slib::string& sessionId);

// The message for the log: session attribute values are shown as their tags; an
// authentication message (auth true, or decided from the text) keeps its element names and
// its command and status values, every other attribute value and every text is masked.
slib::string LogText(const char* text, bool auth);
slib::string LogText(const char* text);

// A dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const slib::string& host);

} // namespace GatewayProtocol
