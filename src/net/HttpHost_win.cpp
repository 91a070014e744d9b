#include "net/HttpClient.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

namespace {

struct AddressListFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

} // namespace

// Resolved as the socket layer resolves a connection's host: the first IPv4 address counts.
bool IsLocalHttpHost(const slib::string& host) {
    StartSocketLibrary();
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.CStr(), nullptr, &hints, &found);
    std::unique_ptr<addrinfo, AddressListFree> result(found);
    if (code != 0 || result == nullptr)
        throw slib::socket_exception(SocketErrorText(), code != 0 ? code : LastSocketError());
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr);
    return (bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) || bytes[0] == 10 ||
           (bytes[0] == 192 && bytes[1] == 168);
}

// Puts a plain connection into non-blocking mode, which the socket layer tolerates (every
// receive of it treats would-block as no progress); false when the system refuses.
bool HttpSetNonBlocking(CSocketClient& client) {
    u_long nonBlocking = 1;
    return client.IsOpen() &&
           ioctlsocket(static_cast<SOCKET>(client.Handle()), FIONBIO, &nonBlocking) == 0;
}
