/*
 * Speaks the update server's master CGI protocol over the HTTP client. Each command starts with
 * BeginCommand, adds its parameters, then either GETs through Receive or POSTs a body it streams
 * itself. Resource records travel as little-endian numbers and fixed-width NUL-padded text fields,
 * and list answers are read through a CBoundedStream with every record's part count checked before
 * it takes memory. Package answers are name=value text, handled by PackageDialogue, which repeats
 * the request while the server is still building.
 */
#include "updater/MasterCgi.h"

#include "foundation/Cancellation.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/StringList.h"
#include "foundation/Translator.h"
#include "net/HttpRequest.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"
#include "streams/Progress.h"
#include "updater/BoundedAnswer.h"
#include "updater/UpdateCancellation.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using slib::CPointerList;
using slib::CStream;
using slib::st_resource_info;
using slib::string;

namespace {

// These are the widths of the record text fields in bytes. WriteField and ReadField use a
// NameFieldSize buffer, so no width may exceed it.
const int32_t NameFieldSize = 250;
const int32_t PartFieldSize = 32;
const int32_t ErrorTextLimit = 4096;
// A package wait lasts PackageRetryMs. Without a cancellation object it is cut into
// PackageRetryStepMs sleeps, 20 of them, with an abort check before each.
const int PackageRetryMs = 1000;
const int PackageRetryStepMs = 50;

// A fixed-width text field: the text, then NULs up to the width.
void WriteField(CStream& stream, const string& text, int32_t width) {
    char field[NameFieldSize] = {};
    // Longer text is cut to the width and then has no NUL left; "abc" at width 32 gives 3 bytes
    // and 29 NULs.
    int length = text.Length() < width ? text.Length() : width;
    memcpy(field, text.CStr(), length);
    slib::Write(stream, field, width);
}

string ReadField(CStream& stream, int32_t width) {
    char field[NameFieldSize];
    // Always consumes the full width, so the stream stays aligned on the next field whatever the
    // text's length.
    slib::Read(stream, field, width);
    int length = 0;
    while (length < width && field[length] != '\0')
        ++length;
    return string(field, length);
}

// The body as text, at most `limit` bytes of it (all of it when limit is negative).
string ReadBodyText(CStream& body, int32_t limit) {
    string text;
    char block[4096];
    while (limit < 0 || text.Length() < limit) {
        int32_t wanted = static_cast<int32_t>(sizeof(block));
        // The last read asks only for what the limit leaves: with limit 5000 the reads ask for
        // 4096, then 904.
        if (limit >= 0 && limit - text.Length() < wanted)
            wanted = limit - text.Length();
        int32_t got = body.ReadBuffer(block, wanted);
        if (got <= 0)
            break;
        text.Append(block, got);
    }
    return text;
}

// A record's part count that is not the chunk count of its size is damage: reading it would
// only take in memory.
void CheckPartCount(const st_resource_info& info, uint32_t count, uint32_t& partsLeft) {
    // A record must list one part per ResourceChunkSize bytes of its number, rounded up. partsLeft
    // is shared by the whole list, so the parts of all records together stay within ListParts.
    if (count != static_cast<uint32_t>(ChunkCount(info.number)))
        throw slib::exception(slib::Tr("invalid res chunk info"));
    if (count > partsLeft)
        ThrowAnswerTooLarge();
    partsLeft -= count;
}

int32_t CommitBodyLength(const string* texts, const CPointerList<st_commit_item>& items) {
    // Must equal what SendCommit writes, since BeginPost announces it. That is 4 for the item
    // count and 2 plus the text lengths for the two short strings. Each item then adds 4 for the
    // type, the 250-byte name, 12 for revision, number and length, and its data.
    int32_t length = 4;
    if (texts != nullptr)
        length += 2 + texts[0].Length() + texts[1].Length();
    for (int i = 0; i < items.Count; ++i) {
        const st_commit_item* item = items.Get(i);
        length += 4 + NameFieldSize + 12 + (item->data ? item->data->size() : 0);
    }
    return length;
}

} // namespace

