#include "world/stored_containers.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "editor/mesh_container_check.h"
#include "image/image.h"
#include "image/pixel_image.h"
#include "image/texture.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

namespace c2 = container2_table;
using page_row = uint8_t[c2::row_size];

int container_table() { return server_tables[server_row::CONTAINER2]; }
int queue_table() { return server_tables[server_row::ASYNC_DELETE3]; }

void set_key(uint8_t* row, uint8_t typ, const uint8_t sign[16], uint8_t lod, uint16_t page) {
  c2::set_typ(row, typ);
  std::memcpy(row + c2::sign.offset, sign, 16);
  c2::set_lod(row, lod);
  c2::set_page(row, page);
}

bool same_container(const uint8_t* row, uint8_t typ, const uint8_t sign[16]) {
  return c2::typ_of(row) == typ && std::memcmp(row + c2::sign.offset, sign, 16) == 0;
}

// Page n > 0 of the content into row (zero-padded).
void fill_page(uint8_t* row, std::span<const uint8_t> content, uint32_t page) {
  std::memset(row + c2::further_page_content, 0, c2::row_size - c2::further_page_content);
  uint64_t from = container_first_page_bytes + uint64_t(page - 1) * container_page_bytes;
  uint64_t n = std::min<uint64_t>(container_page_bytes, content.size() - from);
  std::memcpy(row + c2::further_page_content, content.data() + from, n);
}

void fill_page0(uint8_t* row, std::span<const uint8_t> content) {
  std::memset(row + c2::content.offset, 0, c2::content.size);
  c2::set_length(row, uint32_t(content.size()));
  if (!content.empty())
    std::memcpy(row + c2::content.offset, content.data(),
                std::min<size_t>(content.size(), container_first_page_bytes));
}

void queue_for_deletion(uint8_t typ, const uint8_t sign[16], int64_t dts, const char* what) {
  uint8_t row[async_delete3_table::row_size] = {};
  async_delete3_table::set_typ(row, typ);
  std::memcpy(row + async_delete3_table::sign.offset, sign, 16);
  async_delete3_table::set_dts(row, dts);
  db_expect(db_insert(queue_table(), row), what, db_err_duplicate);
}

// Whether page 0, as read, shows that the copy holds the stored content of
// (typ, sign): the stamp of the write or read the copy was made under, its
// length and the first bytes.
bool copy_holds(const container_copy& copy, uint8_t typ, const uint8_t sign[16],
                const uint8_t* page0) {
  if (!copy.valid || copy.typ != typ || std::memcmp(copy.sign, sign, 16) != 0) return false;
  uint32_t length = c2::length_of(page0);
  if (c2::last_use_of(page0) != copy.stamp || length != copy.content.size()) return false;
  size_t first = std::min<size_t>(length, container_first_page_bytes);
  return first == 0 || std::memcmp(page0 + c2::content.offset, copy.content.data(), first) == 0;
}

// Whether page n > 0 of two contents holds the same bytes (zero past each end).
bool same_page_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b, uint32_t page) {
  uint64_t from = container_first_page_bytes + uint64_t(page - 1) * container_page_bytes;
  auto part = [from](std::span<const uint8_t> c) -> std::span<const uint8_t> {
    if (from >= c.size()) return {};
    return c.subspan(size_t(from), size_t(std::min<uint64_t>(container_page_bytes, c.size() - from)));
  };
  std::span<const uint8_t> x = part(a), y = part(b);
  if (x.size() < y.size()) std::swap(x, y);
  if (!y.empty() && std::memcmp(x.data(), y.data(), y.size()) != 0) return false;
  return bytes_are_zero(x.data() + y.size(), x.size() - y.size());
}

