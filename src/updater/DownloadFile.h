#pragma once

#include "streams/StreamObserver.h"

#include <cstdint>

// Keeps the last 4 bytes of a partly downloaded file equal to the number of bytes written so
// far (the file's position), so that a later run resumes where this one stopped.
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
