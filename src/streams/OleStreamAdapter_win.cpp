/*
 * Adapts a COM IStream to CStream. The constructor takes a reference, and reads, writes and seeks
 * forward to the IStream, with the program's origins mapped to STREAM_SEEK values. The destructor
 * commits and then releases the reference.
 */
#include "streams/OleStreamAdapter.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <windows.h>
#include <objidl.h>

namespace slib {

COleStreamAdapter::COleStreamAdapter(IStream* stream) : stream(stream) {
    // A null stream is refused at once, so no later call needs to check it.
    if (stream == nullptr)
        throw invalid_parameter("stream");
    stream->AddRef();
}

// A component that handed over a transacted stream sees the bytes only after the commit.
COleStreamAdapter::~COleStreamAdapter() {
    HRESULT result = stream->Commit(STGC_DEFAULT);
    if (FAILED(result))
        Log(string::Format("COleStreamAdapter: commit failed (0x%08lX)",
                           static_cast<unsigned long>(result)));
    stream->Release();
}

int32_t COleStreamAdapter::WriteBuffer(const void* bytes, int32_t count) {
    ULONG written = 0;
    // The result is the count the COM stream reports in `written`, which stays 0 when nothing was
    // written.
    stream->Write(bytes, static_cast<ULONG>(count), &written);
    return static_cast<int32_t>(written);
}

int32_t COleStreamAdapter::ReadBuffer(void* bytes, int32_t count) {
    ULONG received = 0;
    stream->Read(bytes, static_cast<ULONG>(count), &received);
    return static_cast<int32_t>(received);
}

// The offset is widened with its sign, so moves back from the current place or the end work.
int32_t COleStreamAdapter::seek(int32_t offset, int origin) {
    DWORD method;
    switch (origin) {
    case FromBeginning:
        method = STREAM_SEEK_SET;
        break;
    case FromCurrent:
        method = STREAM_SEEK_CUR;
        break;
    case FromEnd:
        method = STREAM_SEEK_END;
        break;
    default:
        throw invalid_parameter("origin");
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    ULARGE_INTEGER reached;
    reached.QuadPart = 0;
    HRESULT result = stream->Seek(distance, method, &reached);
    if (FAILED(result))
        return -1;
    return static_cast<int32_t>(reached.LowPart);
}

void COleStreamAdapter::set_size(int32_t value) {
    ULARGE_INTEGER size;
    // The value goes through uint32_t, so it is taken as an unsigned 32-bit size before widening
    // to 64 bits; -1 becomes 4294967295.
    size.QuadPart = static_cast<uint64_t>(static_cast<uint32_t>(value));
    stream->SetSize(size);
}

} // namespace slib
