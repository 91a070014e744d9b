/*
 * Parses the publisher's signed revision manifest; the constructor checks the signature over the
 * exact text before reading any of it. Parse splits the text into name=value lines, and ParseLine
 * passes each to the matching reader. Resources go into a map keyed by type and exact name bytes,
 * with program pointing at the one type-0 entry, and removed names go into a set. Any malformed
 * line raises the same exception.
 */
#include "updater/RevisionManifest.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"
#include "updater/Signature.h"

#include <cstdlib>

using slib::string;

const char kManifestResourceName[] = ":manifest";
const char kManifestSignatureResourceName[] = ":manifest.sig";

namespace {

const uint32_t ProgramType = 0;
const size_t DigestLength = 64;

[[noreturn]] void ThrowMalformed() {
    throw slib::exception(slib::Tr("The update server's signed manifest cannot be read."));
}

// A decimal number that fits 32 bits, and nothing else.
uint32_t ParseNumber(const std::string& text) {
    // At most ten digits and nothing but digits, so signs, spaces and empty fields are refused;
    // "4294967296" has ten digits but passes the 32-bit limit and is refused too.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        ThrowMalformed();
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFull)
        ThrowMalformed();
    return static_cast<uint32_t>(value);
}

// Splits off the text before the next colon; raises when there is none.
std::string TakeField(std::string& rest) {
    const size_t colon = rest.find(':');
    if (colon == std::string::npos)
        ThrowMalformed();
    std::string field = rest.substr(0, colon);
    rest.erase(0, colon + 1);
    return field;
}

bool IsLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Takes Length bytes rather than stopping at the first zero byte, so keys hold exactly the bytes
// of the name.
std::string Bytes(const string& text) {
    return std::string(text.CStr(), static_cast<size_t>(text.Length()));
}

} // namespace

CRevisionManifest::CRevisionManifest(const string& text, const string& signature,
                                     const CPublisherKey& key) {
    if (!key.Verify(text.CStr(), text.Length(), signature)) {
        throw slib::exception(slib::Tr("The update server's manifest is not signed with the "
                                       "publisher key; the update was refused."));
    }
    Parse(text);
}

void CRevisionManifest::Parse(const string& text) {
    const std::string all = Bytes(text);
    size_t start = 0;
    bool first = true;
    // Lines end at '\n' only: a final newline adds no line, an empty line in between has no '='
    // and is refused, and a first line of "manifest=1\r" does not equal the required value.
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 1;
        // Only the first '=' splits, so a value may itself contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            ThrowMalformed();
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (first && (name != "manifest" || value != "1"))
            ThrowMalformed();
        first = false;
        ParseLine(name, value);
    }
    if (first || !haveRevision)
        ThrowMalformed();
}

// Items of later formats that this program does not know are passed over.
void CRevisionManifest::ParseLine(const std::string& name, const std::string& value) {
    if (name == "revision") {
        revision = ParseNumber(value);
        haveRevision = true;
    } else if (name == "program_version") {
        programVersion = ProgramVersion::Parse(string(value.c_str()));
        if (!programVersion.IsValid())
            ThrowMalformed();
    } else if (name == "resource") {
        AddResource(value);
    } else if (name == "removed") {
        AddRemoved(value);
    }
}

void CRevisionManifest::AddResource(const std::string& value) {
    std::string rest = value;
    ManifestEntry entry;
    // Three fields are cut at colons and the rest is the name, so a name may hold colons:
    // "3:1024:<digest>:data/a.pak" gives type 3, size 1024 and name "data/a.pak".
    entry.type = ParseNumber(TakeField(rest));
    entry.size = ParseNumber(TakeField(rest));
    const std::string digest = TakeField(rest);
    if (digest.size() != DigestLength || !IsLowerHex(digest) || rest.empty())
        ThrowMalformed();
    entry.sha256 = string(digest.c_str());
    const Key key(entry.type, rest);
    // A repeated type and name, or a second type-0 entry, is malformed rather than overriding the
    // first.
    if (entries.count(key) != 0 || (entry.type == ProgramType && program != nullptr))
        ThrowMalformed();
    // program points into the map's node, which later insertions into a std::map do not move.
    const ManifestEntry& stored = entries[key] = entry;
    if (entry.type == ProgramType)
        program = &stored;
    // Summed in 64 bits, so even many sizes near 4 GiB do not wrap.
    totalSize += entry.size;
}

void CRevisionManifest::AddRemoved(const std::string& value) {
    std::string rest = value;
    const uint32_t type = ParseNumber(TakeField(rest));
    if (rest.empty())
        ThrowMalformed();
    removed.insert(Key(type, rest));
}

const ManifestEntry* CRevisionManifest::Find(uint32_t type, const string& name) const {
    const auto found = entries.find(Key(type, Bytes(name)));
    return found == entries.end() ? nullptr : &found->second;
}

const ManifestEntry* CRevisionManifest::Program() const {
    return program;
}

bool CRevisionManifest::IsRemoved(uint32_t type, const string& name) const {
    return removed.count(Key(type, Bytes(name))) != 0;
}
