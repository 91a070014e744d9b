/*
 * Guards what the updater takes in from an update server. CBoundedStream counts the bytes read
 * through it and raises once the count passes its limit. ReadBoundedText drains a stream through
 * such a bound into text, and FindValue picks one value out of name=value text.
 * RefuseUnaskedEncoding stops answers coded in a way the request did not offer.
 */
#include "updater/BoundedAnswer.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "net/HttpClient.h"

#include <cstring>

using slib::string;

void ThrowAnswerTooLarge() {
    throw slib::exception(slib::Tr("The update server's answer is too large."));
}

int32_t CBoundedStream::ReadBuffer(void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    // One byte past the limit tells a full answer from one that goes on.
    const int64_t left = limit - done;
    // Asking for one byte more than is left lets an overlong answer show itself. With limit 16384,
    // done 16000 and count 4096, 385 bytes are asked for; if all arrive, done becomes 16385 and
    // the call raises, while an answer of exactly 16384 bytes ends on a read of 0.
    const int32_t allowed = left < count ? static_cast<int32_t>(left + 1) : count;
    const int32_t got = inner->ReadBuffer(bytes, allowed);
    if (got > 0)
        done += got;
    if (done > limit)
        ThrowAnswerTooLarge();
    return got;
}

int32_t CBoundedStream::WriteBuffer(const void*, int32_t) {
    return 0;
}

string ReadBoundedText(slib::CStream& stream, int32_t limit) {
    CBoundedStream bounded(stream, limit);
    string text;
    char block[4096];
    for (;;) {
        const int32_t got = bounded.ReadBuffer(block, sizeof(block));
        if (got <= 0)
            return text;
        text.Append(block, got);
    }
}

string FindValue(const string& text, const char* name) {
    const char* bytes = text.CStr();
    const int length = text.Length();
    const int nameLength = static_cast<int>(std::strlen(name));
    for (int start = 0; start < length;) {
        int end = start;
        while (end < length && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        if (end - start > nameLength && std::memcmp(bytes + start, name, nameLength) == 0 &&
            bytes[start + nameLength] == '=')
            return text.Mid(start + nameLength + 1, end - start - nameLength - 1);
        start = end + 1;
    }
    return string();
}

void RefuseUnaskedEncoding(const CHttpClient& client) {
    const string coding = client.ResponseHeader("Content-Encoding").Trim();
    if (coding.IsEmpty() || coding.Equals("identity", true))
        return;
    if (coding.Equals("deflate", true) && !client.request.acceptEncoding.IsEmpty())
        return;
    slib::Log("[updater] refused an answer coded as '" + coding + "'");
    throw slib::exception(
        slib::Tr("The update server sent a compressed answer that was not asked for."));
}
