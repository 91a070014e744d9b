/*
 * Tells movie kinds apart by their first bytes and reads what a Flash header states, collecting
 * every mismatch as a sentence in problems rather than failing. Plain ("FWS") bodies are read in
 * place. Zlib ("CWS") bodies are inflated through a fixed 16 KiB buffer, keeping only the first
 * output bytes for the frame header and counting the rest against the declared length.
 * FormatDecimal shapes numbers for display.
 */
#include "MovieInfo.h"

#include "Scene.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace player {

namespace {

const size_t kFlashHeaderSize = 8;
// A frame rectangle of 5 + 4 * 31 bits, then rate and count: at most 17 + 4 bytes.
const size_t kFrameHeaderMaxSize = 21;

bool StartsWith(const uint8_t* bytes, size_t size, const char* prefix) {
    const size_t length = strlen(prefix);
    return size >= length && memcmp(bytes, prefix, length) == 0;
}

uint32_t ReadLittle32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Reads bit fields most significant bit first, the order in which the frame rectangle is packed.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    // Fails without touching *value once a bit lies past the end; a count of 0 reads 0.
    bool Read(int count, uint32_t* value) {
        uint32_t result = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ / 8 >= size_)
                return false;
            const int shift = 7 - static_cast<int>(bit_ % 8);
            result = (result << 1) | ((bytes_[bit_ / 8] >> shift) & 1u);
            ++bit_;
        }
        *value = result;
        return true;
    }

    bool ReadSigned(int count, int32_t* value) {
        uint32_t raw = 0;
        if (!Read(count, &raw))
            return false;
        // Sign-extends from the top bit read: the 5 bits 10000 (16) become -16. A 32-bit read
        // needs no extension.
        if (count > 0 && count < 32 && (raw & (1u << (count - 1))))
            raw |= ~((1u << count) - 1);
        *value = static_cast<int32_t>(raw);
        return true;
    }

    // A partly used byte counts as whole: 13 bits give 2 bytes, which is where the byte-aligned
    // fields start.
    size_t BytesUsed() const { return (bit_ + 7) / 8; }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t bit_ = 0;
};

// The frame rectangle, rate and count that follow the 8-byte header.
bool ReadFrameHeader(const uint8_t* bytes, size_t size, FlashFacts* facts) {
    BitReader reader(bytes, size);
    uint32_t bits = 0;
    if (!reader.Read(5, &bits))
        return false;
    const int count = static_cast<int>(bits);
    if (!reader.ReadSigned(count, &facts->xMinTwips) ||
        !reader.ReadSigned(count, &facts->xMaxTwips) ||
        !reader.ReadSigned(count, &facts->yMinTwips) ||
        !reader.ReadSigned(count, &facts->yMaxTwips))
        return false;
    const size_t offset = reader.BytesUsed();
    if (size < offset + 4)
        return false;
    // Both fields are little-endian, and the rate is 8.8 fixed point: bytes 00 18 give 0x1800,
    // which is 24 frames per second.
    facts->frameRate = static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    facts->frameCount = static_cast<uint16_t>(bytes[offset + 2] | (bytes[offset + 3] << 8));
    facts->hasFrame = true;
    return true;
}

// Both numbers are always passed, and a format that names only one ignores the second. Output past
// 255 characters is cut off.
std::string Text(const char* format, unsigned long long first, unsigned long long second = 0) {
    char buffer[256];
    snprintf(buffer, sizeof(buffer), format, first, second);
    return buffer;
}

const char kTruncatedFrame[] =
    "The header is truncated: it ends before the frame size, rate and count.";

// The caller guarantees at least the 8 header bytes. For a plain movie, the bytes given must equal
// the declared length exactly.
void ReadPlainBody(const uint8_t* bytes, size_t size, FlashFacts* facts) {
    if (!ReadFrameHeader(bytes + kFlashHeaderSize, size - kFlashHeaderSize, facts))
        facts->problems.push_back(kTruncatedFrame);
    if (facts->declaredLength != size)
        facts->problems.push_back(Text("The header says the movie has %llu bytes; %llu were given.",
                                       facts->declaredLength, size));
}

