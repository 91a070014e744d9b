/*
 * Declares the copy-on-write string. Each object holds only a pointer to a shared StringRep,
 * copying raises its atomic count, and mutators make the buffer private through Reserve first.
 * Length, IsEmpty and CStr treat a null rep as empty text, while IsNull tells the null string
 * apart. Find returns -1 when nothing matches, and the comparison operators compare bytes
 * case-sensitively.
 */
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace slib {

// The program's one string type: a pointer to a shared, copy-on-write byte buffer.
// A null string is the empty string. Text is 8-bit, in the system code page.
class string {
public:
    string() = default;
    string(const char* text);
    string(const char* text, int length);
    string(const string& other);
    string(string&& other) noexcept;
    ~string();

    string& operator=(const string& other);
    string& operator=(string&& other) noexcept;

    int Length() const { return rep_ ? static_cast<int>(rep_->length) : 0; }
    bool IsEmpty() const { return Length() == 0; }
    bool IsNull() const { return rep_ == nullptr; }
    const char* CStr() const;
    // Returns a writable pointer into a private buffer. Pair writes through it with SetLength,
    // which only accepts a length below Capacity().
    char* Data();

    void Reserve(int n);
    void SetLength(int n);

    static string Format(const char* format, ...);
    static string FormatV(const char* format, va_list args);

    string& Append(const string& text);
    string& Append(const char* text);
    string& Append(const char* bytes, int count);
    string& Append(char c);
    string& operator+=(const string& text) { return Append(text); }
    string& operator+=(const char* text) { return Append(text); }
    string& operator+=(char c) { return Append(c); }

    string AppendBackslash() const;
    string Mid(int start, int count) const;
    string Mid(int start) const;
    string Trim() const;
    string ToLower() const;
    string Replace(const char* what, const char* with) const;
    int Find(const char* what, int from = 0) const;
    int Find(char c, int from = 0) const;

    bool Equals(const string& other, bool ignoreCase = false) const;
    bool Equals(const char* other, bool ignoreCase = false) const;
    // Static, with the prefix first and the text second.
    static bool StartsWith(const string& prefix, const string& text, bool ignoreCase = false);
    static bool EndsWith(const string& suffix, const string& text);

    int32_t Hash() const;
    int ToInt() const;
    int ToInt(int defaultValue) const;
    static string FromInt(int value);
    static string HexEncode(const void* bytes, int count);
    static string Base64Encode(const void* bytes, int count);
    static string ModuleFileName();

    // Representation details, visible for tests of the sharing rules.
    uint32_t RefCount() const { return rep_ ? rep_->refs.load() : 0; }
    int Capacity() const { return rep_ ? static_cast<int>(rep_->capacity) : 0; }
    // True for two strings sharing one buffer, including two null strings; Append uses it to
    // detect appending a sharer.
    bool SharesWith(const string& other) const { return rep_ == other.rep_; }

private:
    struct StringRep {
        // refs counts the strings sharing this rep. length excludes the terminator and capacity
        // includes it, so length stays below capacity.
        std::atomic<uint32_t> refs;
        uint32_t length;
        uint32_t capacity;
        char* data;
    };

    static StringRep* Allocate(uint32_t capacity);
    static void Release(StringRep* rep);
    void Assign(const char* bytes, int length);

    // Null until text is first stored; a default-constructed or moved-from string holds no buffer.
    StringRep* rep_ = nullptr;
};

string operator+(const string& left, const string& right);
string operator+(const string& left, const char* right);
string operator+(const char* left, const string& right);

inline bool operator==(const string& a, const string& b) {
    return a.Equals(b);
}
inline bool operator!=(const string& a, const string& b) {
    return !a.Equals(b);
}
inline bool operator==(const string& a, const char* b) {
    return a.Equals(b);
}
inline bool operator!=(const string& a, const char* b) {
    return !a.Equals(b);
}

} // namespace slib
