// Where the world's events go: the jobs it puts for sessions and the hold
// and release of a channel's output. The server binds the transport at its
// start; tests bind a recorder. Without a binding a put stops the process.
#pragma once

#include <cstdint>
#include <span>

struct world_job_sink {
  void (*put_job)(uint8_t channel, uint32_t session, std::span<const uint8_t> job);
  void (*hold_channel_output)(int channel);
  void (*release_channel_output)(int channel);
};

// nullptr unbinds. The sink must outlive its use.
void set_world_job_sink(const world_job_sink* sink);

void world_put_job(uint8_t channel, uint32_t session, std::span<const uint8_t> job);
// While a channel is held, nothing put on it leaves; the last release lets
// it all go in one burst.
void world_hold_channel_output(int channel);
void world_release_channel_output(int channel);

// Holds the channel for a scope: a handler holds before its first event and
// lets go after its transaction ended, whichever way it ended.
class channel_output_hold {
 public:
  explicit channel_output_hold(int channel) : channel_(channel) {
    world_hold_channel_output(channel);
  }
  ~channel_output_hold() { world_release_channel_output(channel_); }
  channel_output_hold(const channel_output_hold&) = delete;
  channel_output_hold& operator=(const channel_output_hold&) = delete;

 private:
  int channel_;
};