// The content of (typ, sign, lod) into out, page 0 as read left in page0;
// the trace names are those of retrieve_container.
void read_whole_container(uint8_t typ, const uint8_t sign[16], uint8_t lod,
                          std::vector<uint8_t>& out, uint8_t* page0) {
  std::memset(page0, 0, c2::row_size);
  set_key(page0, typ, sign, lod, 0);
  db_expect(db_retrieve(container_table(), {page0, c2::row_size}, db_equal, "PRIMARY"),
            "retrieve_container() : db_retrieve(1)");
  uint32_t length = c2::length_of(page0);
  out.clear();
  out.reserve(length);
  uint32_t done = std::min(length, container_first_page_bytes);
  out.insert(out.end(), page0 + c2::content.offset, page0 + c2::content.offset + done);
  static thread_local page_row row;
  if (done < length) std::memcpy(row, page0, sizeof row);
  for (uint32_t page = 1; done < length; ++page) {
    // The pages follow each other in the index: the step to the next key is
    // answered from the leaf the first step read, and starts fetching the
    // page after. Anything but the expected page is looked up by its key,
    // which reports a missing one.
    int r = db_retrieve(container_table(), row, db_greater, "PRIMARY");
    if (r != 0 || !same_container(row, typ, sign) || c2::lod_of(row) != lod ||
        c2::page_of(row) != page) {
      std::memset(row, 0, sizeof row);
      set_key(row, typ, sign, lod, uint16_t(page));
      db_expect(db_retrieve(container_table(), row, db_equal, "PRIMARY"),
                "retrieve_container() : db_retrieve(3)");
    }
    uint32_t n = std::min(container_page_bytes, length - done);
    out.insert(out.end(), row + c2::further_page_content, row + c2::further_page_content + n);
    done += n;
  }
}

struct rewrite_result {
  time_stamp stamp;
  bool copy_follows;  // the copy was brought to the new content page by page
};

// update_container's steps. With known holding the stored content (page 0
// shows it), a further page whose bytes are the same in both is neither
// read nor written, and one that differs is copied into known when the
// length stays. Returns the stamp page 0 got.
rewrite_result rewrite_container(uint8_t typ, const uint8_t sign[16],
                                 std::span<const uint8_t> content, container_copy* known) {
  fatal_check(content.size() <= UINT32_MAX, "update_container: content too long");
  time_stamp now = get_unique_time_stamp();
  static thread_local page_row row;
  static thread_local page_row stored;
  // Pages of the stored content that already hold their new bytes are left
  // as they are (a suspended script's work segment mostly comes back as it
  // was saved): each is compared before it is written.
  uint32_t stored_pages = 0;
  bool mirrored = false;
  if (read_container_page0(typ, sign, 0, row)) {
    stored_pages = container_page_count(c2::length_of(row));
    mirrored = known != nullptr && copy_holds(*known, typ, sign, row);
    c2::set_last_use(row, now);
    fill_page0(row, content);
    db_expect(db_update(container_table(), row, "PRIMARY"), "update_container() : db_update()");
  } else {
    std::memset(row, 0, sizeof row);
    set_key(row, typ, sign, 0, 0);
    c2::set_last_use(row, now);
    fill_page0(row, content);
    db_expect(db_insert(container_table(), row), "update_container() : db_insert()");
  }
  // The copy follows page by page when the length stays; else it is taken whole after.
  const bool follow = mirrored && known->content.size() == content.size() &&
                      known->content.data() != content.data();
  if (follow)
    std::memcpy(known->content.data(), content.data(),
                std::min<size_t>(content.size(), container_first_page_bytes));
  uint32_t pages = container_page_count(uint32_t(content.size()));
  for (uint32_t page = 1; page < pages; ++page) {
    if (mirrored && page < stored_pages && same_page_bytes(content, known->content, page)) continue;
    if (follow) {
      size_t from = container_first_page_bytes + size_t(page - 1) * container_page_bytes;
      std::memcpy(known->content.data() + from, content.data() + from,
                  std::min<size_t>(container_page_bytes, content.size() - from));
    }
    set_key(row, typ, sign, 0, uint16_t(page));
    fill_page(row, content, page);
    int r = db_err_duplicate;
    if (mirrored && page < stored_pages) {
      // The copy says the page is stored and differs: no read to compare.
      if (db_expect(db_update(container_table(), row, "PRIMARY"), "update_container() : db_update()",
                    db_err_no_record) == db_err_no_record)
        db_expect(db_insert(container_table(), row), "update_container() : db_insert()");
      continue;
    }
    if (page < stored_pages) {
      std::memcpy(stored, row, c2::further_page_content);
      bool found = db_found(db_retrieve(container_table(), stored, db_equal, "PRIMARY"),
                            "update_container() : db_retrieve()");
      if (found && std::memcmp(stored, row, sizeof row) == 0) continue;
      if (!found) r = db_expect(db_insert(container_table(), row), "update_container() : db_insert()");
    } else {
      r = db_expect(db_insert(container_table(), row), "update_container() : db_insert()",
                    db_err_duplicate);
    }
    if (r == db_err_duplicate)
      db_expect(db_update(container_table(), row, "PRIMARY"), "update_container() : db_update()");
  }
  for (uint32_t page = pages; page <= 0xFFFF; ++page) {
    set_key(row, typ, sign, 0, uint16_t(page));
    if (db_expect(db_delete(container_table(), row, "PRIMARY"), "update_container() : db_delete()",
                  db_err_no_record) == db_err_no_record)
      break;
  }
  return {now, follow};
}

}  // namespace

