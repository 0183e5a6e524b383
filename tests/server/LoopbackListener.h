// A TCP port on the loopback address that accepts connections (the kernel completes them) and
// never says a word, as a server that has hung does; and a port where nothing listens.
// Winsock or BSD sockets, so that the same tests run under wine.
#pragma once

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class TLoopbackListener {
 public:
  TLoopbackListener() : Socket(Bound()) {
    if (listen(Socket, 8) != 0) throw std::runtime_error("listen failed");
  }
  ~TLoopbackListener() { Close(Socket); }
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;
  int Port() const { return PortOf(Socket); }

  // A port just given up: nothing listens there (the kernel hands it out again only later).
  static int ClosedPort() {
    const auto s = Bound();
    const int port = PortOf(s);
    Close(s);
    return port;
  }

 private:
#ifdef _WIN32
  using TSocket = SOCKET;
  static void Close(TSocket s) { closesocket(s); }
#else
  using TSocket = int;
  static void Close(TSocket s) { close(s); }
#endif

  static TSocket Bound() {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
#endif
    const TSocket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind failed");
    return s;
  }

  static int PortOf(TSocket s) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
  }

  TSocket Socket;
};
