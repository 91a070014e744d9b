/*
 * Sends a report to the logging endpoint over HTTP. When every upload attempt fails, it writes the
 * report into a pack file in the first folder that accepts it, and words the outcome for the user.
 * DeliverReport drives the path: UploadReport posts a text request and a screenshot request
 * through one client, and WriteReportFile takes over only after the upload gives up. Each stream
 * is rewound before it is read, so the same body can be sent again on a retry or written after a
 * partial upload.
 */
#include "report/ReportDelivery.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "net/HttpClient.h"
#include "pack/PackFile.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"
#include "streams/StreamObserver.h"

#include <memory>

using slib::string;

namespace {

// A null stream counts as empty, so callers can test its size without checking for null first.
int32_t SizeOf(slib::CMemoryStream* stream) {
    return stream != nullptr ? stream->size() : 0;
}

// The endpoint reads the body as it comes: no URL encoding, whatever the content type says.
const char kReportContentType[] = "application/x-www-form-urlencoded";

// Keeps the observer on the stream for exactly as long as the bytes are being sent.
class ObserverScope {
public:
    ObserverScope(slib::IStreamObserver* observer, slib::CStream& stream)
        : observer(observer), stream(stream) {
        if (observer != nullptr)
            observer->Attach(&stream);
    }
    // Runs during unwinding too, so an exception from CopyAll still detaches the observer from the
    // screenshot stream.
    ~ObserverScope() {
        if (observer != nullptr)
            observer->Detach(&stream);
    }
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;

private:
    slib::IStreamObserver* observer;
    slib::CStream& stream;
};

void PostTextRequest(CHttpClient& client, const ReportIdentity& identity, const ReportBody& body) {
    const string head =
        BuildReportHeader(identity, slib::DateTime::Now(), false) + body.text + "\r\n";
    // The declared length must match the bytes written after it: the header with the text and CR
    // LF, plus the whole log.
    slib::CStream* post = client.BeginPost(head.Length() + SizeOf(body.log));
    slib::Write(*post, head.CStr(), head.Length());
    if (SizeOf(body.log) > 0) {
        // Rewound because an earlier attempt may have left the stream at its end.
        body.log->set_position(0);
        slib::CopyAll(*post, *body.log);
    }
    client.EndPost();
}

void PostScreenshotRequest(CHttpClient& client, const ReportIdentity& identity,
                           const ReportBody& body, slib::IStreamObserver* progress) {
    // Each attempt builds a fresh header with the current time, and only this request carries
    // forcewrite=1.
    const string head = BuildReportHeader(identity, slib::DateTime::Now(), true);
    slib::CStream* post = client.BeginPost(head.Length() + body.screenshot->size());
    slib::Write(*post, head.CStr(), head.Length());
    body.screenshot->set_position(0);
    {
        ObserverScope watched(progress, *body.screenshot);
        slib::CopyAll(*post, *body.screenshot);
    }
    client.EndPost();
}

void WriteEntry(CPackFile& pack, const char* name, slib::CStream& content) {
    content.set_position(0);
    pack.Write(name, &content);
}

} // namespace

bool UploadReport(const string& url, const ReportIdentity& identity, const ReportBody& body,
                  slib::IStreamObserver* progress) {
    if (url.IsEmpty())
        return false;
    CHttpClient client(url);
    client.request.contentType = kReportContentType;
    // A part with nothing in it counts as already sent. An empty body posts nothing and returns
    // true on the first pass.
    bool textSent = body.text.IsEmpty() && SizeOf(body.log) == 0;
    bool screenshotSent = SizeOf(body.screenshot) == 0;
    for (int attempt = 0; attempt < kReportUploadAttempts; ++attempt) {
        try {
            if (!textSent) {
                PostTextRequest(client, identity, body);
                textSent = true;
            }
            if (!screenshotSent) {
                PostScreenshotRequest(client, identity, body, progress);
                screenshotSent = true;
            }
            // Reached only when neither request threw. A throw in the screenshot request leaves
            // textSent true, so the next attempt posts only the screenshot.
            return true;
        } catch (const slib::exception& error) {
            slib::Log("send report fail - " + error.Message());
        } catch (...) {
            slib::Log("send report fail - unknown error");
        }
    }
    return false;
}

void WriteReportFile(const string& path, const ReportIdentity& identity, const slib::DateTime& time,
                     const ReportBody& body) {
    // A new file only: a report never replaces another file of the same name.
    slib::CFileStream* file = new slib::CFileStream(slib::FileCreateNew, path, 0);
    // The try begins only after the file is created. When creation throws, for example because the
    // name already exists, RemoveFile is not reached and that other file stays.
    try {
        CPackFile pack(file, true);
        slib::CMemoryStream header;
        const string text = BuildReportHeader(identity, time, false) + body.text + "\r\n";
        slib::Write(header, text.CStr(), text.Length());
        WriteEntry(pack, "header.txt", header);
        if (SizeOf(body.log) > 0)
            WriteEntry(pack, "log.txt", *body.log);
        if (SizeOf(body.screenshot) > 0)
            WriteEntry(pack, "screenshot.bmp", *body.screenshot);
        pack.SaveFat();
    } catch (...) {
        // A failure of any exception type removes the partly written file before the exception
        // goes on to the caller.
        slib::RemoveFile(path);
        throw;
    }
}

ReportOutcome DeliverReport(const string& url, const ReportIdentity& identity,
                            const slib::DateTime& time, const ReportBody& body,
                            const slib::StringList& folders, slib::IStreamObserver* progress) {
    ReportOutcome outcome;
    if (UploadReport(url, identity, body, progress)) {
        outcome.kind = ReportOutcome::Uploaded;
        return outcome;
    }
    const string name = ReportFileName(time);
    // Folders are tried in list order. Only slib::exception is caught here, so any other exception
    // type ends the loop and leaves DeliverReport.
    for (int i = 0; i < folders.Count; ++i) {
        const string& folder = folders.Get(i);
        // An empty entry writes the bare name, which resolves against the current folder; an empty
        // list reaches Failed directly.
        const string path = folder.IsEmpty() ? name : slib::Combine(folder, name);
        try {
            WriteReportFile(path, identity, time, body);
            slib::Log("[report] written to " + path);
            outcome.kind = ReportOutcome::FileWritten;
            outcome.filePath = path;
            return outcome;
        } catch (const slib::exception& error) {
            slib::Log("[report] cannot write " + path + " : " + error.Message());
        }
    }
    outcome.kind = ReportOutcome::Failed;
    return outcome;
}

string ReportOutcomeMessage(const ReportOutcome& outcome, const string& email) {
    switch (outcome.kind) {
    case ReportOutcome::Uploaded:
        return slib::Tr("Report has been send successfully.");
    case ReportOutcome::FileWritten:
        if (email.IsEmpty())
            return string::Format(slib::Tr("File '%s' has been generated.").CStr(),
                                  outcome.filePath.CStr());
        return string::Format(
            slib::Tr("File '%s' has been generated, please send it to %s.").CStr(),
            outcome.filePath.CStr(), email.CStr());
    default:
        return slib::Tr("Report sending failed.");
    }
}