uint32_t container_page_count(uint32_t length) {
  if (length <= container_first_page_bytes) return 1;
  return 1 + (length - container_first_page_bytes + container_page_bytes - 1) / container_page_bytes;
}

bool read_container_page0(uint8_t typ, const uint8_t sign[16], uint8_t lod, uint8_t row[container2_table::row_size]) {
  std::memset(row, 0, c2::row_size);
  set_key(row, typ, sign, lod, 0);
  return db_found(db_retrieve(container_table(), {row, c2::row_size}, db_equal, "PRIMARY"),
                  "read_container_page0() : db_retrieve()");
}

void touch_container_page0(uint8_t typ, const uint8_t sign[16]) {
  static thread_local page_row row;
  if (!read_container_page0(typ, sign, 0, row)) return;
  c2::set_last_use(row, get_unique_time_stamp());
  db_expect(db_update(container_table(), row, "PRIMARY"), "touch_container_page0() : db_update()");
}

bool store_container(uint8_t typ, const uint8_t sign[16], uint8_t lod,
                     std::span<const uint8_t> content) {
  fatal_check(content.size() <= UINT32_MAX, "store_container: content too long");
  time_stamp now = get_unique_time_stamp();
  static thread_local page_row row;
  std::memset(row, 0, sizeof row);
  set_key(row, typ, sign, lod, 0);
  c2::set_reference_count(row, 0);
  c2::set_last_use(row, lod == 0 ? now : 0);
  fill_page0(row, content);
  int r = db_expect(db_insert(container_table(), row), "store_container() : db_insert()",
                    db_err_duplicate);
  if (r == db_err_duplicate) {
    // A texture level stored before its level 0 (an interrupted level build)
    // has no lod-0 page to stamp yet.
    if (read_container_page0(typ, sign, 0, row)) {
      c2::set_last_use(row, now);
      db_expect(db_update(container_table(), row, "PRIMARY"), "store_container() : db_update()");
    }
    return false;
  }
  uint32_t pages = container_page_count(uint32_t(content.size()));
  for (uint32_t page = 1; page < pages; ++page) {
    c2::set_page(row, uint16_t(page));
    fill_page(row, content, page);
    db_expect(db_insert(container_table(), row), "store_container() : db_insert()");
  }
  if (lod == 0) queue_for_deletion(typ, sign, now, "store_container() : db_insert()");
  return true;
}

std::vector<uint8_t> retrieve_container(uint8_t typ, const uint8_t sign[16], uint8_t lod) {
  static thread_local page_row page0;
  std::vector<uint8_t> out;
  read_whole_container(typ, sign, lod, out, page0);
  return out;
}

void retrieve_container_copy(uint8_t typ, const uint8_t sign[16], container_copy& copy) {
  static thread_local page_row page0;
  std::memset(page0, 0, sizeof page0);
  set_key(page0, typ, sign, 0, 0);
  db_expect(db_retrieve(container_table(), page0, db_equal, "PRIMARY"),
            "retrieve_container() : db_retrieve(1)");
  if (copy_holds(copy, typ, sign, page0)) return;
  copy.valid = false;
  read_whole_container(typ, sign, 0, copy.content, page0);
  copy.typ = typ;
  std::memcpy(copy.sign, sign, 16);
  copy.stamp = c2::last_use_of(page0);
  copy.valid = true;
}

