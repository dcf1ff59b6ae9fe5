// Defragmentation: the ".DFRG" copy through the public calls, its trace lines,
// and a copy that holds exactly the records, tables and indexes of the source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/trace.h"
#include "record_test_util.h"

namespace {

struct trace_lines {
  std::string file = "scratch_defrag_" + std::to_string(getpid()) + ".tra";
  trace_lines() {
    trace_reset_for_tests();
    file_delete(file);
    trace_open(file.c_str(), trace_size_limit, false, false, false);
  }
  ~trace_lines() {
    trace_reset_for_tests();
    file_delete(file);
  }
  std::vector<std::string> lines() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
};

// Everything a database holds, as text: tables in catalogue order, their
// definitions, indexes and every record through every index.
std::string describe(int db) {
  std::string out;
  char name[32];
  for (int n = 0; db_query_table_name(db, n, name) == 0; n++) {
    std::string table(name, strnlen(name, 32));
    table_definition def;
    EXPECT_EQ(db_query_table_definition(db, table, def), 0);
    out += "table " + table + " " + std::to_string(def.record_length) + "\n";
    for (uint32_t f = 0; f < def.field_count; f++)
      out += " field " + std::string(def.fields[f].name, strnlen(def.fields[f].name, 32)) + " " +
             std::to_string(def.fields[f].offset) + " " + std::to_string(def.fields[f].width) +
             " " + std::to_string(def.fields[f].type) + "\n";
    int t = db_open_table(db, table, nullptr);
    EXPECT_GT(t, 0);
    char index[32];
    for (int i = 0; db_query_index_name(db, table, i, index) == 0; i++) {
      std::string iname(index, strnlen(index, 32));
      index_definition_record fields;
      EXPECT_EQ(db_query_index_definition(db, table, iname, fields), 0);
      out += " index " + iname;
      for (int k = 0; k < fields.field_count; k++)
        out += " " + std::string(fields.names[k], strnlen(fields.names[k], 32));
      out += "\n";
      std::vector<uint8_t> r(def.record_length, 0);
      for (uint16_t mode = db_first; db_retrieve(t, r, mode, iname) == 0; mode = db_greater) {
        out += "  ";
        for (uint8_t b : r) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        out += "\n";
      }
    }
    (void)db_close_table(t);
  }
  return out;
}

// The catalogue names in walk order.
std::vector<std::string> table_names(int db) {
  std::vector<std::string> out;
  char name[32];
  for (int n = 0; db_query_table_name(db, n, name) == 0; n++)
    out.emplace_back(name, strnlen(name, 32));
  return out;
}

int64_t header_block_count(const std::string& file) {
  std::vector<uint8_t> bytes = read_whole_file(file);
  if (bytes.size() < 512) return -1;
  int64_t n;
  std::memcpy(&n, bytes.data() + 32, 8);
  return n;
}

void fill_source(int db) {
  int items = create_and_open(db, "Items", "uint4 id uint4 owner byte600 data",
                              {{"PRIMARY", "id"}, {"BY_OWNER", "owner, id"}});
  ASSERT_GT(items, 0);
  ASSERT_EQ(db_create_table(db, "Bare", make_table("uint4 id byte20 note")), 0);
  int small = create_and_open(db, "Small", "uint2 k", {{"K", "k"}});
  ASSERT_GT(small, 0);
  ASSERT_EQ(db_begin_transaction(db), 0);
  std::vector<uint8_t> r(608);
  for (uint32_t i = 0; i < 400; i++) {
    for (size_t j = 0; j < r.size(); j++) r[j] = uint8_t(i * 13 + j);
    store_u32(r.data(), i);
    store_u32(r.data() + 4, i % 17);
    ASSERT_EQ(db_insert(items, r), 0);
  }
  for (uint16_t k = 0; k < 300; k += 3)
    ASSERT_EQ(db_insert(small, std::vector<uint8_t>{uint8_t(k), uint8_t(k >> 8)}), 0);
  ASSERT_EQ(db_end_transaction(db), 0);
  // Holes: every other item goes, leaving free ranges behind.
  for (uint32_t i = 0; i < 400; i += 2) {
    store_u32(r.data(), i);
    ASSERT_EQ(db_delete(items, r, "PRIMARY"), 0);
  }
}

TEST(DbDefragment, CopyHoldsTheSameObjectsAndTraces) {
  scratch_database s("defrag");
  fill_source(s.handle);
  ASSERT_FALSE(HasFatalFailure());
  std::string before = describe(s.handle);
  std::vector<std::string> order = table_names(s.handle);
  ASSERT_EQ(db_close_database(s.handle), 0);
  s.handle = -1;
  int64_t blocks_before = header_block_count(s.name);

  trace_lines trace;
  ASSERT_EQ(db_defragment_locked(s.name), 0);
  std::vector<std::string> want = {
      "",
      "info: begin db_defragment('" + s.name + "')",
      "info: TABLE Small",
      "info: 100 records copied",
      "info: TABLE Bare",
      "warning: copy_db_objects() : no index 0",
      "info: TABLE Items",
      "info: 200 records copied",
      "info: end db_defragment(" + s.name + ") : ok",
      "",
  };
  EXPECT_EQ(trace.lines(), want);
  EXPECT_FALSE(file_present(s.name + ".DFRG"));
  // The freed items' blocks are gone from the copy.
  EXPECT_LT(header_block_count(s.name), blocks_before - 150);

  ASSERT_EQ(s.reopen(), 0);
  std::vector<std::string> reversed(order.rbegin(), order.rend());
  EXPECT_EQ(table_names(s.handle), reversed);
  ASSERT_EQ(db_close_database(s.handle), 0);
  s.handle = -1;
  // A second run restores the first order, and with it the same description.
  ASSERT_EQ(db_defragment_locked(s.name), 0);
  ASSERT_EQ(s.reopen(), 0);
  EXPECT_EQ(describe(s.handle), before);
}

// Many records in one copy; the soak run takes 70,000, more than a 16-bit count holds.
uint32_t many_records() {
  const char* env = std::getenv("KEROVA_DEFRAG_RECORDS");
  return env ? uint32_t(std::strtoul(env, nullptr, 10)) : 10000;
}

TEST(DbDefragment, ManyRecords) {
  const uint32_t count = many_records();
  scratch_database s("defrag70k");
  int t = create_and_open(s.handle, "Many", "uint4 id", {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  ASSERT_EQ(db_set_cache_size(s.handle, 512), 0);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t id = i * 2654435761u;
    ASSERT_EQ(db_insert(t, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&id), 4)), 0);
  }
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  ASSERT_EQ(db_close_database(s.handle), 0);
  s.handle = -1;
  trace_lines trace;
  ASSERT_EQ(db_defragment_locked(s.name), 0);
  auto lines = trace.lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "info: " + std::to_string(count) + " records copied"),
      lines.end());
  ASSERT_EQ(s.reopen(), 0);
  t = db_open_table(s.handle, "Many", nullptr);
  uint32_t id = 0, previous = 0;
  std::span<uint8_t> r(reinterpret_cast<uint8_t*>(&id), 4);
  int n = 0;
  for (uint16_t mode = db_first; db_retrieve(t, r, mode, "PRIMARY") == 0; mode = db_greater) {
    if (n > 0) {
      EXPECT_LT(previous, id);
    }
    previous = id;
    n++;
  }
  EXPECT_EQ(uint32_t(n), count);
}

