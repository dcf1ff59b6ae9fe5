#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/cache/transaction.h"
#include "db/db_file.h"
#include "db/record_chain.h"
#include "db_test_util.h"
#include "net/crypto/scrambler.h"

namespace {

TEST(DbFileFormat, NewFileHeaderAndSize) {
  scratch_db db("newfile", false);
  std::vector<uint8_t> bytes = read_file_bytes(db.name);
  ASSERT_EQ(bytes.size(), 262144u);
  EXPECT_EQ(load_u32(bytes.data()), 0x7D43148Au);
  for (int i = 4; i < 16; i++) EXPECT_EQ(bytes[size_t(i)], 0) << i;
  EXPECT_EQ(load_u32(bytes.data() + 16), 0u);
  EXPECT_EQ(load_u64(bytes.data() + 24), 0u);
  EXPECT_EQ(load_u64(bytes.data() + 32), 1u);
  for (int i = 40; i < 508; i++) EXPECT_EQ(bytes[size_t(i)], 0) << i;
  // Every block carries the Adler-32 of its number and content: zlib agrees.
  for (uint64_t b = 0; b < 512; b++) {
    const uint8_t* p = bytes.data() + b * 512;
    uint8_t number[8];
    store_u64(number, b);
    uLong a = adler32(1, number, 8);
    a = adler32(a, p, 508);
    ASSERT_EQ(load_u32(p + 508), uint32_t(a)) << b;
  }
}

TEST(DbFileFormat, DatabaseIdFromNameAndCounter) {
  // Two creations of one name differ by one: the process counter.
  std::string name = scratch_name("dbid");
  ASSERT_EQ(create_database_file(name), 0);
  uint32_t first = load_u32(read_file_bytes(name).data() + 20);
  ASSERT_EQ(create_database_file(name), 0);
  uint32_t second = load_u32(read_file_bytes(name).data() + 20);
  EXPECT_EQ(second, first + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < name.size(); i++) sum += uint32_t(uint8_t(name[i])) << (i % 16);
  EXPECT_EQ(uint32_t(second - sum), uint32_t(first - sum) + 1);
  file_delete(name);
}

TEST(DbFileFormat, CheckValueBindsTheBlockToItsPosition) {
  scratch_db db("moved", false);
  os_file f;
  ASSERT_EQ(file_open_read_write(db.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f), 0);
  uint8_t block[512] = {};
  std::memset(block, 0x5A, 508);
  ASSERT_EQ(db_write_block(f, 7, block), 0);
  uint8_t raw[512];
  ASSERT_EQ(file_read_at(f, 7 * 512, raw), 512);
  ASSERT_EQ(file_write_at(f, 9 * 512, raw), 512);
  set_crash_report_file_for_tests("scratch_report_moved.txt");
  file_delete("scratch_report_moved.txt");
  uint8_t back[512];
  EXPECT_EQ(db_read_block(f, 7, back), 0);
  EXPECT_EQ(std::memcmp(back, block, 508), 0);
  EXPECT_EQ(db_read_block(f, 9, back), db_err_block_check);
  EXPECT_EQ(db_read_block(f, 600, back), db_err_short_read);
  EXPECT_EQ(db_read_block(f, -1, back), db_err_failed);
  file_delete("scratch_report_moved.txt");
  set_crash_report_file_for_tests("CRASH-REPORT.TXT");
}

// The growth's zero blocks take a shortcut to their check value; zlib's
// Adler-32 over the number and 508 zeros is the oracle.
TEST(DbFileFormat, ZeroBlockCheckValueShortcutAgreesWithZlib) {
  std::vector<int64_t> numbers = {0,
                                  1,
                                  7,
                                  255,
                                  256,
                                  511,
                                  512,
                                  65535,
                                  65536,
                                  int64_t(1) << 31,
                                  (int64_t(1) << 40) + 12345,
                                  INT64_MAX / 512,
                                  INT64_MAX};
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; i++) numbers.push_back(int64_t(random() >> 1));
  for (int64_t n : numbers) {
    uint8_t bytes[516] = {};
    store_u64(bytes, uint64_t(n));
    uint32_t expected = uint32_t(adler32(1, bytes, sizeof bytes));
    ASSERT_EQ(zero_block_check_value(n), expected) << n;
    uint8_t zero[512] = {};
    ASSERT_EQ(db_block_check_value(n, zero), expected) << n;
  }
}

