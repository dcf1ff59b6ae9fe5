// Rewriting old object containers: the header and entry conversions, the
// page operations on the container table, and the order in which the
// containers are converted (a child before every container that names it).
#include "tables/object_container_upgrade.h"

#include <array>
#include <cstring>
#include <map>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"

namespace {

// The pages are CONTAINER2 rows.
constexpr uint32_t page_size = container2_table::row_size;
constexpr uint32_t page0_content = container2_table::content.size;
constexpr uint32_t page_content =
    container2_table::row_size - container2_table::further_page_content;
constexpr int key_level = container2_table::lod;
constexpr int key_page = container2_table::page;
constexpr int page0_count = container2_table::reference_count;
constexpr int page0_stamp = container2_table::last_use;
constexpr int page0_length = container2_table::length;
constexpr int page0_data = container2_table::content;
constexpr int page_data = container2_table::further_page_content;
constexpr int key_signature = container2_table::sign;
static_assert(container2_table::sign.size == 16 && async_delete3_table::sign.size == 16);
constexpr int entry_kind = 4;
constexpr int old_entry_child = 26;
constexpr int entry_child = 40;

using signature_key = std::array<uint8_t, 16>;

signature_key to_key(const uint8_t* p) {
  signature_key k;
  std::memcpy(k.data(), p, 16);
  return k;
}

void set_page_key(uint8_t* row, const uint8_t signature[16], uint16_t page) {
  container2_table::set_typ(row, object_container_type);
  std::memcpy(row + key_signature, signature, 16);
  row[key_level] = 0;
  store_u16(row + key_page, page);
}

void copy_range(uint8_t* out, int new_first, const uint8_t* old, int old_first, int old_last) {
  std::memcpy(out + new_first, old + old_first, size_t(old_last - old_first + 1));
}

}  // namespace

int load_object_container(int container_table, const uint8_t signature[16],
                          std::vector<uint8_t>& content) {
  content.clear();
  std::vector<uint8_t> row(page_size, 0);
  set_page_key(row.data(), signature, 0);
  int rc = db_retrieve(container_table, row, db_equal, "PRIMARY");
  if (rc != 0) {
    trace_failed_call(rc, "load_object_container() : db_retrieve(1)");
    return rc;
  }
  uint32_t length = load_u32(row.data() + page0_length);
  uint32_t take = std::min(length, page0_content);
  content.insert(content.end(), row.begin() + page0_data, row.begin() + page0_data + take);
  for (uint32_t page = 1; content.size() < length; page++) {
    std::memset(row.data(), 0, row.size());
    set_page_key(row.data(), signature, uint16_t(page));
    rc = page <= 0xFFFF ? db_retrieve(container_table, row, db_equal, "PRIMARY") : db_err_no_record;
    if (rc != 0) {
      trace_failed_call(rc, "load_object_container() : db_retrieve(3)");
      content.clear();
      return rc;
    }
    take = std::min<uint32_t>(length - uint32_t(content.size()), page_content);
    content.insert(content.end(), row.begin() + page_data, row.begin() + page_data + take);
  }
  return 0;
}

int remove_object_container(int container_table, const uint8_t signature[16]) {
  std::vector<uint8_t> row(page_size, 0);
  set_page_key(row.data(), signature, 0);
  int rc = db_delete(container_table, row, "PRIMARY");
  if (rc != 0) {
    trace_failed_call(rc, "remove_object_container() : db_delete()");
    return rc;
  }
  for (;;) {
    rc = db_retrieve(container_table, row, db_greater_or_equal, "PRIMARY");
    if (rc == db_err_no_record) return 0;
    if (rc != 0) {
      trace_failed_call(rc, "remove_object_container() : db_retrieve(2)");
      return rc;
    }
    if (container2_table::typ_of(row.data()) != object_container_type ||
        std::memcmp(row.data() + key_signature, signature, 16) != 0)
      return 0;
    rc = db_delete(container_table, row, "PRIMARY");
    if (rc != 0) {
      trace_failed_call(rc, "remove_object_container() : db_delete()");
      return rc;
    }
  }
}