// Inflates the body through a small buffer: keeps its first bytes for the frame header and
// checks its length against the header, up to kInflateCheckLimit.
void ReadCompressedBody(const uint8_t* bytes, size_t size, FlashFacts* facts) {
    // The declared length counts the 8 uncompressed header bytes, so the body should inflate to 8
    // bytes fewer. A declared length below 8 expects nothing.
    const uint64_t expected =
        facts->declaredLength >= kFlashHeaderSize ? facts->declaredLength - kFlashHeaderSize : 0;
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    if (inflateInit(&stream) != Z_OK) {
        facts->problems.push_back("The compressed body cannot be read (zlib did not start).");
        return;
    }
    const uint8_t* input = bytes + kFlashHeaderSize;
    size_t inputLeft = size - kFlashHeaderSize;
    uint8_t head[kFrameHeaderMaxSize];
    size_t headLength = 0;
    uint8_t buffer[16 * 1024];
    uint64_t total = 0;
    int status = Z_OK;
    bool longer = false;
    while (true) {
        // avail_in is a uInt, so the input is handed over in pieces of at most 2^30 bytes,
        // refilled only after zlib has used the previous piece.
        if (stream.avail_in == 0 && inputLeft > 0) {
            const size_t chunk = std::min<size_t>(inputLeft, 1u << 30);
            stream.next_in = const_cast<Bytef*>(input);
            stream.avail_in = static_cast<uInt>(chunk);
            input += chunk;
            inputLeft -= chunk;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof(buffer) - stream.avail_out;
        // Only the first kFrameHeaderMaxSize output bytes are kept; later output is counted and
        // dropped.
        const size_t toHead = std::min(produced, kFrameHeaderMaxSize - headLength);
        memcpy(head + headLength, buffer, toHead);
        headLength += toHead;
        total += produced;
        // Stream end, errors and Z_BUF_ERROR (no progress possible) all leave the loop, carrying
        // their status into the checks below.
        if (status != Z_OK)
            break;
        // Going past the expected size stops at once, so inflating never runs beyond the declared
        // length.
        if (total > expected) {
            longer = true;
            break;
        }
        if (total >= kInflateCheckLimit) {
            facts->checkStoppedAtLimit = true;
            break;
        }
        if (produced == 0 && stream.avail_in == 0 && inputLeft == 0)
            break; // the input ended inside the stream
    }
    // Copied before inflateEnd releases the stream's state.
    const std::string zlibMessage = stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    facts->inflatedLength = total;

    if (!ReadFrameHeader(head, headLength, facts))
        facts->problems.push_back(kTruncatedFrame);
    const uint64_t declared = facts->declaredLength;
    // For example, a declared 1000 means 992 expected, and a stream ending at 900 reports "the
    // movie has 908 bytes". An overlong body is reported ahead of any zlib error status.
    if (longer || (status == Z_STREAM_END && total > expected)) {
        facts->problems.push_back(
            Text("The compressed body is longer than the header says (the movie has more than %llu "
                 "bytes).",
                 declared));
    } else if (status == Z_STREAM_END && total < expected) {
        facts->problems.push_back(
            Text("The compressed body ends early: the movie has %llu bytes; the header says %llu.",
                 total + kFlashHeaderSize, declared));
    } else if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR ||
               status == Z_STREAM_ERROR) {
        std::string problem = Text("The compressed body is damaged after %llu bytes", total);
        if (!zlibMessage.empty())
            problem += " (zlib: " + zlibMessage + ")";
        facts->problems.push_back(problem + ".");
    } else if (status != Z_STREAM_END && !facts->checkStoppedAtLimit) {
        // Stopping at the limit is not reported as a problem; the panel shows how much was checked
        // instead. The case left here is input that ends before the stream does.
        facts->problems.push_back(
            Text("The compressed body is cut off after %llu bytes (the header says %llu).",
                 total + kFlashHeaderSize, declared));
    }
}

} // namespace

// Only the prefix is compared; "FWS" and "CWS" share one kind.
MovieKind ClassifyMovie(const uint8_t* bytes, size_t size) {
    if (StartsWith(bytes, size, "FWS") || StartsWith(bytes, size, "CWS"))
        return MovieKind::Flash;
    if (StartsWith(bytes, size, "ZWS"))
        return MovieKind::FlashLzma;
    if (StartsWith(bytes, size, kSceneSignature))
        return MovieKind::Scene;
    return MovieKind::Unknown;
}

FlashFacts ReadFlashFacts(const uint8_t* bytes, size_t size) {
    FlashFacts facts;
    facts.givenSize = size;
    // Up to 3 bytes become the signature and the 4th is the version. These are filled even when
    // the header is too short, so they can still be shown.
    facts.signature.assign(reinterpret_cast<const char*>(bytes), std::min<size_t>(size, 3));
    if (size >= 4) {
        facts.hasVersion = true;
        facts.version = bytes[3];
    }
    if (size < kFlashHeaderSize) {
        facts.problems.push_back(
            Text("The header is truncated: %llu of its 8 bytes were given.", size));
        return facts;
    }
    facts.hasLength = true;
    facts.declaredLength = ReadLittle32(bytes + 4);
    // For "ZWS", reading stops after the length and the body is not inflated.
    if (facts.signature == "ZWS") {
        facts.problems.push_back("LZMA-compressed movies (ZWS) are not supported.");
        return facts;
    }
    // This problem is recorded but does not stop the body from being read.
    if (facts.declaredLength < kFlashHeaderSize)
        facts.problems.push_back(
            Text("The header says the movie has %llu bytes, fewer than the header itself.",
                 facts.declaredLength));
    if (facts.signature == "FWS")
        ReadPlainBody(bytes, size, &facts);
    else
        ReadCompressedBody(bytes, size, &facts);
    return facts;
}

// Rounds to two decimals, then trims: 29.970 gives "29.97", 24.00 gives "24", and a tiny negative
// that prints "-0.00" becomes "0".
std::string FormatDecimal(double value) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%.2f", value);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text == "-0")
        text = "0";
    return text;
}

} // namespace player
