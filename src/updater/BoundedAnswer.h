#pragma once

#include "foundation/String.h"
#include "streams/Stream.h"

#include <cstdint>

class CHttpClient;

// How much of what an update server says the updater takes in. An answer is read as it
// arrives, so these bound the memory one answer can make the process use, compressed or not.
namespace answer_limits {
// getlist and getdiff: records of 266 bytes plus 32 per MiB of resource.
const int32_t ListBytes = 8 * 1024 * 1024;
const uint32_t ListRecords = 10000;
const uint32_t ListParts = 32768; // 32 GiB of content
// Name=value answers: the update-url service and the package dialogue.
const int32_t TextBytes = 16 * 1024;
// A revision manifest holds one line per resource.
const int32_t ManifestBytes = 4 * 1024 * 1024;
} // namespace answer_limits

// Reads at most `limit` bytes from the stream under it; reading past them raises exception
// "The update server's answer is too large." instead of taking in more.
class CBoundedStream : public slib::CStream {
public:
    CBoundedStream(slib::CStream& inner, int64_t limit) : inner(&inner), limit(limit) {}

    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t position() override { return static_cast<int32_t>(done); }

private:
    slib::CStream* inner; // not owned
    int64_t limit;
    int64_t done = 0;
};

[[noreturn]] void ThrowAnswerTooLarge();

// The whole rest of the stream as text; more than `limit` bytes raise as above.
slib::string ReadBoundedText(slib::CStream& stream, int32_t limit);

// The value of the first line "name=value" of the text (names compared exactly, a CR before
// the line break dropped); empty when no line has the name. Only the one value is copied,
// however many lines the text has.
slib::string FindValue(const slib::string& text, const char* name);

// An answer coded in a way the request did not offer (deflate without Accept-Encoding) is
// refused: its size could not be judged by what travelled.
void RefuseUnaskedEncoding(const CHttpClient& client);
