#pragma once

#include "foundation/String.h"

#include <cstdint>

class CUpdaterProgress;
class CUpdateCancellation;

namespace slib {
class CStream;
}

// Fetches an update package into a file of the program's work folder: the bytes as they
// arrive, each write followed by the count so far (CDownloadFile), so that a dropped
// connection, a stop or the next run resumes with a byte range instead of starting again.
// Nothing is reserved on disk ahead of the bytes; a package larger than the limit is refused
// before a byte is written; a connection that keeps dropping ends the download after a fixed
// number of rounds.
class CPackageDownload {
public:
    // `announcedSize` is what the update check learnt (0: unknown); `sizeLimit` the most the
    // package may hold.
    CPackageDownload(const slib::string& url, const slib::string& path, uint32_t announcedSize,
                     uint32_t sizeLimit, CUpdaterProgress& progress,
                     const CUpdateCancellation& cancellation, int retryPauseMs);

    // True when the file holds the whole package; false when the run was stopped.
    bool Run();

    // Rounds of one download that may end in a dropped connection before it gives up.
    static constexpr int MaxDroppedRounds = 8;

private:
    uint32_t TakeOverFile(slib::CStream& file);
    // One request; answers the count of package bytes the file holds afterwards.
    uint32_t Fetch(slib::CStream& file, uint32_t have);
    void CheckTotal(uint32_t total) const;
    void Copy(slib::CStream& body, slib::CStream& file, uint32_t length);

    slib::string url;
    slib::string path;
    uint32_t announcedSize;
    uint32_t sizeLimit;
    CUpdaterProgress& progress;
    const CUpdateCancellation& cancellation;
    int retryPauseMs;
    uint32_t total = 0;
};

// Restarts the file as "nothing written yet" when it cannot be resumed.
void RestartPackageFile(slib::CStream& file);