TEST(DbFileFormat, CorruptedBlockIsDumped) {
  scratch_db db("dump", false);
  os_file f;
  ASSERT_EQ(file_open_read_write(db.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f), 0);
  uint8_t block[512];
  for (int i = 0; i < 512; i++) block[i] = uint8_t(i);
  ASSERT_EQ(db_write_block(f, 3, block), 0);
  uint8_t raw[512];
  ASSERT_EQ(file_read_at(f, 3 * 512, raw), 512);
  raw[100] ^= 1;
  ASSERT_EQ(file_write_at(f, 3 * 512, raw), 512);
  const char* report = "scratch_report_dump.txt";
  file_delete(report);
  set_crash_report_file_for_tests(report);
  uint8_t back[512];
  EXPECT_EQ(db_read_block(f, 3, back), db_err_block_check);
  EXPECT_EQ(std::memcmp(back, raw, 512), 0);  // the raw bytes of the second read
  set_crash_report_file_for_tests("CRASH-REPORT.TXT");
  std::ifstream in(report);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "corrupted db block 3");
  for (int row = 0; row < 8; row++) {
    std::string hex;
    char two[3];
    for (int i = 0; i < 64; i++) {
      std::snprintf(two, sizeof two, "%02x", raw[row * 64 + i]);
      hex += two;
    }
    EXPECT_EQ(lines[size_t(1 + row)], hex);
  }
  EXPECT_EQ(lines[9], "------");
  file_delete(report);
}

TEST(DbFileFormat, BlockHookScramblesEveryByte) {
  std::string plain = scratch_name("plain"), scrambled = scratch_name("scrambled");
  ASSERT_EQ(create_database_file(plain), 0);
  set_db_block_hook(scramble_block);
  ASSERT_EQ(create_database_file(scrambled), 0);
  auto a = read_file_bytes(plain), b = read_file_bytes(scrambled);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(std::memcmp(a.data() + 512, b.data() + 512, 512), 0);
  {
    os_file f;
    ASSERT_EQ(file_open(scrambled, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                        file_disposition::open_existing, f),
              0);
    uint8_t block[512];
    EXPECT_EQ(db_read_block(f, 5, block), 0);
    uint8_t expected[512] = {};
    EXPECT_EQ(std::memcmp(block, expected, 508), 0);
    set_db_block_hook(nullptr);
    set_crash_report_file_for_tests("scratch_report_hook.txt");
    EXPECT_EQ(db_read_block(f, 5, block), db_err_block_check);
    set_crash_report_file_for_tests("CRASH-REPORT.TXT");
  }
  set_db_block_hook(nullptr);
  file_delete("scratch_report_hook.txt");
  file_delete(plain);
  file_delete(scrambled);
}

TEST(DbFileFormat, GrowthInStepsOf512Blocks) {
  scratch_db db("growth");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  for (int64_t expect = 1; expect <= 510; expect++) ASSERT_EQ(allocate_block(d, 0, 1), expect);
  EXPECT_EQ(file_size(d.file), 512 * 512);
  EXPECT_EQ(allocate_block(d, 0, 1), 511);
  EXPECT_EQ(file_size(d.file), 1024 * 512);
  abort_user(d);
}

