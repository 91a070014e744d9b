/*
 * Resumable download of an update package into one file that holds the package bytes from offset
 * 0, followed by a four-byte little-endian count of them. Run takes over what an earlier run left,
 * then repeats Fetch. Fetch asks for the bytes from the count on, checks the answer's range and
 * size, and streams the body in at the matching offset. The total learnt from the first answer
 * carries across rounds.
 */
#include "updater/PackageDownload.h"

#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "net/HttpClient.h"
#include "streams/FileStream.h"
#include "streams/Stream.h"
#include "updater/BoundedAnswer.h"
#include "updater/DownloadFile.h"
#include "updater/UpdateCancellation.h"
#include "updater/UpdaterProgress.h"

#include <cstdio>
#include <vector>

using slib::CStream;
using slib::string;

namespace {

// Bytes copied between two looks at the stop request.
const int32_t CopyBlock = 16384;

// Not among the failures Run retries: it ends the download.
[[noreturn]] void ThrowCannotResume() {
    throw slib::exception(slib::Tr("Unable resume update"));
}

// "bytes start-end/total" of a Content-Range header.
bool ParseContentRange(const string& text, uint32_t& start, uint32_t& end, uint32_t& total) {
    if (!string::StartsWith("bytes", text, true))
        return false;
    unsigned int first = 0, last = 0, all = 0;
    if (std::sscanf(text.CStr() + 5, " %u-%u/%u", &first, &last, &all) != 3)
        return false;
    start = first;
    end = last;
    total = all;
    return true;
}

// Ends the file at `count` package bytes plus the count itself. The count goes at offset `count`
// and the size is cut to count + 4, dropping anything a larger file held beyond. The position is
// left where the next package byte belongs.
void PutCount(CStream& file, uint32_t count) {
    file.set_position(static_cast<int32_t>(count));
    slib::WriteUInt32Le(file, count);
    file.set_size(static_cast<int32_t>(count) + 4);
    file.set_position(static_cast<int32_t>(count));
}

} // namespace

void RestartPackageFile(CStream& file) {
    file.set_size(0);
    PutCount(file, 0);
}

CPackageDownload::CPackageDownload(const string& url, const string& path, uint32_t announcedSize,
                                   uint32_t sizeLimit, CUpdaterProgress& progress,
                                   const CUpdateCancellation& cancellation, int retryPauseMs)
    : url(url), path(path), announcedSize(announcedSize), sizeLimit(sizeLimit), progress(progress),
      cancellation(cancellation), retryPauseMs(retryPauseMs), total(announcedSize) {}

bool CPackageDownload::Run() {
    slib::CFileStream file(slib::FileOpenReadWrite, path, 0);
    uint32_t have = TakeOverFile(file);
    // Only a socket_exception, or an abort_operation while no stop is requested, leads to another
    // round; CheckTotal's refusals and ThrowCannotResume leave Run.
    for (int dropped = 0;;) {
        if (cancellation.IsCancelled())
            return false;
        if (total > 0 && have == total)
            return true;
        try {
            have = Fetch(file, have);
            return !cancellation.IsCancelled();
        } catch (const slib::socket_exception& failure) {
            slib::Log("exception: " + failure.Message());
        } catch (const slib::abort_operation&) {
            if (cancellation.IsCancelled())
                return false;
        }
        // The position is where Copy's last write ended, so the next Range starts right after the
        // bytes that reached the file.
        have = static_cast<uint32_t>(file.position());
        if (++dropped >= MaxDroppedRounds) {
            throw slib::exception(slib::Tr(
                "The update package could not be downloaded: the connection broke too often."));
        }
        cancellation.Sleep(retryPauseMs);
    }
}

// The count behind the bytes says how much an earlier run fetched. A file in the older form,
// sized ahead for the whole package, keeps its counted bytes too.
uint32_t CPackageDownload::TakeOverFile(CStream& file) {
    const int32_t length = file.size();
    if (length >= 4) {
        unsigned char bytes[4];
        file.set_position(length - 4);
        slib::Read(file, bytes, 4);
        const uint32_t count = slib::GetUInt32Le(bytes);
        // Example: a 1000-byte file ending in a count of 600 fits and keeps 600 bytes, and
        // PutCount cuts off the rest; a count above the file's length, or above a known total,
        // starts the file afresh.
        const bool fits = count <= static_cast<uint32_t>(length - 4);
        if (fits && (total == 0 || count <= total)) {
            PutCount(file, count);
            return count;
        }
    }
    RestartPackageFile(file);
    return 0;
}

void CPackageDownload::CheckTotal(uint32_t announced) const {
    if (announced > sizeLimit) {
        slib::Log(string::Format("[updater] package of %u bytes refused (at most %u)", announced,
                                 sizeLimit));
        throw slib::exception(slib::Tr(
            "The update package is larger than the update allows; the update was refused."));
    }
    if (announcedSize > 0 && announced != announcedSize)
        ThrowCannotResume();
}

// Without bytes on disk there is nothing to resume: the request asks for the whole package.
uint32_t CPackageDownload::Fetch(CStream& file, uint32_t have) {
    CHttpClient client(url);
    if (have > 0)
        client.request.headers.SetValue("Range", string::Format("bytes=%u-", have));
    client.Get();
    RefuseUnaskedEncoding(client);
    const int32_t length = client.ResponseHeader("Content-Length").Trim().ToInt(-1);
    if (length < 0)
        ThrowCannotResume();
    const string range = client.ResponseHeader("Content-Range").Trim();
    uint32_t start = 0;
    uint32_t last = 0;
    uint32_t announced = static_cast<uint32_t>(length);
    if (!range.IsEmpty()) {
        // For have = 300000, "bytes 300000-999999/1000000" with Content-Length 700000 passes:
        // start matches and 300000 + 700000 = 1000000, a sum taken in 64 bits so it cannot wrap.
        if (!ParseContentRange(range, start, last, announced) || start != have ||
            static_cast<uint64_t>(start) + static_cast<uint32_t>(length) != announced)
            ThrowCannotResume();
    }
    CheckTotal(announced);
    total = announced;
    // Without a Content-Range the server sent the package from byte 0, so bytes kept from before
    // are dropped and the file restarts.
    if (start == 0 && have > 0)
        RestartPackageFile(file);
    file.set_position(static_cast<int32_t>(start));
    Copy(*client.Body(), file, static_cast<uint32_t>(length));
    return static_cast<uint32_t>(file.position());
}

void CPackageDownload::Copy(CStream& body, CStream& file, uint32_t length) {
    progress.expected = total;
    progress.done = static_cast<uint32_t>(file.position());
    progress.Update();
    CDownloadFile count(file);
    StreamSpeedometer speedometer(body, progress.stats);
    progress.stats.total = total;
    std::vector<char> block(CopyBlock);
    while (length > 0 && !cancellation.IsCancelled()) {
        const int32_t wanted =
            length < static_cast<uint32_t>(CopyBlock) ? static_cast<int32_t>(length) : CopyBlock;
        const int32_t received = body.ReadBuffer(block.data(), wanted);
        // A closed or failed read is raised as a socket_exception so that Run counts it as a
        // dropped round; a length of 40000 is read as 16384, 16384, then 7232.
        if (received <= 0)
            throw slib::socket_exception(slib::Tr("copy stream fail"), 0);
        slib::NotifyTransfer(body, received);
        slib::Write(file, block.data(), received);
        length -= static_cast<uint32_t>(received);
        progress.done = static_cast<uint32_t>(file.position());
        progress.Update();
    }
}