namespace {

// The record up to its part count, which it answers.
uint32_t ReadRecordHead(CStream& stream, st_resource_info& info) {
    // Layout: type, a NameFieldSize name field, revision, number and part count, the numbers
    // 32-bit little-endian; the parts follow and are read by ReadRecordParts.
    info.type = slib::ReadUInt32Le(stream);
    slib::SetResourceName(info, ReadField(stream, NameFieldSize));
    info.revision = slib::ReadUInt32Le(stream);
    info.number = slib::ReadUInt32Le(stream);
    return slib::ReadUInt32Le(stream);
}

void ReadRecordParts(CStream& stream, st_resource_info& info, uint32_t count) {
    info.parts.Clear();
    for (uint32_t i = 0; i < count; ++i)
        info.parts.Add(ReadField(stream, PartFieldSize));
}

// A list answer's records, each checked before it takes memory, the whole list bounded.
void ReadRecordList(CStream& answer, uint32_t count, CPointerList<st_resource_info>& list) {
    // The record count is checked before any record is made, so a huge count costs no memory.
    if (count > answer_limits::ListRecords)
        ThrowAnswerTooLarge();
    uint32_t partsLeft = answer_limits::ListParts;
    for (uint32_t i = 0; i < count; ++i) {
        // Held by unique_ptr until added, so a throw while reading frees the half-read record;
        // release hands it to the list.
        std::unique_ptr<st_resource_info> info(new st_resource_info);
        const uint32_t parts = ReadRecordHead(answer, *info);
        CheckPartCount(*info, parts, partsLeft);
        ReadRecordParts(answer, *info, parts);
        list.Add(info.release());
    }
}

} // namespace

// Reads one record in the layout WriteResourceRecord writes, taking as many parts as the record
// states.
void ReadResourceRecord(CStream& stream, st_resource_info& info) {
    const uint32_t count = ReadRecordHead(stream, info);
    ReadRecordParts(stream, info, count);
}

void WriteResourceRecord(CStream& stream, const st_resource_info& info) {
    slib::WriteUInt32Le(stream, info.type);
    WriteField(stream, slib::ResourceName(info), NameFieldSize);
    slib::WriteUInt32Le(stream, info.revision);
    slib::WriteUInt32Le(stream, info.number);
    slib::WriteUInt32Le(stream, static_cast<uint32_t>(info.parts.Count));
    for (int i = 0; i < info.parts.Count; ++i)
        WriteField(stream, info.parts.Get(i), PartFieldSize);
}

int ChunkCount(uint32_t number) {
    // Rounds up in 64 bits, so a number near the 32-bit maximum cannot overflow the addition; 0
    // bytes give 0 chunks.
    return static_cast<int>((static_cast<uint64_t>(number) + ResourceChunkSize - 1) /
                            ResourceChunkSize);
}

int32_t ChunkLength(uint32_t number, int index) {
    // Each chunk is ResourceChunkSize long except the last, which holds the rest; an index at or
    // past the end gives 0.
    uint64_t start = static_cast<uint64_t>(index) * ResourceChunkSize;
    if (start >= number)
        return 0;
    uint64_t left = number - start;
    return static_cast<int32_t>(
        left < static_cast<uint64_t>(ResourceChunkSize) ? left : ResourceChunkSize);
}

bool IsChunkRequested(const string& part) {
    // An empty part, or a 34-character part whose last character is '0', is not asked for; any
    // other part is.
    if (part.IsEmpty())
        return false;
    return !(part.Length() == 34 && part.CStr()[33] == '0');
}

void WriteCheckoutRequest(CStream& stream, const CPointerList<st_resource_info>& list) {
    slib::WriteUInt32Le(stream, static_cast<uint32_t>(list.Count));
    for (int i = 0; i < list.Count; ++i) {
        const st_resource_info* info = list.Get(i);
        // Per resource: type, name as a short string, revision, the byte count expected back, the
        // count of chunk indexes, then the indexes, all numbers 32-bit little-endian.
        slib::WriteUInt32Le(stream, info->type);
        slib::WriteShortString(stream, string(info->name));
        slib::WriteUInt32Le(stream, info->revision);
        // expected starts at the full size and loses the length of each chunk not asked for. With
        // three parts and the middle one skipped, it is number minus ChunkLength(number, 1).
        uint32_t expected = info->number;
        slib::List<uint32_t> chunks;
        for (int c = 0; c < info->parts.Count; ++c) {
            if (IsChunkRequested(info->parts.Get(c)))
                chunks.Add(static_cast<uint32_t>(c));
            else
                expected -= static_cast<uint32_t>(ChunkLength(info->number, c));
        }
        slib::WriteUInt32Le(stream, expected);
        slib::WriteUInt32Le(stream, static_cast<uint32_t>(chunks.Count));
        for (int c = 0; c < chunks.Count; ++c)
            slib::WriteUInt32Le(stream, chunks.Get(c));
    }
}

