// The client's pending link and the hook through which core code leaves the
// world; the client core owns the meaning of both.
#include "core/client_link.h"

char client_link_field[client_link_size];
std::atomic<uint8_t> link_pending_flag{0};
std::atomic<disconnect_from_world_function> disconnect_from_world_handler{nullptr};

void disconnect_from_world(uint8_t flag) {
  if (auto handler = disconnect_from_world_handler.load()) handler(flag);
}