int store_object_container_pages(int container_table, const uint8_t signature[16],
                                 uint32_t reference_count, int64_t last_use,
                                 std::span<const uint8_t> content) {
  std::vector<uint8_t> row(page_size, 0);
  set_page_key(row.data(), signature, 0);
  store_u32(row.data() + page0_count, reference_count);
  store_i64(row.data() + page0_stamp, last_use);
  store_u32(row.data() + page0_length, uint32_t(content.size()));
  size_t done = std::min<size_t>(content.size(), page0_content);
  if (done) std::memcpy(row.data() + page0_data, content.data(), done);
  int rc = db_insert(container_table, row);
  if (rc == db_err_duplicate) {
    // The same new content from two old containers: one container with both counts.
    rc = db_retrieve(container_table, row, db_equal, "PRIMARY");
    if (rc == 0) {
      store_u32(row.data() + page0_count, load_u32(row.data() + page0_count) + reference_count);
      rc = db_update(container_table, row, "PRIMARY");
    }
    if (rc != 0) trace_failed_call(rc, "store_object_container_pages() : db_update()");
    return rc;
  }
  for (uint32_t page = 1; rc == 0 && done < content.size(); page++) {
    std::memset(row.data(), 0, row.size());
    set_page_key(row.data(), signature, uint16_t(page));
    size_t take = std::min<size_t>(content.size() - done, page_content);
    std::memcpy(row.data() + page_data, content.data() + done, take);
    done += take;
    rc = page <= 0xFFFF ? db_insert(container_table, row) : db_err_record_length;
  }
  if (rc != 0) trace_failed_call(rc, "store_object_container_pages() : db_insert()");
  return rc;
}

void convert_object_container_header(uint8_t out[object_header_size],
                                     const uint8_t old[old_object_header_size]) {
  std::memset(out, 0, object_header_size);
  copy_range(out, 0, old, 0, 14);
  copy_range(out, 16, old, 31, 34);
  copy_range(out, 20, old, 35, 36);
  copy_range(out, 22, old, 48, 141);
  out[143] = old[142];
  copy_range(out, 144, old, 143, 2638);
}

void convert_object_container_entry(uint8_t out[object_entry_size],
                                    const uint8_t old[old_object_entry_size]) {
  std::memset(out, 0, object_entry_size);
  copy_range(out, 0, old, 0, 23);
  copy_range(out, 38, old, 24, 25);
  copy_range(out, 40, old, 26, 41);
  out[56] = old[42];
  if (old[entry_kind] == 1) {
    copy_range(out, 57, old, 43, 45);
    store_u32(out + 60, 0x3F800000);  // 1.0f
    store_u32(out + 68, 0xFFFFFFFF);
  }
}

int collect_object_container_work_list(int container_table,
                                       std::vector<object_container_work_entry>& list) {
  list.clear();
  std::vector<uint8_t> row(page_size, 0);
  container2_table::set_typ(row.data(), object_container_type);
  uint16_t mode = db_greater_or_equal;
  for (;;) {
    int rc = db_retrieve(container_table, row, mode, "PRIMARY");
    if (rc == db_err_no_record) return 0;
    if (rc != 0) {
      trace_failed_call(rc, "collect_object_container_work_list() : db_retrieve()");
      return rc;
    }
    if (container2_table::typ_of(row.data()) != object_container_type) return 0;
    if (row[key_level] == 0 && load_u16(row.data() + key_page) == 0) {
      object_container_work_entry e{};
      std::memcpy(e.signature, row.data() + key_signature, 16);
      e.reference_count = load_u32(row.data() + page0_count);
      e.last_use = load_i64(row.data() + page0_stamp);
      e.length = load_u32(row.data() + page0_length);
      list.push_back(e);
    }
    // On to the next container: past every level and page of this one.
    row[key_level] = 0xFF;
    store_u16(row.data() + key_page, 0xFFFF);
    mode = db_greater;
  }
}

const object_container_work_entry* find_object_container_entry(
    std::span<const object_container_work_entry> list, const uint8_t signature[16]) {
  for (const object_container_work_entry& e : list)
    if (std::memcmp(e.signature, signature, 16) == 0) return &e;
  return nullptr;
}

