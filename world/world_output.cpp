#include "world/world_output.h"

#include <atomic>

#include "core/fatal.h"

namespace {
std::atomic<const world_job_sink*> bound_sink{nullptr};

const world_job_sink& sink() {
  const world_job_sink* s = bound_sink.load();
  fatal_check(s != nullptr, "world output: no sink bound");
  return *s;
}
}  // namespace

void set_world_job_sink(const world_job_sink* s) { bound_sink.store(s); }

void world_put_job(uint8_t channel, uint32_t session, std::span<const uint8_t> job) {
  sink().put_job(channel, session, job);
}

void world_hold_channel_output(int channel) { sink().hold_channel_output(channel); }

void world_release_channel_output(int channel) { sink().release_channel_output(channel); }
