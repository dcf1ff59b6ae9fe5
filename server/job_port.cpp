// Which transport the server's threads talk to.
#include "server/job_port.h"

#include <atomic>

#include "server/object_deletion_hooks.h"
#include "world/world.h"

namespace {
std::atomic<const server_job_port*> chosen_port{nullptr};

// The world's events go through the chosen port, like every thread's jobs.
void world_put(uint8_t channel, uint32_t session, std::span<const uint8_t> job) {
  server_port().put_job(channel, session, job);
}
void world_hold(int channel) { server_port().hold_channel_output(channel); }
void world_release(int channel) { server_port().release_channel_output(channel); }
constexpr world_job_sink server_world_sink{world_put, world_hold, world_release};
[[maybe_unused]] const bool world_sink_bound = (set_world_job_sink(&server_world_sink), true);
[[maybe_unused]] const bool deletion_hooks_bound =
    (set_object_deletion_hooks(&server_object_deletion_hooks), true);
}  // namespace

void set_server_job_port(const server_job_port* port) { chosen_port.store(port); }

const server_job_port& server_port() {
  const server_job_port* p = chosen_port.load();
  return p ? *p : net_job_port();
}

void server_put_job(uint8_t channel, uint32_t session, std::span<const uint8_t> job) {
  server_port().put_job(channel, session, job);
}