namespace {

enum : uint8_t { not_started, in_progress, done };

struct conversion_frame {
  size_t index;
  std::vector<uint8_t> content;
  uint32_t next_entry = 0;
};

int start_frame(int container_table, const object_container_work_entry& e, size_t index,
                std::vector<conversion_frame>& stack) {
  conversion_frame f{index, {}, 0};
  int rc = load_object_container(container_table, e.signature, f.content);
  if (rc != 0) return rc;
  uint32_t length = uint32_t(f.content.size());
  if (length < old_object_header_size ||
      (length - old_object_header_size) % old_object_entry_size != 0) {
    trace_printf(
        "error: convert_object_containers() : object container of %u bytes is not of the earlier "
        "layout\n",
        length);
    return -1;
  }
  stack.push_back(std::move(f));
  return 0;
}

uint32_t entry_count(const conversion_frame& f) {
  return uint32_t((f.content.size() - old_object_header_size) / old_object_entry_size);
}

const uint8_t* old_entry(const conversion_frame& f, uint32_t i) {
  return f.content.data() + old_object_header_size + size_t(i) * old_object_entry_size;
}

}  // namespace

int convert_object_containers(int container_table, int async_delete_table,
                              std::vector<object_container_work_entry>& list) {
  std::map<signature_key, size_t> by_signature;
  for (size_t i = 0; i < list.size(); i++) by_signature[to_key(list[i].signature)] = i;
  std::vector<uint8_t> state(list.size(), not_started);
  std::vector<conversion_frame> stack;

  for (size_t first = 0; first < list.size(); first++) {
    if (state[first] != not_started) continue;
    int rc = start_frame(container_table, list[first], first, stack);
    if (rc != 0) return rc;
    state[first] = in_progress;
    while (!stack.empty()) {
      conversion_frame& top = stack.back();
      // Children first: the next kind 2 entry naming a container not yet converted.
      bool descended = false;
      for (uint32_t n = entry_count(top); top.next_entry < n; top.next_entry++) {
        const uint8_t* e = old_entry(top, top.next_entry);
        if (e[entry_kind] != 2) continue;
        auto child = by_signature.find(to_key(e + old_entry_child));
        if (child == by_signature.end() || state[child->second] != not_started) continue;
        top.next_entry++;
        rc = start_frame(container_table, list[child->second], child->second, stack);
        if (rc != 0) return rc;
        state[child->second] = in_progress;
        descended = true;
        break;
      }
      if (descended) continue;

      std::vector<uint8_t> converted(object_header_size);
      convert_object_container_header(converted.data(), top.content.data());
      for (uint32_t i = 0, n = entry_count(top); i < n; i++) {
        uint8_t entry[object_entry_size];
        convert_object_container_entry(entry, old_entry(top, i));
        if (entry[entry_kind] == 2) {
          auto child = by_signature.find(to_key(entry + entry_child));
          // A child that is not stored, or one that names this container back.
          if (child == by_signature.end() || state[child->second] != done) {
            trace_printf("warning: missing object item : remove it !\n");
            continue;
          }
          std::memcpy(entry + entry_child, list[child->second].new_signature, 16);
        }
        converted.insert(converted.end(), entry, entry + object_entry_size);
      }
      object_container_work_entry& w = list[top.index];
      sha256_of_buffer(converted, w.new_signature);
      if ((rc = remove_object_container(container_table, w.signature)) != 0) return rc;
      rc = store_object_container_pages(container_table, w.new_signature, w.reference_count,
                                        w.last_use, converted);
      if (rc != 0) return rc;
      w.converted = true;
      state[top.index] = done;
      stack.pop_back();
    }
  }

  // The deletion queue follows the containers to their new signatures.
  for (const object_container_work_entry& w : list) {
    if (std::memcmp(w.signature, w.new_signature, 16) == 0) continue;
    uint8_t row[async_delete3_table::row_size] = {};
    async_delete3_table::set_typ(row, object_container_type);
    std::memcpy(row + async_delete3_table::sign, w.signature, 16);
    int rc = db_retrieve(async_delete_table, row, db_equal, "PRIMARY");
    if (rc == db_err_no_record) continue;
    if (rc == 0) rc = db_delete(async_delete_table, row, "PRIMARY");
    if (rc == 0) {
      std::memcpy(row + async_delete3_table::sign, w.new_signature, 16);
      rc = db_insert(async_delete_table, row);
      if (rc == db_err_duplicate) rc = 0;
    }
    if (rc != 0) {
      trace_failed_call(rc, "convert_object_containers() : ASYNC_DELETE3");
      return rc;
    }
  }
  return 0;
}
