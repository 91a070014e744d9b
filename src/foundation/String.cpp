/*
 * Implements the reference-counted string. Copies share one StringRep and raise its atomic count,
 * and every write goes through Reserve, which swaps in a private buffer when the current one is
 * shared or too small. A null rep_ stands for the empty string, so readers go through CStr and
 * Length, which map it to empty text and 0. New text is sized by InitialCapacity, while Reserve
 * doubles what is needed; Append, Format and the concatenation operators build on these two rules.
 */
#include "foundation/String.h"

#include "foundation/Base64.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace slib {

namespace {

const char kEmptyText[1] = {0};

// Whitespace as Trim understands it: tab, LF, CR and space.
bool IsTrimmed(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ignoreCase folds only ASCII A to Z; every other byte must match exactly.
bool BytesEqual(const char* a, const char* b, uint32_t n, bool ignoreCase) {
    if (!ignoreCase)
        return memcmp(a, b, n) == 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// Capacity given to a string built from n > 0 bytes of text.
uint32_t InitialCapacity(uint32_t n) {
    // Example: 10 bytes get capacity 255, while 300 bytes get 301, exactly room for the text and
    // its terminator.
    return n < 255 ? 255 : n + 1;
}

} // namespace

string::StringRep* string::Allocate(uint32_t capacity) {
    if (capacity == 0)
        capacity = 1; // always room for the terminator
    StringRep* rep = new StringRep;
    rep->refs = 1;
    rep->length = 0;
    rep->capacity = capacity;
    rep->data = new char[capacity];
    rep->data[0] = 0;
    return rep;
}

// The reference count is 32-bit and atomic: a 16-bit count wraps after 65536 copies
// and frees text that is still in use.
void string::Release(StringRep* rep) {
    // fetch_sub returns the count from before the decrement, so 1 means this was the last holder
    // and the buffer can be freed.
    if (rep && rep->refs.fetch_sub(1) == 1) {
        delete[] rep->data;
        delete rep;
    }
}

// Null or empty text leaves rep_ null, so an empty string allocates nothing.
string::string(const char* text) {
    if (text && *text)
        Assign(text, static_cast<int>(strlen(text)));
}

string::string(const char* text, int length) {
    if (text && length > 0)
        Assign(text, length);
}

void string::Assign(const char* bytes, int length) {
    // Callers pass only length > 0, so the cast stays in range, and InitialCapacity always leaves
    // at least n + 1 bytes for the terminator.
    const uint32_t n = static_cast<uint32_t>(length);
    rep_ = Allocate(InitialCapacity(n));
    memcpy(rep_->data, bytes, n);
    rep_->data[n] = 0;
    rep_->length = n;
}

string::string(const string& other) : rep_(other.rep_) {
    if (rep_)
        rep_->refs.fetch_add(1);
}

string::string(string&& other) noexcept : rep_(other.rep_) {
    other.rep_ = nullptr;
}

string::~string() {
    Release(rep_);
}

string& string::operator=(const string& other) {
    // Comparing reps makes self-assignment, and assignment between two sharers, a no-op. Otherwise
    // the other rep's count is raised before this one is released.
    if (rep_ != other.rep_) {
        if (other.rep_)
            other.rep_->refs.fetch_add(1);
        Release(rep_);
        rep_ = other.rep_;
    }
    return *this;
}

string& string::operator=(string&& other) noexcept {
    if (this != &other) {
        Release(rep_);
        rep_ = other.rep_;
        other.rep_ = nullptr;
    }
    return *this;
}

const char* string::CStr() const {
    return rep_ ? rep_->data : kEmptyText;
}

char* string::Data() {
    // Reserve(Length()) makes the buffer private before a writable pointer to it is handed out, so
    // writes never reach other copies. A null string gets a one-byte buffer.
    Reserve(Length());
    return rep_->data;
}

// Makes room for n bytes plus the terminator. A shared or too small buffer is replaced
// by a private one of twice the size needed, so that writing never touches another
// holder's text and repeated appends rarely reallocate.
void string::Reserve(int n) {
    const uint32_t needed = n < 0 ? 0 : static_cast<uint32_t>(n);
    // The fast path needs sole ownership and needed < capacity, which leaves room for the
    // terminator. Example: Reserve(10) on a shared 5-byte string allocates capacity 20 and copies
    // the 5 bytes. Reserve(3) on the same string keeps only the first 3 bytes.
    if (rep_ && rep_->refs.load() == 1 && needed < rep_->capacity)
        return;
    StringRep* fresh = Allocate(2 * needed);
    if (rep_) {
        const uint32_t keep = rep_->length < needed ? rep_->length : needed;
        memcpy(fresh->data, rep_->data, keep);
        fresh->length = keep;
        fresh->data[keep] = 0;
    }
    Release(rep_);
    rep_ = fresh;
}

void string::SetLength(int n) {
    // n must be below the capacity, so SetLength never grows the buffer; call Reserve first.
    // Reserve(n) here only replaces a buffer that another copy still shares.
    if (rep_ && n >= 0 && static_cast<uint32_t>(n) < rep_->capacity) {
        Reserve(n);
        rep_->length = static_cast<uint32_t>(n);
        rep_->data[n] = 0;
        return;
    }
    // A negative n, or 0 on a null string, is ignored. A positive n at or beyond the capacity
    // throws.
    if (n > 0 || (n == 0 && rep_))
        throw "out of memory";
}

string string::FormatV(const char* format, va_list args) {
    va_list measure;
    // The first vsnprintf only measures. It consumes its va_list, so it gets a copy, and args
    // stays usable for the real write.
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        throw "out of memory";
    if (length == 0)
        return string();
    string result;
    // On the null result this allocates capacity 4 × length, and vsnprintf is given the whole
    // capacity as its limit.
    result.Reserve(2 * length);
    const int written = vsnprintf(result.rep_->data, result.rep_->capacity, format, args);
    if (written != length)
        throw "out of memory";
    result.SetLength(length);
    return result;
}

string string::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    string result = FormatV(format, args);
    va_end(args);
    return result;
}

string& string::Append(const char* bytes, int count) {
    if (!bytes || count <= 0)
        return *this;
    const int length = Length();
    // The bytes may lie inside our own buffer, which Reserve can replace.
    if (rep_ && bytes >= rep_->data && bytes < rep_->data + rep_->capacity) {
        string copy(bytes, count);
        return Append(copy.CStr(), count);
    }
    Reserve(length + count);
    memcpy(rep_->data + length, bytes, static_cast<size_t>(count));
    rep_->length = static_cast<uint32_t>(length + count);
    rep_->data[rep_->length] = 0;
    return *this;
}

string& string::Append(const string& text) {
    // When text shares this buffer, which includes s.Append(s), the local copy holds a reference
    // to it, so the bytes being appended stay alive while this string's buffer is replaced.
    if (text.SharesWith(*this)) {
        string copy = text;
        return Append(copy.CStr(), copy.Length());
    }
    return Append(text.CStr(), text.Length());
}

string& string::Append(const char* text) {
    return Append(text, text ? static_cast<int>(strlen(text)) : 0);
}

string& string::Append(char c) {
    return Append(&c, 1);
}

namespace {

string Concatenate(const char* a, int aLength, const char* b, int bLength) {
    string result;
    if (aLength + bLength == 0)
        return result;
    result.Reserve(aLength + bLength); // reserving doubles: capacity 2 x the sum
    result.Append(a, aLength);
    result.Append(b, bLength);
    return result;
}

} // namespace

string operator+(const string& left, const string& right) {
    return Concatenate(left.CStr(), left.Length(), right.CStr(), right.Length());
}

string operator+(const string& left, const char* right) {
    return Concatenate(left.CStr(), left.Length(), right,
                       right ? static_cast<int>(strlen(right)) : 0);
}

string operator+(const char* left, const string& right) {
    return Concatenate(left, left ? static_cast<int>(strlen(left)) : 0, right.CStr(),
                       right.Length());
}

string string::AppendBackslash() const {
    return *this + "\\";
}

string string::Mid(int start, int count) const {
    const int length = Length();
    // Out-of-range arguments are clamped rather than rejected. On "hello", Mid(-2, 3) starts at 0
    // and gives "hel", and Mid(3, 10) gives "lo".
    if (start < 0)
        start = 0;
    if (start >= length || count <= 0)
        return string();
    if (count > length - start)
        count = length - start;
    return string(CStr() + start, count);
}

string string::Mid(int start) const {
    return Mid(start, Length());
}

string string::Trim() const {
    const char* text = CStr();
    int begin = 0;
    int end = Length();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    // With nothing to trim, *this is returned, sharing the buffer instead of copying it.
    if (begin == 0 && end == Length())
        return *this;
    return string(text + begin, end - begin);
}

string string::ToLower() const {
    if (IsEmpty())
        return *this;
    // A fresh copy is made first, so lowering never changes text that other strings share.
    string result(CStr(), Length());
    char* data = result.rep_->data;
    for (int i = 0; i < result.Length(); ++i)
        data[i] = LowerAscii(data[i]);
    return result;
}

int string::Find(const char* what, int from) const {
    // A null or empty pattern, or a start outside the text, finds nothing; so does any search in
    // an empty string.
    if (!what || !*what || from < 0 || from >= Length())
        return -1;
    const int whatLength = static_cast<int>(strlen(what));
    const char* text = CStr();
    for (int i = from; i + whatLength <= Length(); ++i) {
        if (memcmp(text + i, what, static_cast<size_t>(whatLength)) == 0)
            return i;
    }
    return -1;
}

int string::Find(char c, int from) const {
    const char* text = CStr();
    for (int i = from < 0 ? 0 : from; i < Length(); ++i) {
        if (text[i] == c)
            return i;
    }
    return -1;
}

string string::Replace(const char* what, const char* with) const {
    // Matches are taken left to right and never overlap, and the inserted text is not searched
    // again. Example: replacing "aa" with "b" in "aaa" gives "ba". A null what returns *this
    // before strlen is reached.
    int found = Find(what);
    if (found < 0)
        return *this;
    const int whatLength = static_cast<int>(strlen(what));
    string result;
    int from = 0;
    while (found >= 0) {
        result.Append(CStr() + from, found - from);
        result.Append(with);
        from = found + whatLength;
        found = Find(what, from);
    }
    result.Append(CStr() + from, Length() - from);
    return result;
}

bool string::Equals(const string& other, bool ignoreCase) const {
    // Sharing one rep, including both being null, counts as equal without comparing any bytes.
    if (rep_ == other.rep_)
        return true;
    if (!rep_ || !other.rep_)
        return false;
    if (rep_->length != other.rep_->length)
        return false;
    return BytesEqual(rep_->data, other.rep_->data, rep_->length, ignoreCase);
}

bool string::Equals(const char* other, bool ignoreCase) const {
    if (!rep_ || !other)
        return !rep_ && !other;
    const uint32_t otherLength = static_cast<uint32_t>(strlen(other));
    if (otherLength != rep_->length)
        return false;
    return BytesEqual(rep_->data, other, otherLength, ignoreCase);
}

bool string::StartsWith(const string& prefix, const string& text, bool ignoreCase) {
    if (prefix.Length() > text.Length())
        return false;
    // The prefix comes first and the text second. Example: StartsWith("ab", "abc") compares the
    // first 2 bytes of "abc".
    return BytesEqual(prefix.CStr(), text.CStr(), static_cast<uint32_t>(prefix.Length()),
                      ignoreCase);
}

bool string::EndsWith(const string& suffix, const string& text) {
    if (suffix.Length() > text.Length())
        return false;
    // Compares the last suffix.Length() bytes of text, always case-sensitively.
    return memcmp(text.CStr() + text.Length() - suffix.Length(), suffix.CStr(),
                  static_cast<size_t>(suffix.Length())) == 0;
}

// h = h * 31 + b over the bytes taken as signed values, wrapping at 32 bits.
int32_t string::Hash() const {
    // Example: "ab" hashes to 97 × 31 + 98 = 3105. Bytes above 127 add negative values.
    uint32_t h = 0;
    const char* text = CStr();
    for (int i = 0; i < Length(); ++i)
        h = h * 31u +
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    return static_cast<int32_t>(h);
}

int string::ToInt() const {
    return atoi(CStr());
}

int string::ToInt(int defaultValue) const {
    // The default replaces only empty text; text that does not start with a number still gives
    // atoi's 0.
    return IsEmpty() ? defaultValue : ToInt();
}

string string::FromInt(int value) {
    return Format("%d", value);
}

string string::HexEncode(const void* bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    string result;
    if (count <= 0)
        return result;
    // After Reserve, the digits are written straight into the private buffer. Each input byte
    // becomes two upper-case digits, high nibble first; for example, 0x3C becomes "3C".
    result.Reserve(2 * count);
    char* out = result.rep_->data;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 0x0F];
    }
    result.SetLength(2 * count);
    return result;
}

string string::Base64Encode(const void* bytes, int count) {
    return slib::Base64Encode(bytes, count);
}

} // namespace slib
