// Start of the transport, the process's instance, held channel output.
#include "net/transport.h"

#include "core/fatal.h"
#include "core/os_services.h"
#include "core/trace.h"
#include "net/channel_stream.h"
#include "net/connections.h"

net_transport& net_process_transport() {
  static net_transport transport;
  return transport;
}

int open_transport(net_transport& t, uint16_t port, bool spill, int mode, const char* folder) {
  t.spill_switch = spill;
  t.folder = folder;
  if (udp_open_sockets(t.endpoint, port, mode) != 0) return -1;
  delete_leftover_cache_files(t.folder);
  unmap_cache_regions(t);  // of an earlier cache file
  t.cache_fd = create_cache_file(t.folder, t.cache_number);
  if (t.cache_fd < 0) return -2;
  {
    checked_lock g(t.table_lock);
    t.index.clear();
    t.high_water = 0;
  }
  return 0;
}

int start_net_thread(net_transport& t) {
  try {
    t.thread = std::thread([&t] { net_thread(t); });
  } catch (...) {
    return -3;
  }
  return 0;
}

int init_net(uint16_t port, bool spill) {
  int granted = 0;
  for (int ms : {2, 5, 10}) {
    if (set_high_performance_process(ms) == 0) {
      granted = ms;
      break;
    }
  }
  trace_printf("info: granularity = %u msec\n", unsigned(granted));
  net_transport& t = net_process_transport();
  int r = open_transport(t, port, spill, UDP_BOTH, ".");
  if (r != 0) return r;
  return start_net_thread(t);
}

void hold_channel_output(net_transport& t, int ch) {
  if (ch < 0 || ch >= CHANNEL_COUNT) fatal_check_failed("hold_channel_output: channel");
  checked_lock g(t.channels[ch].put_lock);
  ++t.channels[ch].hold_count;
}

void release_channel_output(net_transport& t, int ch) {
  if (ch < 0 || ch >= CHANNEL_COUNT) fatal_check_failed("release_channel_output: channel");
  {
    channel_queue& q = t.channels[ch];
    checked_lock g(q.put_lock);
    if (q.hold_count == 0) fatal_check_failed("release_channel_output: not held");
    if (--q.hold_count == 0) {
      const uint32_t hw = t.high_water;
      for (uint32_t s = 0; s < hw; ++s) {
        channel_state& cs = t.connections[s].channels[ch];
        cs.ready_end.store(cs.write_offset.load(), std::memory_order_release);
      }
    }
  }
  wake_net_thread(t.endpoint);
}

void hold_channel_output(int ch) { hold_channel_output(net_process_transport(), ch); }
void release_channel_output(int ch) { release_channel_output(net_process_transport(), ch); }

int open_connection(const net_address& peer) {
  return open_connection(net_process_transport(), peer);
}

void disconnect_session(uint32_t session, bool immediate) {
  disconnect_session(net_process_transport(), session, immediate);
}

bool is_session_registered(uint32_t session) {
  return session < CONNECTION_SLOTS && net_process_transport().registered[session] != 0;
}

net_address session_peer_address(uint32_t session) {
  if (session >= CONNECTION_SLOTS) return net_address{};
  return net_process_transport().connections[session].peer;
}

void set_channel7_plain(net_transport& t, uint32_t session) {
  if (session < CONNECTION_SLOTS) t.connections[session].channel7_plain = 1;
}

void set_channel7_plain(uint32_t session) { set_channel7_plain(net_process_transport(), session); }

void set_login_limit(uint32_t ms) { net_process_transport().login_limit_ms = ms; }

void mark_session_logged_in(uint32_t session) {
  mark_session_logged_in(net_process_transport(), session);
}

void wake_net_thread() { wake_net_thread(net_process_transport().endpoint); }

void schedule_session_close(uint32_t session, uint32_t delay_ms) {
  schedule_session_close(net_process_transport(), session, delay_ms);
  wake_net_thread();
}

uint32_t connection_slots_used() { return net_process_transport().high_water.load(); }

uint32_t channel_outgoing_room(net_transport& t, uint32_t session, int ch) {
  if (ch < 0 || ch >= CHANNEL_COUNT) fatal_check_failed("channel_outgoing_room: channel");
  if (session >= CONNECTION_SLOTS) return 0;
  checked_lock g(t.channels[ch].put_lock);
  if (!t.registered[session]) return 0;
  return outgoing_room(t.connections[session].channels[ch], ch);
}

uint32_t channel_outgoing_room(uint32_t session, int ch) {
  return channel_outgoing_room(net_process_transport(), session, ch);
}

void refuse_new_connections(net_transport& t) { t.refusing_new = true; }
void refuse_new_connections() { refuse_new_connections(net_process_transport()); }

void release_job_readers(net_transport& t) {
  t.readers_released = true;
  for (channel_queue& q : t.channels) q.semaphore.release();
}
void release_job_readers() { release_job_readers(net_process_transport()); }
void stop_net() { stop_net_thread(net_process_transport()); }