std::atomic<int> failing_renames{0};
int rename_failing_three_times(std::string_view from, std::string_view to) {
  if (failing_renames.fetch_add(1) < 3) return FILE_ACCESS_DENIED;
  return file_replace(from, to);
}

TEST(DbDefragment, RenameIsRetriedUntilItWorks) {
  scratch_database s("defragrename");
  int t = create_and_open(s.handle, "T", "uint4 id", {{"PRIMARY", "id"}});
  ASSERT_EQ(db_insert(t, std::vector<uint8_t>{1, 2, 3, 4}), 0);
  ASSERT_EQ(db_close_database(s.handle), 0);
  s.handle = -1;
  trace_lines trace;
  failing_renames = 0;
  set_db_defragment_rename_retry_for_tests(1, 0, rename_failing_three_times);
  EXPECT_EQ(db_defragment_locked(s.name), 0);
  set_db_defragment_rename_retry_for_tests(60000, 0, nullptr);
  std::string line =
      "error: db_defragment() : could not rename(" + s.name + ".DFRG," + s.name + ") (error 5)";
  auto lines = trace.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 3);
  EXPECT_EQ(lines[lines.size() - 2], "info: end db_defragment(" + s.name + ") : ok");
  ASSERT_EQ(s.reopen(), 0);
  t = db_open_table(s.handle, "T", nullptr);
  std::vector<uint8_t> r(4, 0);
  EXPECT_EQ(db_retrieve(t, r, db_first, "PRIMARY"), 0);
  EXPECT_EQ(r, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(DbDefragment, WhileTheRenameFailsTheOldFileStaysWhole) {
  scratch_database s("defragkeep");
  int t = create_and_open(s.handle, "T", "uint4 id", {{"PRIMARY", "id"}});
  ASSERT_EQ(db_insert(t, std::vector<uint8_t>{9, 9, 9, 9}), 0);
  ASSERT_EQ(db_close_database(s.handle), 0);
  s.handle = -1;
  std::vector<uint8_t> old_bytes = read_whole_file(s.name);
  trace_lines trace;
  set_db_defragment_rename_retry_for_tests(
      1, 2, [](std::string_view, std::string_view) { return int(FILE_ACCESS_DENIED); });
  EXPECT_EQ(db_defragment_locked(s.name), -1);
  set_db_defragment_rename_retry_for_tests(60000, 0, nullptr);
  EXPECT_EQ(read_whole_file(s.name), old_bytes);
  EXPECT_TRUE(file_present(s.name + ".DFRG"));
}

TEST(DbDefragment, FailuresTraceAndReturnMinusOne) {
  std::string missing = scratch_file("defragmissing");
  file_delete(missing);
  trace_lines trace;
  EXPECT_EQ(db_defragment_locked(missing), -1);
  auto lines = trace.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "error: db_defragment() : intern_db_open_database(" + missing + ") returned -2");
  EXPECT_FALSE(file_present(missing + ".DFRG"));

  // An open database is held: the exclusive open is refused.
  scratch_database s("defragbusy");
  EXPECT_EQ(db_defragment_locked(s.name), -1);
  EXPECT_FALSE(file_present(s.name + ".DFRG"));
}

}  // namespace

namespace {

TEST(DbDefragment, CopyKeepsThePermissionsOfThePrivateFile) {
  scratch_database s("defragmode");
  ASSERT_GT(create_and_open(s.handle, "T", "uint4 id", {{"PRIMARY", "id"}}), 0);
  ASSERT_EQ(db_close_database(s.handle), 0);
  s.handle = -1;
  std::filesystem::permissions(
      s.name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(db_defragment_locked(s.name), 0);
  EXPECT_EQ(std::filesystem::status(s.name).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
