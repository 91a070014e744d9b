/*
 * Connects to the loopback port, sends a connect request with an empty session, reads until a zero
 * byte arrives or the peer stops sending, and takes the value of the reply's session attribute;
 * Winsock is started and cleaned up within each call.
 */
#include "support/GameSession.h"

#include <winsock2.h>

namespace testing_support {

std::string OpenGameSession(int port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    std::string session;
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const char hello[] = "<client command=\"connect\" session=\"\"/>";
        send(peer, hello, sizeof(hello), 0); // with its zero byte
        std::string answer;
        char buffer[512];
        int received;
        // Reading stops at the first zero byte, which ends the reply as it ends the request.
        while (answer.find('\0') == std::string::npos &&
               (received = recv(peer, buffer, sizeof(buffer), 0)) > 0)
            answer.append(buffer, static_cast<size_t>(received));
        const size_t at = answer.find("session=\"");
        // With no closing quote the rest of the answer is taken.
        if (at != std::string::npos)
            session = answer.substr(at + 9, answer.find('"', at + 9) - at - 9);
    }
    closesocket(peer);
    WSACleanup();
    return session;
}

} // namespace testing_support