TEST(DbFileFormat, OpenWhileHeldExclusively) {
  scratch_db db("exclusive", false);
  os_file held;
  ASSERT_EQ(db_file_open_exclusive(db.name, held), 0);
  os_file other;
  EXPECT_EQ(db_file_open_shared(db.name, other), db_err_sharing);
  EXPECT_EQ(intern_db_open_database(db.name, false, true), db_err_sharing);
  EXPECT_EQ(intern_db_open_database("scratch_missing.db", false, true), db_err_not_found_file);
}

TEST(DbFileFormat, NotADatabase) {
  std::string name = scratch_name("notdb");
  {
    os_file f;
    ASSERT_EQ(file_create(name, FILE_SHARE_NONE, f), 0);
    uint8_t block[512] = {1, 2, 3, 4};
    ASSERT_EQ(db_write_block(f, 0, block), 0);
  }
  EXPECT_EQ(intern_db_open_database(name, false, true), db_err_bad_magic);
  EXPECT_EQ(delete_database_files(name), db_err_bad_magic);
  file_delete(name);
}

std::string run_reader(const std::string& file) {
  std::string cmd =
      std::string("python3 ") + KEROVA_SOURCE_DIR + "/tests/db/read_db_file.py " + file;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(DbFileFormat, SecondReaderAgrees) {
  set_db_block_hook(nullptr);
  scratch_db db("reader");
  db_descriptor& d = db.d();
  table_definition t = table_from_text("uint4 k byte600 data");
  ASSERT_EQ(intern_db_create_table(db.handle, "THINGS", t), 0);
  // Records, then scattered frees: enough ranges to spill a free-range page.
  std::vector<int64_t> records;
  ASSERT_EQ(begin_user(d), 0);
  std::vector<uint8_t> rec(604, 0x11);
  for (int i = 0; i < 80; i++) records.push_back(store_new_record(d, rec));
  ASSERT_EQ(commit_user(d), 0);
  ASSERT_EQ(begin_user(d), 0);
  for (int i = 0; i < 80; i += 3) ASSERT_EQ(free_record_chain(d, records[size_t(i)], 604), 0);
  ASSERT_EQ(commit_user(d), 0);
  ASSERT_EQ(begin_user(d), 0);  // rereads the header
  uint8_t header[512];
  std::memcpy(header, d.header, 512);
  abort_user(d);
  ASSERT_NE(load_i64(header + spill_head_offset), 0) << "the scenario should spill";

  std::string out = run_reader(db.name);
  ASSERT_NE(out.find("\"ok\": true"), std::string::npos) << out;
  auto field = [&](const char* name) {
    std::string key = std::string("\"") + name + "\": ";
    size_t at = out.find(key);
    return at == std::string::npos
               ? std::string()
               : out.substr(at + key.size(),
                            out.find_first_of(",}", at + key.size()) - at - key.size());
  };
  EXPECT_EQ(field("block_count"), std::to_string(load_i64(header + header_block_count)));
  EXPECT_EQ(field("commit_count"), std::to_string(load_u32(header + header_commit_count)));
  EXPECT_EQ(field("stamp"), std::to_string(load_u32(header + header_stamp)));
  EXPECT_EQ(field("journal_flag"), "0");
  EXPECT_EQ(field("journal_head"), "0");
  EXPECT_EQ(field("blocks_in_file"), std::to_string(file_size(d.file) / 512));
  EXPECT_EQ(
      field("free_blocks"),
      std::to_string(27 * 2 - 1));  // 27 records of 2 blocks, one block became the spilled page
  EXPECT_NE(out.find("\"tables\": [\"THINGS\"]"), std::string::npos) << out;

  // A damaged block is found by the second reader too.
  os_file f;
  ASSERT_EQ(file_open_read_write(db.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f), 0);
  uint8_t raw[512];
  file_read_at(f, 100 * 512, raw);
  raw[0] ^= 0x40;
  file_write_at(f, 100 * 512, raw);
  out = run_reader(db.name);
  EXPECT_NE(out.find("check value of block 100"), std::string::npos) << out;
}

}  // namespace