void retrieve_container_slice(uint8_t typ, const uint8_t sign[16], uint8_t lod, uint32_t offset,
                              std::span<uint8_t> buffer) {
  std::fill(buffer.begin(), buffer.end(), uint8_t(0));
  static thread_local page_row row;
  std::memset(row, 0, sizeof row);
  set_key(row, typ, sign, lod, 0);
  db_expect(db_retrieve(container_table(), row, db_equal, "PRIMARY"),
            "retrieve_container_slice() : db_retrieve(1)");
  uint32_t length = c2::length_of(row);
  // Bytes past the content stay zero; no page beyond the last is read.
  uint64_t end = std::min<uint64_t>(uint64_t(offset) + buffer.size(), length);
  if (offset >= end) return;
  uint64_t at = offset;
  size_t out = 0;
  if (at < container_first_page_bytes) {
    uint64_t n = std::min<uint64_t>(end, container_first_page_bytes) - at;
    std::memcpy(buffer.data(), row + c2::content.offset + at, n);
    at += n;
    out += n;
  }
  while (at < end) {
    uint64_t rel = at - container_first_page_bytes;
    uint32_t page = uint32_t(rel / container_page_bytes) + 1;
    uint64_t in_page = rel - uint64_t(page - 1) * container_page_bytes;
    set_key(row, typ, sign, lod, uint16_t(page));
    db_expect(db_retrieve(container_table(), row, db_equal, "PRIMARY"),
              "retrieve_container_slice() : db_retrieve(2)");
    uint64_t n = std::min<uint64_t>(container_page_bytes - in_page, end - at);
    std::memcpy(buffer.data() + out, row + c2::further_page_content + in_page, n);
    at += n;
    out += n;
  }
}

void take_container_stamp(container_copy& copy, uint8_t typ, const uint8_t sign[16]) {
  if (!copy.valid || copy.typ != typ || std::memcmp(copy.sign, sign, 16) != 0) return;
  static thread_local page_row page0;
  if (!read_container_page0(typ, sign, 0, page0)) {
    copy.valid = false;
    return;
  }
  copy.stamp = c2::last_use_of(page0);
  copy.valid = copy_holds(copy, typ, sign, page0);
}

void update_container(uint8_t typ, const uint8_t sign[16], std::span<const uint8_t> content) {
  (void)rewrite_container(typ, sign, content, nullptr);
}

void update_container_from_copy(uint8_t typ, const uint8_t sign[16],
                                std::span<const uint8_t> content, container_copy& copy) {
  rewrite_result r = rewrite_container(typ, sign, content, &copy);
  if (!r.copy_follows && content.data() != copy.content.data())
    copy.content.assign(content.begin(), content.end());
  copy.typ = typ;
  std::memcpy(copy.sign, sign, 16);
  copy.stamp = r.stamp;
  copy.valid = true;
}

bool find_container_top_lod(uint8_t typ, const uint8_t sign[16], uint8_t& lod) {
  static thread_local page_row row;
  std::memset(row, 0, sizeof row);
  set_key(row, typ, sign, 255, 0);
  lod = 0;
  if (!db_found(db_retrieve(container_table(), row, db_less_or_equal, "PRIMARY"),
                "find_container_top_lod() : db_retrieve()"))
    return false;
  if (!same_container(row, typ, sign)) return false;
  lod = c2::lod_of(row);
  return true;
}

bool test_container_exists(uint8_t typ, const uint8_t sign[16]) {
  uint8_t lod;
  return find_container_top_lod(typ, sign, lod);
}

int64_t container_reference_count(uint8_t typ, const uint8_t sign[16]) {
  static thread_local page_row row;
  std::memset(row, 0, sizeof row);
  set_key(row, typ, sign, 0, 0);
  if (!db_found(db_retrieve(container_table(), row, db_equal, "PRIMARY"),
                "container_reference_count() : db_retrieve()"))
    return -1;
  return c2::reference_count_of(row);
}

bool container_lod1_exists(uint8_t typ, const uint8_t sign[16]) {
  static thread_local page_row row;
  std::memset(row, 0, sizeof row);
  set_key(row, typ, sign, 1, 0);
  return db_found(db_retrieve(container_table(), row, db_equal, "PRIMARY"),
                  "container_lod1_exists() : db_retrieve(1)");
}

