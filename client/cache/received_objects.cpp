// Received objects, given items and the edited object's item events.
#include "client/cache/received_objects.h"

#include <cstring>
#include <memory>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/cache/inventory_items.h"
#include "client/cache/object_copies.h"
#include "client/session/appearance.h"
#include "client/ui/edit_object_state.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "tables/schema_client.h"

namespace {

constexpr uint8_t given_class = 6;
constexpr int32_t edit_object_dialog = 7;
constexpr uint8_t kind_texture = 1, kind_animation = 7, kind_shape = 9, kind_sound = 12;

void notice(item_notice n) {
  (void)item_notices().push(std::move(n));
  current_user_port().post_to_dialog(edit_object_dialog, 3000);
}

int refuse(int32_t session, std::span<const uint8_t> job, const char* why) {
  trace_printf("channel=6  session=%d : job type %u of %zu bytes: %s - disconnect\n", session,
               load_u32(job.data()), job.size(), why);
  return -1;
}

}  // namespace

int treat_event_get_object_container_and_items(uint8_t, int32_t session,
                                               std::span<const uint8_t> job) {
  namespace ro = received_object;
  if (job.size() < ro::entries) return refuse(session, job, "shorter than its head");
  uint32_t n = load_u32(job.data() + ro::count);
  if (n > object_items_max) return refuse(session, job, "more than 9000 items");
  if (job.size() < ro::entries + size_t(n) * object_item_entry_size)
    return refuse(session, job, "fewer items than counted");
  queue_received_object(job);
  return 0;
}

void queue_received_object(std::span<const uint8_t> job) {
  namespace ro = received_object;
  uint32_t n = load_u32(job.data() + ro::count);
  pending_object_copy c;
  std::memcpy(c.header.data(), job.data() + ro::header, copy_header::size);
  c.items.resize(4 + size_t(n) * object_item_entry_size);
  store_u32(c.items.data(), n);
  std::memcpy(c.items.data() + 4, job.data() + ro::entries, size_t(n) * object_item_entry_size);
  make_object_mine(c.header.data());
  uint32_t mode = load_u32(job.data() + ro::mode);
  std::memcpy(c.name, mode == 1 ? c.header.data() + copy_header::name : job.data() + ro::name, 32);
  c.origin = load_u32(job.data() + ro::origin);
  c.special_folder = job[ro::special_folder];
  c.wear = mode == 3;
  c.target_folder = 1;
  c.item_flag = (load_u16(c.header.data() + copy_header::flags) & 0x10) != 0;
  {
    cache_transaction t;
    t.begin_or_stop(cache_database, "queue_received_object()");
    append_pending_copy(std::move(c));
    t.commit_or_stop("queue_received_object()");
  }
  continue_object_copies();
}

uint64_t given_item_folder(const uint8_t item[given_item::size]) {
  if (item[given_item::temporary]) return FOLDER_TEMPORARY;
  switch (item[given_item::kind]) {
    case kind_texture:
      return FOLDER_TEXTURES;
    case kind_animation:
      return FOLDER_ANIMATIONS;
    case kind_shape:
      return FOLDER_SHAPES;
    case kind_sound:
      return FOLDER_SOUNDS;
    default:
      return FOLDER_OBJECTS;
  }
}

int treat_event_give_simple_item_to_user_inventory(uint8_t, int32_t, std::span<const uint8_t> job) {
  const uint8_t* item = job.data() + 4;
  (void)receive_simple_item(item, given_item_folder(item));
  return 0;
}

bool receive_simple_item(const uint8_t item[given_item::size], uint64_t folder) {
  given_item_request r;
  std::memcpy(r.item, item, given_item::size);
  r.folder = folder;
  uint8_t kind = item[given_item::kind];
  const uint8_t* sign = item + given_item::sign;
  bool cached;
  {
    cache_transaction t;
    t.begin_or_stop(cache_database, "receive_simple_item()");
    cached = is_container_cached(kind, sign, true);
    t.commit_or_stop("receive_simple_item()");
  }
  if (cached) {
    store_given_item(r, folder);
    return false;
  }
  push_given_item_request(r);
  uint8_t request[23];
  store_u32(request, REQUEST_TYPE_LOAD_CONTAINERS);
  request[4] = given_class;
  request[5] = kind;
  request[6] = 255;
  std::memcpy(request + 7, sign, 16);
  note_container_request(given_class);
  copies_put_job(std::span<const uint8_t>(request));
  if (kind == kind_texture && item[given_item::use_now]) set_skin_deadline(8000);
  return true;
}

int treat_event_load_object_items(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (job.size() < 16) return refuse(session, job, "shorter than its head");
  uint32_t n = load_u32(job.data() + 12);
  if (job.size() != 16 + size_t(n) * object_item_entry_size)
    return refuse(session, job, "length is not 16 + 80 n");
  item_notice k;
  k.kind = 0;
  k.request_tag = load_u32(job.data() + 4);
  k.object_id = load_u32(job.data() + 8);
  auto items = std::make_shared<std::vector<uint8_t>>(4 + size_t(n) * object_item_entry_size);
  store_u32(items->data(), n);
  std::memcpy(items->data() + 4, job.data() + 16, size_t(n) * object_item_entry_size);
  k.items = std::move(items);
  notice(std::move(k));
  return 0;
}

namespace {
int item_entry_notice(uint32_t kind, std::span<const uint8_t> job) {
  item_notice k;
  k.kind = kind;
  k.object_id = load_u32(job.data() + 4);
  std::memcpy(k.entry.data(), job.data() + 8, object_item_entry_size);
  notice(std::move(k));
  return 0;
}
}  // namespace

int treat_event_object_item_added(uint8_t, int32_t, std::span<const uint8_t> job) {
  return item_entry_notice(1, job);
}

int treat_event_object_item_updated(uint8_t, int32_t, std::span<const uint8_t> job) {
  return item_entry_notice(2, job);
}

int treat_event_object_item_deleted(uint8_t, int32_t, std::span<const uint8_t> job) {
  item_notice k;
  k.kind = 3;
  k.object_id = load_u32(job.data() + 4);
  k.item_number = load_u32(job.data() + 8);
  notice(std::move(k));
  return 0;
}
