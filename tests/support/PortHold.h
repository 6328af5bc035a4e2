#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Keeps the loopback port of a server that was stopped, to start it again on the same address,
// from the other programs of a busy machine: a socket bound to the port with address reuse and
// not listening. The system then gives the port neither to a program asking for any free port
// nor to an outgoing connection, while the server itself, listening with address reuse (as Qt
// and Firebird listen), binds it as before. Header-only: benchmarks use it too.
namespace TestSupport {

// Binds a socket to APort of the loopback address.
inline bool BindLoopback(int ASocket, quint16 APort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(APort);
    return ::bind(ASocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

class TPortHold {
public:
    TPortHold() = default;
    TPortHold(const TPortHold &) = delete;
    TPortHold &operator=(const TPortHold &) = delete;
    ~TPortHold() { Release(); }

    // False when the port is taken already (the hold then holds nothing).
    bool Hold(quint16 APort)
    {
        Release();
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0)
            return false;
        const int on = 1;
        if (::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || !BindLoopback(FSocket, APort)) {
            Release();
            return false;
        }
        return true;
    }

    void Release()
    {
        if (FSocket >= 0)
            ::close(FSocket);
        FSocket = -1;
    }

private:
    int FSocket = -1;
};

} // namespace TestSupport
