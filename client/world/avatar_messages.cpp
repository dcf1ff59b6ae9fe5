// The avatar message and avatar command queues.
#include "client/world/avatar_messages.h"

#include <atomic>
#include <optional>

#include "core/locked_queue.h"

namespace {

locked_queue<avatar_message> messages;
locked_queue<std::vector<uint8_t>> commands;
std::atomic<uint64_t> moves_pushed{0};

std::vector<uint8_t> command_record(uint32_t kind, uint16_t avatar_id, size_t extra) {
  std::vector<uint8_t> r(6 + extra);
  std::memcpy(r.data(), &kind, 4);
  std::memcpy(r.data() + 4, &avatar_id, 2);
  return r;
}

}  // namespace

void post_avatar_message(avatar_message m) { (void)messages.push(std::move(m)); }

void post_avatar_state(const avatar_state& state, uint16_t avatar_id) {
  avatar_message m;
  m.kind = AVATAR_MESSAGE_STATE;
  m.avatar_id = avatar_id;
  m.state = state;
  post_avatar_message(std::move(m));
}

bool take_avatar_message(avatar_message& out) {
  std::optional<avatar_message> m = messages.try_take();
  if (!m) return false;
  out = std::move(*m);
  return true;
}

size_t avatar_message_count() { return messages.size(); }

void clear_avatar_messages() { messages.clear(); }

void push_avatar_move(uint16_t avatar_id, const avatar_state& state) {
  moves_pushed.fetch_add(1, std::memory_order_relaxed);
  std::vector<uint8_t> r = command_record(AVATAR_QUEUE_MOVE, avatar_id, AVATAR_STATE_SIZE);
  std::memcpy(r.data() + 6, state.bytes, AVATAR_STATE_SIZE);
  (void)commands.push(std::move(r));
}

uint64_t avatar_moves_pushed() { return moves_pushed.load(std::memory_order_relaxed); }

void push_avatar_removal(uint16_t avatar_id) {
  (void)commands.push(command_record(AVATAR_QUEUE_REMOVE, avatar_id, 0));
}

void push_avatar_chat_shape(uint16_t avatar_id) {
  (void)commands.push(command_record(AVATAR_QUEUE_CHAT_SHAPE, avatar_id, 0));
}

bool pop_avatar_command(std::vector<uint8_t>& record) {
  std::optional<std::vector<uint8_t>> r = commands.try_take();
  if (!r) return false;
  record = std::move(*r);
  return true;
}

void clear_avatar_commands() { commands.clear(); }
