#pragma once

#include "net/Socket.h"

#include <cstdint>
#include <vector>

// Which process holds the other end of a loopback connection that this program accepted.
//
// The system's TCP table names the owner of every connection. Where it cannot tell owners
// (under Wine every row names process 0, because the Wine server holds the sockets), the
// program's own socket handles are searched for the peer's end instead; that search is only
// made when the table has shown that it cannot tell.

// An IPv4 address and port in host byte order.
struct SocketAddress {
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator==(const SocketAddress& other) const {
        return address == other.address && port == other.port;
    }
};

// One row of the TCP table: a connection's two ends and the process that owns it.
struct TcpTableRow {
    SocketAddress local;
    SocketAddress remote;
    uint32_t ownerPid = 0;
};

enum class PeerOwner { ThisProcess, OtherProcess, TableCannotTell, NotInTable };

// Decides from a snapshot of the table for the accepted connection whose own end is `local`
// and whose peer is `peer`. The row of the accepted end belongs to this process for certain:
// when the table names another owner for it, the table cannot tell owners at all.
PeerOwner PeerOwnerFromTable(const std::vector<TcpTableRow>& rows, const SocketAddress& local,
                             const SocketAddress& peer, uint32_t ownPid);

// Whether the peer of the accepted socket is a socket of this very process. Anything that
// cannot be found out counts as another process.
bool IsConnectionFromThisProcess(const CSocket& accepted);
