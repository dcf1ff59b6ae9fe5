// Container replies and the animation request pump.
#include "client/cache/container_replies.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/cache/given_items.h"
#include "client/cache/object_copies.h"
#include "client/app/user_port.h"
#include "client/ui/edit_object_state.h"
#include "client/channels/slow_containers.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

world_refresh_flags_record world_refresh_flags;

namespace {

constexpr size_t reply_head = 5;
constexpr size_t entry_head = 22;

std::atomic<uint32_t> requested_classes{0};

locked_queue<animation_request> animation_requests;
std::atomic<bool> pump_flag{false};

// Full: the oldest message goes.

// The entries of a reply, walked whole before anything of it is stored:
// 0, or -1 with a trace line at the first entry that runs past the end.
int check_container_entries(std::span<const uint8_t> job, const char* who, const char* outcome) {
  for (size_t at = reply_head; at < job.size();) {
    if (job.size() - at < entry_head) {
      trace_printf("error: %s() : entry head past the end - %s\n", who, outcome);
      return -1;
    }
    uint64_t length = load_u32(job.data() + at + 18);
    if (length > job.size() - at - entry_head) {
      trace_printf("error: %s() : container of %llu bytes past the end - %s\n", who,
                   static_cast<unsigned long long>(length), outcome);
      return -1;
    }
    at += entry_head + length;
  }
  return 0;
}

constexpr uint8_t kind_script = 4;
constexpr int32_t edit_object_dialog = 7, script_error_dialog = 18;

}  // namespace

script_error_window_record script_error_window;

void notify_script_container(uint8_t kind, const uint8_t sign[16]) {
  if (kind != kind_script) return;
  bool woken = false;
  {
    std::lock_guard<std::mutex> g(edit_object_state.lock);
    if (edit_object_state.script_wait && std::memcmp(edit_object_state.script_sign, sign, 16) == 0) {
      edit_object_state.script_wait = 0;
      woken = true;
    }
  }
  if (woken) current_user_port().post_to_dialog(edit_object_dialog, 3500);
}

void notify_script_error_container(const uint8_t sign[16]) {
  {
    std::lock_guard<std::mutex> g(script_error_window.lock);
    std::memcpy(script_error_window.sign, sign, 16);
  }
  current_user_port().post_to_dialog(script_error_dialog, 100);
}

namespace {
avatar_message message_of(uint32_t kind, uint16_t avatar_id) {
  avatar_message m;
  m.kind = kind;
  m.avatar_id = avatar_id;
  return m;
}
}  // namespace

void post_avatar_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t info[104],
                            const uint8_t user_id[16]) {
  avatar_message m = message_of(AVATAR_MESSAGE_BASIC_INFO, avatar_id);
  m.flag = gender;
  m.extra.assign(info, info + 104);
  std::memcpy(m.sign, user_id, 16);
  post_avatar_message(std::move(m));
}

void post_avatar_skin(uint16_t avatar_id, uint32_t layer, const uint8_t sign[16]) {
  avatar_message m = message_of(AVATAR_MESSAGE_SKIN, avatar_id);
  m.slot = layer;
  std::memcpy(m.sign, sign, 16);
  post_avatar_message(std::move(m));
}

void post_avatar_shape(uint16_t avatar_id, const uint8_t sign[16]) {
  avatar_message m = message_of(AVATAR_MESSAGE_SHAPE, avatar_id);
  std::memcpy(m.sign, sign, 16);
  post_avatar_message(std::move(m));
}

void post_avatar_webcam_flag(uint16_t avatar_id, uint8_t flag) {
  avatar_message m = message_of(AVATAR_MESSAGE_WEBCAM_AVAILABLE, avatar_id);
  m.flag = flag;
  post_avatar_message(std::move(m));
}

void post_avatar_webcam_view(uint16_t avatar_id, uint8_t flag) {
  avatar_message m = message_of(AVATAR_MESSAGE_WEBCAM_VIEWED, avatar_id);
  m.flag = flag;
  post_avatar_message(std::move(m));
}

void post_avatar_animation_override(uint16_t avatar_id, uint32_t slot, const uint8_t sign[16]) {
  avatar_message m = message_of(AVATAR_MESSAGE_ANIMATION_OVERRIDE, avatar_id);
  m.slot = slot;
  std::memcpy(m.sign, sign, 16);
  post_avatar_message(std::move(m));
}

void note_container_request(uint8_t reply_class) {
  if (reply_class > 0 && reply_class < container_reply_classes)
    requested_classes.fetch_or(1u << reply_class);
}

bool container_class_requested(uint8_t reply_class) {
  return reply_class > 0 && reply_class < container_reply_classes &&
         (requested_classes.load() & (1u << reply_class)) != 0;
}

int check_reply_containers(std::span<const uint8_t> job) {
  if (job.size() < reply_head) {
    trace_printf("error: treat_reply_containers() : reply of %zu bytes\n", job.size());
    return -1;
  }
  if (job.size() - reply_head > container_reply_room_bytes) {
    trace_printf("error: treat_reply_containers() : %zu bytes of entries\n", job.size() - reply_head);
    return -1;
  }
  uint8_t reply_class = job[4];
  if (!container_class_requested(reply_class)) {
    trace_printf("error: treat_reply_containers() : class %u not asked for - dropped\n",
                 unsigned(reply_class));
    return -1;
  }
  return check_container_entries(job, "treat_reply_containers", "dropped");
}

