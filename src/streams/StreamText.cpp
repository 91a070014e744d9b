/*
 * Reads a stream's remaining bytes as text or as a list of lines, and writes lists and the memory
 * log out to streams. The list readers get their text from ReadRemainingText or the file reader
 * first, and only then replace the list's items.
 */
#include "streams/StreamText.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "streams/Stream.h"

#include <vector>

namespace slib {

string ReadRemainingText(CStream& stream) {
    const int32_t size = stream.size();
    if (size == -1)
        throw exception("stream read fail.");
    const int32_t remaining = size - stream.position();
    // Size minus position is what is left, so a position at or past the end gives empty text
    // without reading.
    if (remaining <= 0)
        return string();
    std::vector<char> buffer(static_cast<size_t>(remaining));
    Read(stream, buffer.data(), remaining);
    return string(buffer.data(), remaining);
}

void LoadFromStream(StringList& list, CStream& stream) {
    const string text = ReadRemainingText(stream);
    list.Clear();
    list.SetText(text);
}

StringList ReadLines(CStream& stream) {
    StringList lines;
    LoadFromStream(lines, stream);
    return lines;
}

void SaveToStream(const StringList& list, CStream& stream) {
    const string text = list.Join("\n");
    // Empty text is skipped, so an empty list writes nothing and tells no observer.
    if (!text.IsEmpty())
        Write(stream, text.CStr(), text.Length());
}

void LoadFromFile(StringList& list, const string& path) {
    const string text = ReadFileText(path);
    list.Clear();
    list.SetText(text);
}

void SaveMemoryLog(CStream& stream) {
    const std::vector<char> text = MemoryLogSnapshot();
    if (!text.empty())
        Write(stream, text.data(), static_cast<int32_t>(text.size()));
}

} // namespace slib
