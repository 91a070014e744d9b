#include "net/PeerProcess.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const uint32_t Loopback = 0x7F000001;
const uint32_t Own = 40;
const uint32_t Other = 77;

SocketAddress At(uint16_t port) {
    SocketAddress address;
    address.address = Loopback;
    address.port = port;
    return address;
}

TcpTableRow Row(uint16_t localPort, uint16_t remotePort, uint32_t pid) {
    TcpTableRow row;
    row.local = At(localPort);
    row.remote = At(remotePort);
    row.ownerPid = pid;
    return row;
}

} // namespace

// The accepted end (local 31434, peer 50000) belongs to this process for certain; the table is
// believed only when it says so, and then the peer's end decides.
TEST(PeerProcess, OwnerIsReadFromTheRowOfThePeersEnd) {
    const SocketAddress local = At(31434);
    const SocketAddress peer = At(50000);
    const TcpTableRow listening = Row(31434, 0, Own);
    const struct {
        const char* what;
        std::vector<TcpTableRow> rows;
        PeerOwner owner;
    } cases[] = {
        {"peer in this process",
         {listening, Row(31434, 50000, Own), Row(50000, 31434, Own)},
         PeerOwner::ThisProcess},
        {"peer in another process",
         {Row(50000, 31434, Other), listening, Row(31434, 50000, Own)},
         PeerOwner::OtherProcess},
        {"table names nobody (as under Wine)",
         {Row(31434, 50000, 0), Row(50000, 31434, 0)},
         PeerOwner::TableCannotTell},
        {"table names another owner for our own end",
         {Row(31434, 50000, Other), Row(50000, 31434, Other)},
         PeerOwner::TableCannotTell},
        {"peer's end already gone", {listening, Row(31434, 50000, Own)}, PeerOwner::NotInTable},
        {"other connections only",
         {Row(31434, 50001, Own), Row(50001, 31434, Own)},
         PeerOwner::NotInTable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.owner, PeerOwnerFromTable(c.rows, local, peer, Own)) << c.what;
}

TEST(PeerProcess, AddressesMatchOnAddressAndPort) {
    SocketAddress peer = At(50000);
    peer.address = 0x7F000002; // 127.0.0.2, same port
    const std::vector<TcpTableRow> rows = {Row(31434, 50000, Own), Row(50000, 31434, Own)};
    EXPECT_EQ(PeerOwner::NotInTable, PeerOwnerFromTable(rows, At(31434), peer, Own));
}
