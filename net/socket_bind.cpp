#include "net/socket_bind.h"

#include <netinet/in.h>
#include <sys/socket.h>

int bind_to_any_address(int fd, int family, uint16_t port) {
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}
