/*
 * Implements CFileStream on the Windows file API. The constructor maps the FileMode through
 * openRules to access rights and a creation disposition. The other methods forward to the handle
 * and turn system failures into ThrowOsError exceptions, except seek, which answers -1.
 */
#include "streams/FileStream.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <windows.h>

namespace slib {

namespace {

struct OpenRule {
    DWORD access;
    DWORD disposition;
};

// Indexed by FileMode.
const OpenRule openRules[] = {
    {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
    {GENERIC_READ, OPEN_EXISTING},
    {GENERIC_WRITE, OPEN_ALWAYS},
    {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
    {GENERIC_READ | GENERIC_WRITE, CREATE_NEW},
};

} // namespace

CFileStream::CFileStream(int mode, const string& path, uint32_t share) {
    // The range check keeps the mode inside openRules, whose five rows follow the order of
    // FileMode.
    if (mode < FileCreate || mode > FileCreateNew)
        throw invalid_parameter("mode");
    const OpenRule& rule = openRules[mode];
    HANDLE handle = CreateFileA(path.CStr(), rule.access, share, nullptr, rule.disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ThrowOsError(string::Format(Tr("Open file '%s'").CStr(), path.CStr()));
    handle_.Reset(handle);
    // Remembered so that Flush can skip handles opened with GENERIC_READ alone.
    writable_ = (rule.access & GENERIC_WRITE) != 0;
}

CFileStream::~CFileStream() = default;

int32_t CFileStream::WriteBuffer(const void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    DWORD written = 0;
    if (!WriteFile(handle_.Get(), bytes, static_cast<DWORD>(count), &written, nullptr))
        ThrowOsError(Tr("write to file"));
    // The count the system reports is returned, which can be less than asked.
    return static_cast<int32_t>(written);
}

int32_t CFileStream::ReadBuffer(void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    DWORD received = 0;
    if (!ReadFile(handle_.Get(), bytes, static_cast<DWORD>(count), &received, nullptr))
        ThrowOsError(Tr("read from file"));
    // A read at the end of the file succeeds with 0 bytes, and that 0 is returned as is.
    return static_cast<int32_t>(received);
}

// A failed move answers -1, which callers checking the position see as a failure.
int32_t CFileStream::seek(int32_t offset, int origin) {
    DWORD method = FILE_BEGIN;
    if (origin == FromCurrent)
        method = FILE_CURRENT;
    else if (origin == FromEnd)
        method = FILE_END;
    else if (origin != FromBeginning)
        throw invalid_parameter("origin");
    LARGE_INTEGER distance;
    // The signed offset widens to 64 bits, so negative moves from the current place or the end
    // keep their sign.
    distance.QuadPart = offset;
    LARGE_INTEGER result;
    if (!SetFilePointerEx(handle_.Get(), distance, &result, method))
        return -1;
    return static_cast<int32_t>(result.QuadPart);
}

// Truncates or extends the file at the new size, leaving the position there.
void CFileStream::set_size(int32_t value) {
    set_position(value);
    if (!SetEndOfFile(handle_.Get()))
        ThrowOsError(Tr("write to file"));
}

// A handle opened for reading only has nothing to flush, and the system refuses to try.
void CFileStream::Flush() {
    if (writable_ && !FlushFileBuffers(handle_.Get()))
        ThrowOsError(Tr("write to file"));
}

} // namespace slib
