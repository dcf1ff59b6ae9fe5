// Datagrams from anywhere into the frame receiver: whatever arrives, the
// process neither crashes nor grows without bound, and the jobs that get
// through are read by get_job like any others. The input is a list of
// datagrams, each:
//   byte 0   bits 0-2 source (127.0.0.x or ::1 with one of a few ports),
//            bit 3 sealed: bytes 1..13 are a header (id, send, ack, channel)
//            that gets a true checksum and the frame key, so the payload
//            reaches the channel streams; bit 4 then: clear bit 31 of the id
//            (a new connection) and zero the offsets; bit 5 runs the readers
//            and the end of sessions afterwards
//   byte 1.. a u16 length, then that many bytes
// Nothing is sent: the sender pass would answer real addresses.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "net/channel_stream.h"
#include "net/connections.h"
#include "net/frames.h"
#include "net/jobs.h"
#include "net/transport.h"

namespace {

net_transport& fuzz_transport() {
  static net_transport* t = [] {
    char folder[] = "/tmp/kerova-fuzz-net-XXXXXX";
    if (!mkdtemp(folder)) abort();
    auto* made = new net_transport;
    if (open_transport(*made, 0, true, UDP_IPV4_ONLY, folder) != 0) abort();
    return made;
  }();
  return *t;
}

net_address source(uint8_t pick) {
  net_address a{};
  if (pick & 4) {
    a.ip[15] = 1;
  } else {
    a.ip[10] = a.ip[11] = 0xff;
    a.ip[12] = 127;
    a.ip[15] = uint8_t(1 + (pick & 1));
  }
  a.port = uint16_t(40000 + (pick & 3));
  return a;
}

void run_readers(net_transport& t) {
  for (uint32_t ch = 0; ch < uint32_t(CHANNEL_COUNT); ++ch) {
    int32_t s;
    std::vector<uint8_t> job;
    for (int i = 0; i < 4 && get_job(t, ch, s, job, 0) != GET_JOB_TIME_OUT; ++i) {
    }
  }
  free_ended_connections(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net_transport& t = fuzz_transport();
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t flags = data[at];
    size_t n = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    n = std::min(n, size - at);
    n = std::min<size_t>(n, FRAME_BUFFER_SIZE);
    std::vector<uint8_t> datagram(data + at, data + at + n);
    at += n;
    if ((flags & 8) && datagram.size() >= 13) {
      frame_header h{};
      h.connection_id = load_u32(datagram.data());
      h.send_offset = load_u32(datagram.data() + 4);
      h.ack_offset = load_u32(datagram.data() + 8);
      h.channel = datagram[12];
      if (flags & 16) {
        h.connection_id &= 0x7fffffffu;
        h.send_offset = h.ack_offset = 0;
      }
      std::vector<uint8_t> payload(datagram.begin() + 13, datagram.end());
      if (payload.size() > FRAME_BUFFER_SIZE - FRAME_HEADER_SIZE)
        payload.resize(FRAME_BUFFER_SIZE - FRAME_HEADER_SIZE);
      datagram.resize(FRAME_HEADER_SIZE + payload.size());
      // Sized above to fit a frame: a refusal is the harness's own fault.
      if (encode_frame(h, payload, datagram.data()) < 0) std::abort();
    }
    receive_datagram(t, datagram, source(flags & 7), packet_info{});
    if (flags & 32) run_readers(t);
  }
  run_readers(t);
  // Now and then every session ends, so slots come back.
  if (size > 0 && data[0] == 0xee) {
    for (uint32_t s = 0; s < t.high_water; ++s) disconnect_session(t, s, true);
    for (int round = 0; round < 4; ++round) run_readers(t);
  }
  return 0;
}
