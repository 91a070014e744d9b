#pragma once

#include "foundation/String.h"
#include "foundation/StringList.h"

namespace slib {

class CStream;

// Lines of text read from and written to streams: the list splits lines at CR, LF or CR LF.

// Reads the stream from its position to its end into the list, replacing its items; a stream
// of unknown size raises an exception and leaves the items as they were.
void LoadFromStream(StringList& list, CStream& stream);
// The items separated by single LFs, with no line break after the last one.
void SaveToStream(const StringList& list, CStream& stream);
// The lines of the stream from its position to its end.
StringList ReadLines(CStream& stream);
// The whole file; a missing or unreadable file raises os_exception.
void LoadFromFile(StringList& list, const string& path);

// The stream from its position to its end, as text.
string ReadRemainingText(CStream& stream);

// Writes the memory log, in time order, to the stream.
void SaveMemoryLog(CStream& stream);

} // namespace slib
