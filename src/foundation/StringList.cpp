#include "foundation/StringList.h"

#include <cstring>
#include <vector>

#include "foundation/Exception.h"

namespace slib {

namespace {

// FILE_SHARE_READ: others may read the file while it is loaded.
const uint32_t ShareRead = 0x00000001;

} // namespace

// Every empty text is the same text, whether or not it has a buffer of its own.
bool StringList::SameText(const string& a, const string& b) const {
    if (a.Length() != b.Length())
        return false;
    return a.Length() == 0 || a.Equals(b, ignoreCase);
}

// Index of the first item equal to the text, honouring ignoreCase; -1 if none.
int StringList::IndexOf(const string& text) const {
    for (int i = 0; i < count; ++i) {
        if (SameText(items[i], text))
            return i;
    }
    return -1;
}

// Removes the first item equal to the text, honouring ignoreCase.
void StringList::Remove(const string& text) {
    int index = IndexOf(text);
    if (index >= 0)
        RemoveAt(index);
}

// Index of the first item that starts with the name followed directly by the separator.
int StringList::IndexOfName(const string& name) const {
    int length = name.Length();
    for (int i = 0; i < count; ++i) {
        const string& item = items[i];
        if (item.Length() > length && item.CStr()[length] == separator &&
            string::StartsWith(name, item, ignoreCase))
            return i;
    }
    return -1;
}

// The item's text before its first separator, untrimmed; empty without a separator.
string StringList::Name(int index) const {
    const string& item = items[index];
    int at = item.Find(separator);
    return at < 0 ? string() : item.Mid(0, at);
}

// The item's text after its first separator, trimmed; empty without a separator.
string StringList::ValueAt(int index) const {
    const string& item = items[index];
    int at = item.Find(separator);
    return at < 0 ? string() : item.Mid(at + 1).Trim();
}

// The trimmed value of the item found by IndexOfName; empty if the name is absent.
string StringList::Value(const string& name) const {
    int index = IndexOfName(name);
    return index < 0 ? string() : items[index].Mid(name.Length() + 1).Trim();
}

// Replaces the item of that name, or appends one.
void StringList::SetValue(const string& name, const string& value) {
    string item = name;
    item.Append(separator);
    item.Append(value);
    int index = IndexOfName(name);
    if (index < 0)
        Add(item);
    else
        Set(index, item);
}

string StringList::Join(const string& glue) const {
    string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text.Append(glue);
        text.Append(items[i]);
    }
    return text;
}

// One item per line. A line ends at CR, LF, CR LF or the end of the text; a line break at the
// very end adds no empty item, while empty lines in between are kept.
void StringList::SetText(const string& text) {
    Clear();
    const char* bytes = text.CStr();
    int length = text.Length();
    int start = 0;
    while (start < length) {
        int end = start;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        Add(text.Mid(start, end - start));
        if (end < length && bytes[end] == '\r' && end + 1 < length && bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}

// One item per piece between separator characters, untrimmed. The text ends at its length or
// at a NUL byte; a separator at the very end adds no empty item.
void StringList::Split(const string& text, char separatorChar) {
    Clear();
    const char* bytes = text.CStr();
    int length = static_cast<int>(strnlen(bytes, static_cast<size_t>(text.Length())));
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (bytes[i] == separatorChar) {
            Add(text.Mid(start, i - start));
            start = i + 1;
        }
    }
    if (start < length)
        Add(text.Mid(start, length - start));
}

} // namespace slib
