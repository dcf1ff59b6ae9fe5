// The container wish, cancel and promotion queues.
#include "client/world/container_wishes.h"

#include <atomic>
#include <cstring>

#include "core/locked_queue.h"

namespace {

struct flagged_queue {
  locked_queue<container_wish> records;
  std::atomic<bool> pushed{false};

  void push(const container_wish& w) {
    (void)records.push(w);
    pushed = true;
  }
  void clear() {
    records.clear();
    pushed = false;
  }
};

flagged_queue wishes[CONTAINER_WISH_LEVELS];
flagged_queue cancels;
flagged_queue promotions;
std::atomic<uint32_t> sequence_counter{0};
std::atomic<bool> link_connected{false};
std::atomic<uint32_t> reset_count{0};

}  // namespace

void set_container_link_connected(bool connected) { link_connected = connected; }
bool container_link_connected() { return link_connected; }

uint32_t next_container_wish_sequence() { return ++sequence_counter; }

void push_container_wish(const container_wish& w) {
  wishes[w.level < CONTAINER_WISH_LEVELS ? w.level : CONTAINER_WISH_LEVELS - 1].push(w);
}

void push_container_cancel(const container_wish& w) { cancels.push(w); }

void push_container_promotion(uint8_t kind, const uint8_t signature[16]) {
  container_wish w{};
  w.kind = kind;
  std::memcpy(w.signature, signature, 16);
  promotions.push(w);
}

uint32_t wish_container(uint8_t kind, uint8_t part_or_level, uint8_t level,
                        const uint8_t signature[16]) {
  container_wish w{};
  w.kind = kind, w.part_or_level = part_or_level, w.level = level;
  w.sequence = next_container_wish_sequence();
  std::memcpy(w.signature, signature, 16);
  push_container_wish(w);
  return w.sequence;
}

void withdraw_container(uint8_t kind, uint8_t part_or_level, const uint8_t signature[16]) {
  if (!link_connected) return;
  container_wish w{};
  w.kind = kind, w.part_or_level = part_or_level, w.sequence = next_container_wish_sequence();
  std::memcpy(w.signature, signature, 16);
  push_container_cancel(w);
}

bool take_container_wishes_pushed() {
  bool any = false;
  for (flagged_queue& q : wishes) any |= q.pushed.exchange(false);
  return any;
}
bool take_container_cancels_pushed() { return cancels.pushed.exchange(false); }
bool take_container_promotions_pushed() { return promotions.pushed.exchange(false); }

std::optional<container_wish> take_container_wish() {
  for (flagged_queue& q : wishes)
    if (std::optional<container_wish> w = q.records.try_take()) return w;
  return std::nullopt;
}

std::optional<container_wish> take_container_cancel() { return cancels.records.try_take(); }
std::optional<container_wish> take_container_promotion() { return promotions.records.try_take(); }

void clear_container_wishes() {
  for (flagged_queue& q : wishes) q.clear();
  cancels.clear();
  promotions.clear();
  ++reset_count;
}

uint32_t container_wishes_reset_count() { return reset_count; }
