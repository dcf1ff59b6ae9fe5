// The channel threads' calls bound to the process's transport.
#include "server/job_port.h"

#include "net/jobs.h"
#include "net/login_crypto.h"
#include "net/transport.h"

namespace {

int net_get(uint8_t channel, int32_t& session, std::vector<uint8_t>& job, int32_t time_out_ms) {
  return get_job(uint32_t(channel), session, job, time_out_ms);
}

void net_put(uint8_t channel, uint32_t session, std::span<const uint8_t> job) {
  put_job(uint32_t(channel), session, job);
}

void net_ready(uint8_t channel, uint32_t session) {
  signal_ready_to_send(uint32_t(channel), session);
}

void net_disconnect(uint32_t session, bool immediate) { disconnect_session(session, immediate); }

bool net_in_use(uint32_t session) { return is_session_registered(session); }

void net_close_after(uint32_t session, uint32_t delay_ms) {
  schedule_session_close(session, delay_ms);
}

uint32_t net_slots_used() { return connection_slots_used(); }

void net_logged_in(uint32_t session) { mark_session_logged_in(session); }

void net_hold(int channel) { hold_channel_output(channel); }
void net_release(int channel) { release_channel_output(channel); }

void net_keys(uint32_t session, std::span<const uint8_t, 32> secret) {
  set_session_keys(session, secret);
}
void net_channel7_plain(uint32_t session) { set_channel7_plain(session); }

int net_open(const net_address& peer) { return open_connection(peer); }
net_address net_peer(uint32_t session) { return session_peer_address(session); }
uint32_t net_room(uint8_t channel, uint32_t session) {
  return channel_outgoing_room(session, int(channel));
}

const server_job_port process_port = {
    net_get,    net_put,         net_disconnect, net_ready, net_hold,           net_release,
    net_in_use, net_close_after, net_slots_used, net_keys,  net_channel7_plain, net_logged_in,
    net_open,   net_peer,        net_room};

}  // namespace

const server_job_port& net_job_port() { return process_port; }