CMasterCgiClient::CMasterCgiClient(const string& url, const CUpdateCancellation* cancellation)
    : CHttpClient(url), cancellation(cancellation) {
    // Parameters already in the url's query become the starting parameters. The user agent
    // defaults to the executable's file name and always gets ";master/1.1" appended.
    if (!request.url.query.IsEmpty())
        parameters.Split(request.url.query, '&');
    if (request.userAgent.IsEmpty())
        request.userAgent = slib::FileName(slib::ExecutablePath());
    request.userAgent += ";master/1.1";
}

void CMasterCgiClient::BeginCommand(const char* command) {
    // Replaces the whole query with the command name and records it as the cmd parameter; each
    // command calls this first.
    request.url.query = command;
    parameters.SetValue("cmd", command);
}

void CMasterCgiClient::SetParameter(const char* name, uint32_t value) {
    parameters.SetValue(name, string::Format("%u", value));
}

void CMasterCgiClient::Receive() {
    Get();
    RefuseUnaskedEncoding(*this);
}

// Waits between two asks for a package that is still being built; a stop request ends the
// wait with abort_operation.
void CMasterCgiClient::PauseForPackage() {
    // With a cancellation object, its Sleep does the wait and a false return raises through
    // ThrowIfCancelled. Without one, CheckAbort is asked every 50 ms and once more at the end.
    if (cancellation != nullptr) {
        if (!cancellation->Sleep(PackageRetryMs))
            cancellation->ThrowIfCancelled();
        return;
    }
    for (int waited = 0; waited < PackageRetryMs; waited += PackageRetryStepMs) {
        slib::CheckAbort();
        std::this_thread::sleep_for(std::chrono::milliseconds(PackageRetryStepMs));
    }
    slib::CheckAbort();
}

void CMasterCgiClient::SetSessionKey(const string& sessionKey) {
    request.headers.SetValue("Session-Key", sessionKey);
}

void CMasterCgiClient::GetList(const string& sessionKey, uint32_t revision, uint32_t owner,
                               uint32_t type, const string& name,
                               CPointerList<st_resource_info>& list) {
    BeginCommand("getlist");
    SetSessionKey(sessionKey);
    SetParameter("revision", revision);
    SetParameter("owner", owner);
    if (type != 0)
        SetParameter("type", type);
    if (!name.IsEmpty())
        parameters.SetValue("name", name);
    Receive();
    // Cleared before reading, so on a throw the list holds only the records read up to that point.
    list.Clear();
    CBoundedStream answer(*Body(), answer_limits::ListBytes);
    const uint32_t count = slib::ReadUInt32Le(answer);
    slib::Log(string::Format("%d resources", static_cast<int>(count)));
    ReadRecordList(answer, count, list);
}

void CMasterCgiClient::GetResource(uint32_t type, const string& name, uint32_t revision,
                                   uint32_t number, CStream& destination) {
    BeginCommand("getresource");
    SetParameter("type", type);
    parameters.SetValue("name", name);
    SetParameter("revision", revision);
    SetParameter("number", number);
    Receive();
    uint32_t length = slib::ReadUInt32Le(*Body());
    // The announced length is checked against resourceLimit before anything is copied.
    if (length > resourceLimit)
        ThrowAnswerTooLarge();
    slib::CopyFrom(destination, *Body(), static_cast<int32_t>(length));
}

void CMasterCgiClient::GetDiff(uint32_t revision, uint32_t toRevision, uint32_t type,
                               const string& name, uint32_t& outRevision, bool& outPackage,
                               CPointerList<st_resource_info>& list, string& outUrl) {
    BeginCommand("getdiff");
    SetParameter("revision", revision);
    if (toRevision != 0)
        SetParameter("to_revision", toRevision);
    if (type != 0)
        SetParameter("type", type);
    if (!name.IsEmpty())
        parameters.SetValue("name", name);
    Receive();
    // Any content type but application/octet-stream means an error page; at most ErrorTextLimit
    // bytes of it go into the exception.
    if (!ResponseHeader("Content-Type").Equals("application/octet-stream"))
        throw slib::exception("Server return error.\r\n" + ReadBodyText(*Body(), ErrorTextLimit));
    // A package answer leaves list untouched. Otherwise records are added to list, which is not
    // cleared here.
    if (ResponseHeader("Update-Method").Equals("package")) {
        outPackage = true;
        PackageDialogue(outRevision, outUrl);
        return;
    }
    outPackage = false;
    CBoundedStream answer(*Body(), answer_limits::ListBytes);
    outRevision = slib::ReadUInt32Le(answer);
    const uint32_t count = slib::ReadUInt32Le(answer);
    ReadRecordList(answer, count, list);
}

