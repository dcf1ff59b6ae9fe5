#include "client_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/connections.h"
#include "net/transport.h"
#include "test_client.h"

bool bind_test_client_source(test_client& c, uint8_t source) {
  udp_endpoint& ep = c.transport().endpoint;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000000u | source);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return false;
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = fd;
  epoll_ctl(ep.epoll_fd, EPOLL_CTL_DEL, ep.socket4, nullptr);
  close(ep.socket4);
  ep.socket4 = fd;
  ep.port4 = ntohs(a.sin_port);
  return epoll_ctl(ep.epoll_fd, EPOLL_CTL_ADD, fd, &e) == 0;
}