std::vector<uint8_t> collect_container_references(std::span<const uint8_t> object_container) {
  std::vector<uint8_t> out;
  if (object_container.size() < object_container_header_size) return out;
  object_container_view v = unpack_object_container(object_container);
  uint32_t meshes = std::min<uint32_t>(v.header[object_header::mesh_count], max_object_meshes);
  for (uint32_t m = 0; m < meshes; ++m) {
    out.push_back(CONTAINER_MESH);
    const uint8_t* entry = v.header.data() + object_header::meshes + m * object_header::mesh_entry_size;
    out.insert(out.end(), entry + object_header::entry_signature, entry + object_header::entry_signature + 16);
  }
  for (uint32_t i = 0; i < v.count; ++i) {
    const uint8_t* entry = v.entries.data() + i * object_container_item_size;
    out.push_back(entry[4]);
    out.insert(out.end(), entry + 40, entry + 56);
  }
  return out;
}

void update_object_container_references(std::span<const uint8_t> content, bool add) {
  std::vector<uint8_t> refs = collect_container_references(content);
  for (size_t i = 0; i + 17 <= refs.size(); i += 17)
    update_server_container_references(refs[i], refs.data() + i + 1, add);
}

void update_mesh_texture_references(std::span<const uint8_t> content, bool add) {
  fatal_check(stored_mesh::check_mesh_container(content) == 0,
              "update_mesh_texture_references: a stored mesh container fails its check");
  for (const stored_mesh::part_texture_signs& part : stored_mesh::list_mesh_texture_signs(content))
    for (uint32_t slot = 0; slot < 6; ++slot)
      update_server_container_references(CONTAINER_TEXTURE, part.data() + slot * 16, add);
}

void update_particle_texture_reference(std::span<const uint8_t> content, bool add) {
  if (content.size() < 32) return;
  update_server_container_references(CONTAINER_TEXTURE, content.data() + 8, add);
}

void delete_stored_container(uint8_t typ, const uint8_t sign[16]) {
  page_row row = {};
  set_key(row, typ, sign, 0, 0);
  fatal_check(db_found(db_retrieve(container_table(), row, db_equal, "PRIMARY"),
                       "delete_stored_container() : db_retrieve()") &&
                  c2::reference_count_of(row) == 0,
              "delete_stored_container: not an unreferenced container");
  // What the content names was counted when it was stored; a reference
  // that is not there any more (an older or damaged content) is traced by
  // the release and passed over.
  if (typ == CONTAINER_OBJECT || typ == CONTAINER_MESH || typ == CONTAINER_PARTICLES) {
    std::vector<uint8_t> content = retrieve_container(typ, sign, 0);
    if (typ == CONTAINER_OBJECT) {
      std::vector<uint8_t> refs = collect_container_references(content);
      for (size_t i = 0; i + 17 <= refs.size(); i += 17)
        (void)release_named_container_reference(refs[i], refs.data() + i + 1);
    } else if (typ == CONTAINER_MESH) {
      if (stored_mesh::check_mesh_container(content) != 0) {
        trace_printf("warning: delete_stored_container() : a stored mesh fails its check, its "
                     "textures keep their references\n");
      } else {
        for (const stored_mesh::part_texture_signs& part :
             stored_mesh::list_mesh_texture_signs(content))
          for (uint32_t slot = 0; slot < 6; ++slot)
            (void)release_named_container_reference(CONTAINER_TEXTURE, part.data() + slot * 16);
      }
    } else if (content.size() >= 32) {
      (void)release_named_container_reference(CONTAINER_TEXTURE, content.data() + 8);
    }
  }
  for (;;) {
    std::memset(row, 0, sizeof row);
    set_key(row, typ, sign, 0, 0);
    if (!db_found(db_retrieve(container_table(), row, db_greater_or_equal, "PRIMARY"),
                  "delete_stored_container() : db_retrieve()") ||
        !same_container(row, typ, sign))
      return;
    db_expect(db_delete(container_table(), row, "PRIMARY"), "delete_stored_container() : db_delete()");
  }
}

