// Opens mutated database files and reads, changes and commits what they seem
// to hold: every damage must end in a result code, never a crash, a hang or
// an out-of-bounds read.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/cache/transaction.h"
#include "db/catalogue.h"
#include "db/db_descriptor.h"
#include "db/index_tree.h"
#include "db/record_chain.h"
#include "db_interface_fuzz.h"

namespace {

struct walk_context {
  db_descriptor* d;
  std::vector<uint8_t> record;
};

int read_each_record(void* context, const uint8_t*, int64_t record) {
  auto* c = static_cast<walk_context*>(context);
  read_record_chain(*c->d, record, c->record);
  return 0;
}

void exercise_table(db_descriptor& d, int64_t table) {
  table_definition def;
  if (load_table_definition(d, table, def) < 0) return;
  walk_context c{&d, std::vector<uint8_t>(def.record_length, 0x41)};
  for (int slot = 0; slot < max_indexes; slot++) {
    index_definition idx;
    int64_t block, root;
    if (load_table_index(d, table, slot, def.record_length, idx, &block) <= 0) continue;
    if (read_index_root(d, table, slot, &root) < 0) continue;
    walk_index_tree(d, root, idx, read_each_record, &c);
    int64_t record = store_new_record(d, c.record);
    if (record > 0 && insert_index_key(d, table, slot, idx, c.record, record, nullptr) == 0) {
      int64_t removed;
      delete_index_key(d, table, slot, idx, c.record, &removed);
    }
    if (record > 0) free_record_chain(d, record, def.record_length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = "fuzz_db_" + std::to_string(getpid()) + ".db";
  set_crash_report_file_for_tests("/dev/null");
  set_db_lock_wait_ms(50);
  // Most inputs get their check values made right again, so that damage to
  // the structures themselves reaches the code past the block check.
  std::vector<uint8_t> file(data, data + size);
  if (size % 512 != 1) {
    for (size_t at = 0; at + 512 <= file.size(); at += 512)
      store_u32(file.data() + at + 508, db_block_check_value(int64_t(at / 512), file.data() + at));
  }
  {
    os_file f;
    if (file_create(name, FILE_SHARE_NONE, f) < 0) return 0;
    file_write_at(f, 0, file);
  }
  int h = intern_db_open_database(name, false, true);
  if (h >= 0) {
    db_descriptor& d = *get_db_descriptor(h);
    if (begin_storage_transaction(d) == 0) {
      d.user_transaction = true;
      int64_t table = load_i64(d.header + header_first_table);
      for (int n = 0; n < 8 && table != 0; n++) {
        exercise_table(d, table);
        cached_block b;
        if (b.get(d, table, false) < 0) break;
        table = load_i64(b.data());
      }
      if (commit_storage_transaction(d) != 0) roll_back_storage_transaction(d);
      end_storage_transaction(d);
    }
    index_definition_record fields{};
    fields.field_count = 1;
    std::memcpy(fields.names[0], "k", 1);
    intern_db_create_index(h, "T", "FUZZ", fields);
    intern_db_close_database(h);
  }
  exercise_db_interface(name, data, size);
  file_delete(name);
  return 0;
}