int treat_reply_containers(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  // The loop checked the job; a replayed one was checked when it was stored.
  uint8_t reply_class = job[4];
  cnet6_transaction transaction(replay);
  for (size_t at = reply_head; at < job.size();) {
    const uint8_t* e = job.data() + at;
    uint32_t length = load_u32(e + 18);
    (void)store_received_container(e[0], e + 2, {e + entry_head, length});
    transaction.give_time_slice();
    at += entry_head + length;
  }
  transaction.end();
  for (size_t at = reply_head; at < job.size();) {
    const uint8_t* e = job.data() + at;
    uint32_t length = load_u32(e + 18);
    switch (reply_class) {
      case 4:
        raise_animation_pump();
        pump_animation_requests();
        break;
      case 5: {
        avatar_message m = message_of(AVATAR_MESSAGE_TEXTURE_ARRIVED, server_connection.own_avatar_id);
        std::memcpy(m.sign, e + 2, 16);
        post_avatar_message(std::move(m));
        break;
      }
      case 8:
        world_refresh_flags.shapes_arrived = true;
        break;
      case 9:
        world_refresh_flags.attachments_arrived = true;
        break;
      case 11:
        world_refresh_flags.animations_arrived = true;
        break;
      case 15:
        world_refresh_flags.colours = true;
        break;
      case 1:
        mark_containers_arrived(e[0], e + 2);
        continue_object_copies();
        break;
      case 2:
        notify_script_container(e[0], e + 2);
        break;
      case 3:
        notify_script_error_container(e + 2);
        break;
      case 6:
        complete_given_items(e[0], e + 2);
        break;
      case 12:
        if (e[0] == 1 && chat_picture_arrived) chat_picture_arrived(e + 2);
        break;
      case 13:
        mark_export_containers_arrived(e[0], e + 2);
        continue_exports();
        break;
      default:
        break;
    }
    at += entry_head + length;
  }
  return 0;
}

int check_reply_containers_slow(std::span<const uint8_t> job) {
  if (job.size() < reply_head) {
    trace_printf("error: treat_reply_containers_slow() : reply of %zu bytes - refused\n", job.size());
    return -1;
  }
  if (job.size() > slow_reply_room_bytes) {
    trace_printf("error: treat_reply_containers_slow() : reply of %zu bytes - refused\n", job.size());
    return -1;
  }
  return check_container_entries(job, "treat_reply_containers_slow", "refused");
}

int treat_reply_containers_slow(uint8_t, int32_t, std::span<const uint8_t> job) {
  if (check_reply_containers_slow(job) != 0) return 0;
  bool store_only = job[4] != 0;
  std::vector<bool> stored;
  {
    cache_transaction transaction;
    // The loaders on other threads do not count this thread as one to give
    // way to while it waits for its begin.
    channel7_begin_flag = 1;
    transaction.begin_or_stop(cache_database, "treat_reply_containers_slow()");
    channel7_begin_flag = 0;
    for (size_t at = reply_head; at < job.size();) {
      const uint8_t* e = job.data() + at;
      uint32_t length = load_u32(e + 18);
      stored.push_back(store_received_container(e[0], e + 2, {e + entry_head, length}));
      at += entry_head + length;
      if (at < job.size()) yield_channel7_transaction(transaction);
    }
    transaction.commit_or_stop("treat_reply_containers_slow()");
  }
  if (store_only) return 0;
  size_t i = 0;
  for (size_t at = reply_head; at < job.size(); ++i) {
    const uint8_t* e = job.data() + at;
    uint32_t length = load_u32(e + 18);
    if (stored[i])
      slow_container_arrived(e[0], e[1], e + 2, {e + entry_head, length});
    else
      slow_container_refused(e[0], e + 2);
    at += entry_head + length;
  }
  return 0;
}

void push_animation_request(const animation_request& r) {
  animation_requests.push(r);
}

void clear_animation_requests() {
  animation_requests.clear();
}

void raise_animation_pump() {
  pump_flag = true;
}

void pump_animation_requests() {
  if (!pump_flag.exchange(false)) return;
  for (;;) {
    std::optional<animation_request> taken = animation_requests.try_take();
    if (!taken) return;
    const animation_request r = *taken;
    if (is_zero_signature(r.sign)) {
      post_avatar_message(message_of(AVATAR_MESSAGE_STOP_ANIMATIONS, r.avatar_id));
      continue;
    }
    cache_transaction transaction;
    transaction.begin_or_stop(cache_database, traced_as{"pump_animation_requests() : begin"});
    bool cached = is_container_cached(7, r.sign, false);
    if (cached) touch_cached_container(7, r.sign);
    transaction.commit_or_stop(traced_as{"pump_animation_requests() : end"});
    if (cached) {
      if (r.kind != 0) {
        avatar_message m = message_of(AVATAR_MESSAGE_ANIMATION, r.avatar_id);
        m.flag = uint8_t(r.kind == 1);
        std::memcpy(m.sign, r.sign, 16);
        post_avatar_message(std::move(m));
      }
      continue;
    }
    if (r.kind != 0) animation_requests.push_front(r);
    uint8_t request[23];
    store_u32(request, REQUEST_TYPE_LOAD_CONTAINERS);
    request[4] = 4;
    request[5] = 7;
    request[6] = 0;
    std::memcpy(request + 7, r.sign, 16);
    note_container_request(4);
    int32_t session = server_connection.connection_id.load();
    if (session >= 0) put_job(6, uint32_t(session), request);
    return;
  }
}

