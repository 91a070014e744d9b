#include "net/PeerProcess.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <vector>

namespace {

SOCKET Native(SocketHandle handle) {
    return static_cast<SOCKET>(handle);
}

SocketAddress FromNative(const sockaddr_in& address) {
    SocketAddress result;
    result.address = ntohl(address.sin_addr.s_addr);
    result.port = ntohs(address.sin_port);
    return result;
}

bool LocalAddressOf(SOCKET socket, SocketAddress& address) {
    sockaddr_in native = {};
    int length = sizeof(native);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&native), &length) != 0 ||
        native.sin_family != AF_INET)
        return false;
    address = FromNative(native);
    return true;
}

bool PeerAddressOf(SOCKET socket, SocketAddress& address) {
    sockaddr_in native = {};
    int length = sizeof(native);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&native), &length) != 0 ||
        native.sin_family != AF_INET)
        return false;
    address = FromNative(native);
    return true;
}

// The table keeps addresses in network byte order and ports in the low half of a DWORD.
SocketAddress TableAddress(DWORD address, DWORD port) {
    SocketAddress result;
    result.address = ntohl(address);
    result.port = ntohs(static_cast<u_short>(port));
    return result;
}

bool ReadTcpTable(std::vector<TcpTableRow>& rows) {
    std::vector<char> buffer(16384);
    for (int attempt = 0; attempt < 5; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD result =
            GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size + 4096);
            continue;
        }
        if (result != NO_ERROR)
            return false;
        const MIB_TCPTABLE_OWNER_PID* table =
            reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& entry = table->table[i];
            TcpTableRow row;
            row.local = TableAddress(entry.dwLocalAddr, entry.dwLocalPort);
            row.remote = TableAddress(entry.dwRemoteAddr, entry.dwRemotePort);
            row.ownerPid = entry.dwOwningPid;
            rows.push_back(row);
        }
        return true;
    }
    return false;
}

// The system's list of open handles (information class 64, the extended list), as far as it
// concerns this program.
struct HandleEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};

struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry handles[1];
};

typedef LONG(WINAPI* QuerySystemInformation)(ULONG, void*, ULONG, ULONG*);
typedef LONG(WINAPI* QueryObject)(HANDLE, int, void*, ULONG, ULONG*);

const int ObjectNameInformation = 1;

struct CountedText {
    USHORT length; // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};

QueryObject ObjectQuery() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? reinterpret_cast<QueryObject>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")))
                 : nullptr;
}

// Whether the handle may be a socket: a socket has no name of its own or is an end of the
// socket driver. Files, named pipes and devices have other names. A device's handle must never
// be asked for a socket address: that request goes to its driver, which may keep it waiting.
bool MayBeSocket(QueryObject query, HANDLE handle) {
    alignas(8) char buffer[1024];
    ULONG needed = 0;
    if (query(handle, ObjectNameInformation, buffer, sizeof(buffer), &needed) < 0)
        return false;
    const CountedText* name = reinterpret_cast<const CountedText*>(buffer);
    static const wchar_t SocketDriver[] = L"\\Device\\Afd";
    const size_t prefix = (sizeof(SocketDriver) / sizeof(wchar_t)) - 1;
    const size_t length = name->length / sizeof(wchar_t);
    return length == 0 ||
           (length >= prefix && std::wcsncmp(name->buffer, SocketDriver, prefix) == 0);
}

const ULONG ExtendedHandleInformation = 64;
const LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004L);
const size_t MaxHandleListBytes = 64u << 20;

// This program's handles of the same kind as the accepted socket (sockets are files to the
// system), so that no other kind of object is ever asked for a socket address.
bool ReadOwnSocketLikeHandles(SocketHandle accepted, std::vector<ULONG_PTR>& handles) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    QuerySystemInformation query =
        ntdll ? reinterpret_cast<QuerySystemInformation>(
                    reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")))
              : nullptr;
    if (query == nullptr)
        return false;
    std::vector<char> buffer(1 << 16);
    LONG status;
    ULONG needed = 0;
    while ((status = query(ExtendedHandleInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), &needed)) == InfoLengthMismatch) {
        if (buffer.size() >= MaxHandleListBytes)
            return false;
        buffer.resize(buffer.size() * 2);
    }
    if (status < 0)
        return false;
    const HandleList* list = reinterpret_cast<const HandleList*>(buffer.data());
    const ULONG_PTR self = GetCurrentProcessId();
    const HandleEntry* acceptedEntry = nullptr;
    for (ULONG_PTR i = 0; i < list->count; ++i) {
        const HandleEntry& entry = list->handles[i];
        if (entry.processId == self && entry.handleValue == static_cast<ULONG_PTR>(accepted))
            acceptedEntry = &entry;
    }
    if (acceptedEntry == nullptr)
        return false;
    for (ULONG_PTR i = 0; i < list->count; ++i) {
        const HandleEntry& entry = list->handles[i];
        if (entry.processId == self && entry.objectTypeIndex == acceptedEntry->objectTypeIndex &&
            entry.handleValue != static_cast<ULONG_PTR>(accepted))
            handles.push_back(entry.handleValue);
    }
    return true;
}

// Whether one of this program's own sockets is the peer's end: its own address is the peer's
// and it is connected to the accepted end. Asking an unnamed object that is not a socket for
// its address fails harmlessly. The newest handles come first: a client connects with a socket
// it has just made, so the search ends early even when the program holds many sockets.
bool OwnSocketIsPeer(SocketHandle accepted, const SocketAddress& local, const SocketAddress& peer) {
    std::vector<ULONG_PTR> handles;
    const QueryObject query = ObjectQuery();
    if (query == nullptr || !ReadOwnSocketLikeHandles(accepted, handles))
        return false;
    const int savedError = WSAGetLastError();
    bool found = false;
    for (auto handle = handles.rbegin(); handle != handles.rend() && !found; ++handle) {
        SocketAddress ownEnd;
        SocketAddress otherEnd;
        const SOCKET candidate = static_cast<SOCKET>(*handle);
        found = MayBeSocket(query, reinterpret_cast<HANDLE>(*handle)) &&
                LocalAddressOf(candidate, ownEnd) && ownEnd == peer &&
                PeerAddressOf(candidate, otherEnd) && otherEnd == local;
    }
    WSASetLastError(savedError);
    return found;
}

} // namespace

// Once the table has shown that it cannot tell owners, it is not asked again: under Wine it
// costs more with every connection on the computer, and it never starts telling.
bool IsConnectionFromThisProcess(const CSocket& accepted) {
    static std::atomic<bool> tableCannotTell(false);
    SocketAddress local;
    SocketAddress peer;
    if (!LocalAddressOf(Native(accepted.Handle()), local) ||
        !PeerAddressOf(Native(accepted.Handle()), peer))
        return false;
    if (tableCannotTell.load())
        return OwnSocketIsPeer(accepted.Handle(), local, peer);
    std::vector<TcpTableRow> rows;
    if (!ReadTcpTable(rows))
        return false;
    switch (PeerOwnerFromTable(rows, local, peer, GetCurrentProcessId())) {
    case PeerOwner::ThisProcess:
        return true;
    case PeerOwner::TableCannotTell:
        tableCannotTell = true;
        return OwnSocketIsPeer(accepted.Handle(), local, peer);
    default:
        return false;
    }
}
