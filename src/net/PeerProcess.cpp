/*
 * Decides who owns the peer of an accepted loopback connection by finding, in a TCP table
 * snapshot, the row of each of its two ends.
 */
#include "net/PeerProcess.h"

namespace {

const TcpTableRow* FindRow(const std::vector<TcpTableRow>& rows, const SocketAddress& local,
                           const SocketAddress& remote) {
    for (const TcpTableRow& row : rows) {
        if (row.local == local && row.remote == remote)
            return &row;
    }
    return nullptr;
}

} // namespace

PeerOwner PeerOwnerFromTable(const std::vector<TcpTableRow>& rows, const SocketAddress& local,
                             const SocketAddress& peer, uint32_t ownPid) {
    const TcpTableRow* accepted = FindRow(rows, local, peer);
    // The connecting end's row names the peer as its local side, so the two addresses are swapped.
    const TcpTableRow* connecting = FindRow(rows, peer, local);
    if (accepted == nullptr || connecting == nullptr)
        return PeerOwner::NotInTable;
    // A foreign owner on this process's own end means the table's owners are unreliable, so the
    // peer row is never consulted.
    if (accepted->ownerPid != ownPid)
        return PeerOwner::TableCannotTell;
    return connecting->ownerPid == ownPid ? PeerOwner::ThisProcess : PeerOwner::OtherProcess;
}
