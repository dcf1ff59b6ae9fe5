// Which transport the server's threads talk to.
#include "server/job_port.h"

#include <atomic>

namespace {
std::atomic<const server_job_port*> chosen_port{nullptr};
}

void set_server_job_port(const server_job_port* port) { chosen_port.store(port); }

const server_job_port& server_port() {
  const server_job_port* p = chosen_port.load();
  return p ? *p : net_job_port();
}

void server_put_job(uint8_t channel, uint32_t session, std::span<const uint8_t> job) {
  server_port().put_job(channel, session, job);
}
