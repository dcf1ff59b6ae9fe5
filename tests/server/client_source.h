// Loopback source addresses for test clients: the server takes at most 25
// connections from one address, so many clients speak from 127.0.0.n.
#pragma once

#include <cstdint>

class test_client;

// Binds the client's IPv4 socket to 127.0.0.source; call before its network
// thread starts (test_client(false), then start_net_thread()).
bool bind_test_client_source(test_client& c, uint8_t source);