// The answer of a package request is name=value text. While the server builds the package
// it answers "attempt" and the same request is sent again a second later.
void CMasterCgiClient::PackageDialogue(uint32_t& outRevision, string& outUrl) {
    slib::CProgress progress;
    bool announced = false;
    // Kept so that each repeat restores the query from entry and asks the same command again.
    const string query = request.url.query;
    for (;;) {
        const string text = ReadBoundedText(*Body(), answer_limits::TextBytes);
        const string status = FindValue(text, "status");
        // ok and found give a revision and a url, and last gives a revision with an empty url.
        // attempt waits and asks again, and any other status raises with the whole text.
        if (status == "ok" || status == "found") {
            outRevision = static_cast<uint32_t>(FindValue(text, "revision").ToInt());
            outUrl = FindValue(text, "url");
            return;
        }
        if (status == "last") {
            outRevision = static_cast<uint32_t>(FindValue(text, "revision").ToInt());
            outUrl = string();
            return;
        }
        if (status != "attempt")
            throw slib::remote_exception(text);
        if (!announced) {
            progress.SetCaption(slib::Tr("Create update pack"));
            announced = true;
        }
        PauseForPackage();
        progress.SetCaption("getdiff");
        request.url.query = query;
        Receive();
    }
}

void CMasterCgiClient::Update(const st_resource_info& record) {
    slib::Log(string::Format("> update type = %ld, name = '%s', revision = %d, number = %d",
                             static_cast<long>(record.type), record.name,
                             static_cast<int>(record.revision), static_cast<int>(record.number)));
    BeginCommand("update");
    SetParameter("type", record.type);
    parameters.SetValue("name", string(record.name));
    SetParameter("revision", record.revision);
    SetParameter("number", record.number);
    Receive();
    CStream& body = *Body();
    // Answer layout: type, name as a short string, revision, number, the server's current revision
    // and the data length, then the data. Only name, number and length are used.
    slib::ReadUInt32Le(body); // type
    string name = slib::ReadShortString(body);
    slib::ReadUInt32Le(body); // revision
    uint32_t number = slib::ReadUInt32Le(body);
    slib::ReadUInt32Le(body); // the server's current revision
    uint32_t length = slib::ReadUInt32Le(body);
    // The name is checked before any path is built from it, so a refused name touches no file.
    if (!IsSafeResourceName(name)) {
        slib::Log(string::Format("[updater] refused resource '%s': the name leaves the "
                                 "program's folder",
                                 name.CStr()));
        throw slib::exception(
            string::Format(slib::Tr("Unsafe resource name '%s'.").CStr(), name.CStr()));
    }
    // The file lies under the executable's folder, with forward slashes turned into backslashes.
    string path = slib::Combine(slib::Directory(slib::ExecutablePath()), name.Replace("/", "\\"));
    if (length > 0) {
        slib::CreateDirectories(path);
        slib::CFileStream file(slib::FileOpenReadWrite, path, 0);
        slib::CopyFrom(file, body, static_cast<int32_t>(length));
        // Cutting at the position drops the tail of an older, longer file.
        file.set_size(file.position());
    } else if (number == 0 && slib::FileExists(path)) {
        slib::RemoveFile(path);
    }
    slib::Log("< update");
}

void CMasterCgiClient::Checkout(const CPointerList<st_resource_info>& list, CStream*& body) {
    BeginCommand("checkout");
    // Built in memory first so BeginPost can be given the exact length.
    slib::CMemoryStream message;
    WriteCheckoutRequest(message, list);
    CStream* upload = BeginPost(message.size());
    slib::Write(*upload, message.Memory(), message.size());
    EndPost();
    RefuseUnaskedEncoding(*this);
    // body points at the client's answer stream for the caller to read.
    body = Body();
}

