#pragma once

#include "streams/StreamObserver.h"

#include <cstdint>

// Keeps a partly downloaded file in the form "the bytes written so far, then their count in
// 4 bytes": after every write it puts the count right behind the bytes (the file's position)
// and ends the file there, so that a later run resumes where this one stopped. The file grows
// only as bytes arrive; nothing is reserved ahead for what a server announced.
class CDownloadFile : public slib::IStreamObserver {
public:
    explicit CDownloadFile(slib::CStream& file);
    ~CDownloadFile() override;
    CDownloadFile(const CDownloadFile&) = delete;
    CDownloadFile& operator=(const CDownloadFile&) = delete;

    void Attach(slib::CStream* stream) override;
    void Detach(slib::CStream* stream) override;
    void OnTransfer(slib::CStream* stream, int32_t count) override;

private:
    slib::CStream* file = nullptr;
    bool writingCount = false;
};
