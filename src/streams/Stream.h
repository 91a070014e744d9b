#pragma once

#include "foundation/PointerList.h"
#include "foundation/String.h"

#include <cstdint>

namespace slib {

class IStreamObserver;

// Where a seek offset is counted from.
enum SeekOrigin { FromBeginning = 0, FromCurrent = 1, FromEnd = 2 };

// The byte-stream interface every transport of the program implements. The raw slots
// (WriteBuffer, ReadBuffer) report short transfers through their result; the free transfer
// routines below turn short transfers into exceptions and tell the stream's observers.
class CStream {
public:
    CStream() = default;
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    virtual int32_t WriteBuffer(const void* bytes, int32_t count) = 0;
    virtual int32_t ReadBuffer(void* bytes, int32_t count) = 0;
    virtual ~CStream();
    virtual int32_t position();
    virtual int32_t size();
    virtual void set_position(int32_t value);
    virtual void set_size(int32_t value);
    virtual int32_t seek(int32_t offset, int origin);
    virtual void Flush();
    virtual void Finish();

    int ObserverCount() const { return observers ? observers->Count : 0; }

private:
    friend void AttachObserver(CStream& stream, IStreamObserver* observer);
    friend void DetachObserver(CStream& stream, IStreamObserver* observer);
    friend void NotifyTransfer(CStream& stream, int32_t count);

    // Created on the first attachment; never owns the observers.
    CPointerList<IStreamObserver>* observers = nullptr;
};

// Size of the block the copying routines move at once.
const int32_t StreamCopyBlock = 65536;

void Write(CStream& stream, const void* bytes, int32_t count);
void Read(CStream& stream, void* bytes, int32_t count);
int32_t CopyAll(CStream& destination, CStream& source);
void CopyFrom(CStream& destination, CStream& source, int32_t count);
// A 32-bit number, little-endian.
void WriteUInt32Le(CStream& stream, uint32_t value);
uint32_t ReadUInt32Le(CStream& stream);
void WriteShortString(CStream& stream, const string& text);
string ReadShortString(CStream& stream);
void WriteLine(CStream& stream, const string& text);
string ReadLine(CStream& stream);
string StreamMD5(CStream& stream);

void AttachObserver(CStream& stream, IStreamObserver* observer);
void DetachObserver(CStream& stream, IStreamObserver* observer);
// Tells every observer of the stream that count bytes went through it.
void NotifyTransfer(CStream& stream, int32_t count);

} // namespace slib