void CMasterCgiClient::Login(const string& userName, const string& password, string& sessionKey) {
    // the password never reaches the log
    slib::Log(string::Format("> login user_name = '%s', password = '%s'", userName.CStr(),
                             CHttpRequest::SecretMark));
    BeginCommand("login");
    parameters.SetValue("username", userName);
    parameters.SetValue("password", password);
    Receive();
    // The session key is the answer's whole text, up to TextBytes bytes.
    sessionKey = ReadBodyText(*Body(), answer_limits::TextBytes);
    // a session key opens publishing: logged only as the mark
    slib::Log(string::Format("< login session_key='%s'", CHttpRequest::SecretMark));
}

void CMasterCgiClient::Cancel(const string& sessionKey) {
    slib::Log(string::Format("> cancel session_key = '%s'", CHttpRequest::SecretMark));
    BeginCommand("cancel");
    SetSessionKey(sessionKey);
    // the HTTP client leaves out a zero length, and web servers refuse a POST without one
    request.headers.SetValue("Content-Length", "0");
    try {
        Post(nullptr, 0);
    } catch (...) {
        request.headers.RemoveAt(request.headers.IndexOfName("Content-Length"));
        throw;
    }
    // Removed after the post as well as on failure, so no later command carries the header.
    request.headers.RemoveAt(request.headers.IndexOfName("Content-Length"));
    slib::Log("< cancel");
}

// Streams the commit body: the optional two texts, the item count, then each item with its
// data, the progress following the data bytes.
void CMasterCgiClient::SendCommit(const string* texts, const CPointerList<st_commit_item>& items) {
    slib::CProgress progress;
    uint32_t total = 0;
    for (int i = 0; i < items.Count; ++i)
        total += items.Get(i)->data ? static_cast<uint32_t>(items.Get(i)->data->size()) : 0;
    progress.expected = total;
    progress.SetCaption(slib::Tr("Uploading"));
    // The length announced here comes from CommitBodyLength and has to match the bytes written
    // below.
    CStream* upload = BeginPost(CommitBodyLength(texts, items));
    if (texts != nullptr) {
        slib::WriteShortString(*upload, texts[0]);
        slib::WriteShortString(*upload, texts[1]);
    }
    slib::WriteUInt32Le(*upload, static_cast<uint32_t>(items.Count));
    for (int i = 0; i < items.Count; ++i) {
        const st_commit_item* item = items.Get(i);
        slib::WriteUInt32Le(*upload, item->type);
        WriteField(*upload, item->name, NameFieldSize);
        slib::WriteUInt32Le(*upload, item->revision);
        slib::WriteUInt32Le(*upload, item->number);
        int32_t length = item->data ? item->data->size() : 0;
        slib::WriteUInt32Le(*upload, static_cast<uint32_t>(length));
        if (length == 0)
            continue;
        progress.SetCaption(item->name);
        // Rewound so the whole data goes out, wherever its position stood.
        item->data->set_position(0);
        int32_t left = length;
        char block[slib::StreamCopyBlock];
        while (left > 0) {
            int32_t step = left < slib::StreamCopyBlock ? left : slib::StreamCopyBlock;
            slib::Read(*item->data, block, step);
            slib::Write(*upload, block, step);
            left -= step;
            progress.done += static_cast<uint32_t>(step);
            progress.Update();
        }
    }
    EndPost();
}

void CMasterCgiClient::Commit(const string& sessionKey, const CPointerList<st_commit_item>& items,
                              uint32_t& value) {
    BeginCommand("commit");
    SetSessionKey(sessionKey);
    SendCommit(nullptr, items);
    // An HTML answer is an error page and goes into the exception whole; otherwise the answer is
    // one 32-bit value.
    if (ResponseHeader("Content-Type").Find("text/html") >= 0)
        throw slib::exception("Server return error\n" + ReadBodyText(*Body(), -1));
    value = slib::ReadUInt32Le(*Body());
}

void CMasterCgiClient::Commit(const string& text1, const string& text2,
                              const CPointerList<st_commit_item>& items, uint32_t& value) {
    BeginCommand("commit");
    // A Session-Key header left from an earlier command is removed, so this commit goes without
    // one.
    int index = request.headers.IndexOfName("Session-Key");
    if (index >= 0)
        request.headers.RemoveAt(index);
    const string texts[2] = {text1, text2};
    SendCommit(texts, items);
    value = slib::ReadUInt32Le(*Body());
}

void CMasterCgiClient::GetPackage(uint32_t from, uint32_t to, uint32_t& outRevision,
                                  string& outUrl) {
    BeginCommand("getpackage");
    SetParameter("from", from);
    SetParameter("to", to);
    Receive();
    PackageDialogue(outRevision, outUrl);
}
