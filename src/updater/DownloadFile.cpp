/*
 * Records download progress on the one stream it observes. After each transfer it writes the
 * position as a 4-byte little-endian count at that position, cuts the file behind it and moves
 * back there, so the next data overwrites the count; after 1000 bytes the file is 1004 bytes long
 * and stands at 1000.
 */
#include "updater/DownloadFile.h"

#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/Translator.h"

using slib::CStream;

CDownloadFile::CDownloadFile(CStream& target) {
    Attach(&target);
}

CDownloadFile::~CDownloadFile() {
    if (file != nullptr)
        Detach(file);
}

void CDownloadFile::Attach(CStream* target) {
    file = target;
    slib::AttachObserver(*target, this);
}

void CDownloadFile::Detach(CStream* target) {
    slib::DetachObserver(*target, this);
    if (target == file)
        file = nullptr;
}

// The count goes through the raw slot: other observers of the file (progress) must not take
// it for a transfer.
void CDownloadFile::OnTransfer(CStream* target, int32_t) {
    if (target != file || writingCount)
        return;
    const int32_t position = target->position();
    unsigned char bytes[4];
    slib::PutUInt32Le(bytes, static_cast<uint32_t>(position));
    // Keeps the count's own write from being taken for a transfer; it is cleared on failure too.
    writingCount = true;
    int32_t written = 0;
    try {
        written = target->WriteBuffer(bytes, 4);
        if (target->size() > position + 4)
            target->set_size(position + 4);
        target->set_position(position);
    } catch (...) {
        writingCount = false;
        throw;
    }
    writingCount = false;
    if (written != 4)
        throw slib::exception(slib::Tr("write to stream fail"));
}