std::string check_container_upload(uint8_t typ, std::span<const uint8_t> content, uint8_t& lod) {
  lod = 0;
  // Anything longer could never be sent in one reply.
  if (content.size() > container_longest_content) return "content longer than a reply can carry";
  auto stored = [](uint8_t t, const uint8_t* sign) {
    return signature_is_zero(sign) || test_container_exists(t, sign);
  };
  switch (typ) {
    case CONTAINER_TEXTURE: {
      if (content.size() < IMAGE_BLOB_HEADER || (content[0] & 0x0F) != 1)
        return "not an image blob";
      pixel_image picture;
      if (decode_image_blob(content, picture) != 0) return "image blob does not decode";
      // Each level below the top is built and stored: a level byte above the
      // picture's own level would only store the same picture again and again.
      uint32_t smaller = std::min(picture.width, picture.height), own = 0;
      while ((uint64_t(1) << own) < smaller) ++own;
      if (content[1] > own) return "level of detail above the picture's";
      lod = content[1];
      return "";
    }
    case CONTAINER_MESH: {
      if (stored_mesh::check_mesh_container(content) != 0) return "mesh container fails its check";
      for (const stored_mesh::part_texture_signs& part : stored_mesh::list_mesh_texture_signs(content))
        for (uint32_t slot = 0; slot < 6; ++slot)
          if (!stored(CONTAINER_TEXTURE, part.data() + slot * 16)) return "names a texture not stored";
      return "";
    }
    case CONTAINER_OBJECT: {
      if (content.size() < object_container_header_size) return "shorter than its header";
      if (content[143] > 32) return "too many meshes";
      if ((content.size() - object_container_header_size) / object_container_item_size >
          object_container_items_max)
        return "too many items";
      std::vector<uint8_t> refs = collect_container_references(content);
      for (size_t i = 0; i + 17 <= refs.size(); i += 17)
        if (!stored(refs[i], refs.data() + i + 1)) return "names a container not stored";
      return "";
    }
    default:
      return "";
  }
}

void record_pending_texture_levels(const uint8_t sign[16], uint8_t top) {
  uint8_t row[parameter_table::row_size] = {};
  parameter_table::set_kind(row, parameter_table::kind_texture_levels);
  parameter_table::set_texture_rebuild_due(row, 1);
  parameter_table::set_texture_rebuild_level(row, top);
  std::memcpy(row + parameter_table::texture_rebuild_signature.offset, sign, 16);
  db_expect(db_update(server_tables[server_row::PARAMETER], row, "PRIMARY"),
            "record_pending_texture_levels() : db_update()");
}

namespace {
void clear_pending_texture_levels() {
  uint8_t row[parameter_table::row_size] = {};
  parameter_table::set_kind(row, parameter_table::kind_texture_levels);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "build_texture_lods()");
  db_expect(db_update(server_tables[server_row::PARAMETER], row, "PRIMARY"),
            "build_texture_lods() : db_update()");
  transaction.commit_or_stop("build_texture_lods()");
}
}  // namespace

void build_texture_lods(const uint8_t sign[16], uint8_t top) {
  std::vector<uint8_t> blob;
  bool stored = false;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "build_texture_lods()");
    uint8_t row[c2::row_size];
    stored = read_container_page0(CONTAINER_TEXTURE, sign, top, row);
    if (stored) blob = retrieve_container(CONTAINER_TEXTURE, sign, top);
    transaction.commit_or_stop("build_texture_lods()");
  }
  pixel_image picture;
  // Uploads are decoded before they are stored, so this is a texture stored
  // by another server version or damaged on disk: record it and go on
  // rather than stopping at every start.
  if (!stored || decode_image_blob(blob, picture) != 0) {
    trace_printf("error: build_texture_lods() : texture %02x%02x%02x lod %u %s\n", sign[0],
                 sign[1], sign[2], unsigned(top), stored ? "does not decode" : "is not stored");
    clear_pending_texture_levels();
    return;
  }
  int made = derive_texture_levels(blob, picture, [&](uint8_t level, std::vector<uint8_t>& out) {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "build_texture_lods()");
    (void)store_container(CONTAINER_TEXTURE, sign, level, out);
    transaction.commit_or_stop("build_texture_lods()");
  });
  fatal_check(made >= 0, "build_texture_lods: a level could not be made");
  clear_pending_texture_levels();
}

void world_rebuild_texture_levels(uint8_t level, const uint8_t signature[16]) {
  build_texture_lods(signature, level);
}
