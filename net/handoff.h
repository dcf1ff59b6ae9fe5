// Cheap hand-offs between the transport's threads: a futex word to sleep on
// and wake, and a brief look before sleeping. A sleeping thread costs its
// waker a system call and itself a trip through the scheduler; in a round
// trip the next event often comes within microseconds, so the waiting side
// looks for a moment first, but only while the machine has a processor to
// spare: on a loaded one the look would take the processor from a thread
// with work, and a sleeper that is woken is served sooner than a looker
// that gave its turn away.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

// How long a thread looks for its next event before it sleeps: about a
// round trip between two nearby hosts, the gap a reader sees between a job
// and the answer to its reply.
constexpr uint64_t NET_HANDOFF_SPIN_NS = 100000;
// A channel thread's look lasts twice its usual wait for the next job
// (a reader that waits for the answer to its own reply waits a whole
// round trip), within these bounds.
constexpr uint64_t NET_READER_SPIN_MAX_NS = 500000;
constexpr uint64_t NET_READER_GAP_CAP_NS = 4000000;
constexpr uint64_t reader_look_ns(uint64_t usual_wait_ns) {
  return std::clamp(2 * usual_wait_ns, NET_HANDOFF_SPIN_NS, NET_READER_SPIN_MAX_NS);
}
// The network thread looks for a peer's answer after it sent data only
// while the usual gap from the send to the next datagram is at most this:
// a near peer on a quiet machine. On a busy one the gap grows with every
// thread's wait for a processor, and a look as long would keep a processor
// from the threads that make the answer.
constexpr uint64_t NET_REPLY_LOOK_GAP_NS = 150000;
// The running mean of the waits after one of waited ns (longer ones count
// as the cap, so that one long pause does not set the looks for long).
constexpr uint64_t next_usual_wait_ns(uint64_t usual_wait_ns, uint64_t waited) {
  return (3 * usual_wait_ns + std::min(waited, NET_READER_GAP_CAP_NS)) / 4;
}

// Sleeps while word holds expected, at most time_out_ms (-1: for ever);
// may return early (a wake-up, a signal): callers check their condition.
void futex_sleep(std::atomic<uint32_t>& word, uint32_t expected, int32_t time_out_ms);
// Wakes one sleeper on word.
void futex_wake_one(std::atomic<uint32_t>& word);

// Looking costs processor time that a busy server needs for its many
// sessions, whose events keep it awake anyway: only a transport with at
// most this many slots in use looks (a client, a server with few users).
constexpr uint32_t NET_LOOKING_SLOTS = 4;

// Monotonic nanoseconds and a processor pause.
uint64_t handoff_clock_ns();
void handoff_pause();

// Whether the machine has a processor to spare: fewer threads ready to run
// (the kernel's count, before the slash in the fourth field of loadavg text
// such as "0.50 0.40 0.30 3/412 9876") than the processors this process may
// run on. Text that holds no count spares one (looks go on as before).
bool processors_to_spare(std::string_view loadavg, uint32_t processors);
// The same for this machine now, read again at most every
// NET_SPARE_CHECK_NS (any thread; a stale answer misjudges a few looks).
constexpr uint64_t NET_SPARE_CHECK_NS = 10000000;
bool processors_to_spare();

// Whether looking before sleeping pays where it is used: a look that finds
// its event earns two points, one that finds nothing costs one, and at no
// points only every 16th wait looks, so a thread whose events come seldom
// spends little on it (relaxed atomics: a stale score only misjudges one
// wait).
struct spin_gauge {
  std::atomic<int32_t> score{2};
  std::atomic<uint32_t> skipped{0};
  bool worth_a_look() {
    if (score.load(std::memory_order_relaxed) > 0) return true;
    return skipped.fetch_add(1, std::memory_order_relaxed) % 16 == 15;
  }
  void found(bool event) {
    const int32_t s = score.load(std::memory_order_relaxed);
    score.store(event ? std::min(s + 2, 8) : std::max(s - 1, 0), std::memory_order_relaxed);
  }
};

// Calls ready() until it returns true or the spin time is over; its last
// result. It never yields: callers look only while a processor is spare,
// where a yield gains nobody anything, and a yield on a busy processor
// puts the looker behind every other thread there for a whole time slice,
// so that the event it looks for waits milliseconds.
template <typename F>
bool spin_briefly(F ready, uint64_t spin_ns = NET_HANDOFF_SPIN_NS) {
  if (ready()) return true;
  const uint64_t until = handoff_clock_ns() + spin_ns;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      handoff_pause();
      if (ready()) return true;
    }
    if (handoff_clock_ns() >= until) return ready();
  }
}
