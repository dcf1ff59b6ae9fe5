// Binding a socket to every local address of its family on one port, as the
// listeners and the UDP endpoint do.
#pragma once

#include <cstdint>

// bind() to the wildcard address of family (AF_INET6 or AF_INET) on port.
// Returns bind's own result: 0, or -1 with errno set.
[[nodiscard]] int bind_to_any_address(int fd, int family, uint16_t port);
