// kerova-dbdump run as a program over a server database written here.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/little_endian.h"
#include "db/catalogue.h"
#include "db/db_errors.h"
#include "db/db_file.h"
#include "tables/schema_server.h"
#include "schema_test_util.h"

namespace {

std::string run(const std::string& arguments, int* status = nullptr) {
  std::string command =
      std::string(KEROVA_BINARY_DIR) + "/tools/dbdump/kerova-dbdump " + arguments + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  int rc = pclose(p);
  if (status) *status = WEXITSTATUS(rc);
  return out;
}

class dbdump_test : public scratch_folder_test {
 protected:
  void SetUp() override {
    scratch_folder_test::SetUp();
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
    using namespace server_row;
    for (uint8_t i = 0; i < 3; i++) {
      std::vector<uint8_t> sn(32, 0);
      sn[0] = uint8_t(0x10 + i);
      sn[1] = 0xAB;
      sn[16] = uint8_t(3 - i);
      ASSERT_EQ(db_insert(server_tables[SN], sn), 0);
    }
    std::vector<uint8_t> store(2156, 0);
    store_u32(store.data(), 4000000000u);
    const char16_t text[] = u"clé \"x\"";
    for (size_t i = 0; text[i]; i++) store_u16(store.data() + 4 + 2 * i, text[i]);
    store[104] = 1;
    ASSERT_EQ(db_insert(server_tables[STORE_FETCH], store), 0);
    std::vector<uint8_t> money(80, 0);
    store_i64(money.data(), -5);
    ASSERT_EQ(db_insert(server_tables[SRV_TRANS], money), 0);
    std::vector<uint8_t> web(100, 0);
    std::memcpy(web.data(), "http://a/b", 10);
    store_i64(web.data() + 80, 77);
    ASSERT_EQ(db_insert(server_tables[WSBU], web), 0);
    for (uint32_t id = 0; id < 600; id++) {
      uint8_t vehicle[4];
      store_u32(vehicle, id * 7 % 600);
      ASSERT_EQ(db_insert(server_tables[VEHIC], {vehicle, 4}), 0);
    }
    (void)close_server_database();
  }
};

}  // namespace

TEST_F(dbdump_test, prints_the_rows_of_a_table_in_index_order) {
  int status = -1;
  EXPECT_EQ(run("--plain kerova_server_database.db SN", &status),
            "sn=10ab..(16) sig=03..(16)\n"
            "sn=11ab..(16) sig=02..(16)\n"
            "sn=12ab..(16) sig=01..(16)\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("--plain --limit 1 --full kerova_server_database.db SN"),
            "sn=10ab0000000000000000000000000000 sig=03000000000000000000000000000000\n");
  EXPECT_EQ(run("--plain --count kerova_server_database.db SN"), "3\n");
  EXPECT_EQ(run("--plain kerova_server_database.db STORE_FETCH"),
            "id=4000000000 index=\"cl\xc3\xa9 \\\"x\\\"\" filler=01..(2052)\n");
  EXPECT_EQ(run("--plain kerova_server_database.db SRV_TRANS"), "dtf=-5 debit=0 credit=0 data=0\n");
  EXPECT_EQ(run("--plain --index nr kerova_server_database.db WSBU"),
            "url=\"http://a/b\" nr=77 data=0\n");
  // Past several read batches, in key order.
  EXPECT_EQ(run("--plain --count kerova_server_database.db VEHIC"), "600\n");
  std::string all = run("--plain kerova_server_database.db VEHIC");
  std::string expected;
  for (int id = 0; id < 600; id++) expected += "id=" + std::to_string(id) + "\n";
  EXPECT_EQ(all, expected);
}

// The UTF-16 names and texts the server keeps inside byte fields show as
// text; --full still shows every byte in hex; an empty table says so.
TEST_F(dbdump_test, shows_utf16_names_in_byte_fields_as_text_and_says_when_a_table_is_empty) {
  ASSERT_EQ(open_server_database(server_database_file_name), 0);
  std::vector<uint8_t> user(2000, 0);
  user[0] = 0x5A;
  const char16_t name[] = u"Zoë";
  for (size_t i = 0; name[i]; i++) store_u16(user.data() + 16 + 2 * i, name[i]);
  store_u32(user.data() + 16 + 48, 7);  // the name's number
  const char16_t title[] = u"Chef";
  for (size_t i = 0; title[i]; i++) store_u16(user.data() + 549 + 2 * i, title[i]);
  store_u32(user.data() + 132, 300);
  ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], user), 0);
  std::vector<uint8_t> line(500, 0);
  store_u32(line.data() + 16, 11);
  const char16_t text[] = u"Zoë ENTERS";
  for (size_t i = 0; text[i]; i++) store_u16(line.data() + 20 + 2 * i, text[i]);
  ASSERT_EQ(db_insert(server_tables[server_row::LLG], line), 0);
  (void)close_server_database();

  const std::string users = run("--plain kerova_server_database.db SIGNATURE2");
  EXPECT_NE(users.find("current_name=\"Zo\xc3\xab\" current@64=07..(4) previous_name=\"\""),
            std::string::npos)
      << users;
  EXPECT_NE(users.find(" title=\"Chef\" about=\"\""), std::string::npos) << users;
  EXPECT_NE(users.find("data=0000000000000000"), std::string::npos) << users;
  EXPECT_EQ(users.find("5a00"), std::string::npos) << users;
  EXPECT_EQ(run("--plain kerova_server_database.db LLG"),
            "dy=0 seq=0 data=00000000000000000b..(12) text=\"Zo\xc3\xab ENTERS\"\n");
  // Every byte, as before.
  const std::string full = run("--plain --full kerova_server_database.db SIGNATURE2");
  EXPECT_NE(full.find("current=5a006f00eb00"), std::string::npos) << full;
  EXPECT_EQ(full.find("current_name="), std::string::npos) << full;

  int status = -1;
  EXPECT_EQ(run("--plain kerova_server_database.db MEMBERS2", &status),
            "table MEMBERS2 is empty\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("--plain --count kerova_server_database.db MEMBERS2"), "0\n");
}

TEST_F(dbdump_test, lists_the_tables_and_refuses_what_is_not_there) {
  std::string list = run("--plain kerova_server_database.db");
  EXPECT_NE(list.find("SN : 32 bytes, 2 fields : sn sig\n  index sn (sn,sig)\n"), std::string::npos)
      << list;
  EXPECT_NE(
      list.find("MEMBERS2 : 228 bytes, 6 fields : domain_id signature rank filler1 expire filler\n"
                "  index primary (domain_id,signature)\n  index groups (signature,rank,domain_id)\n"
                "  index owners (domain_id,rank,signature)\n  index expire "
                "(rank,expire,signature,domain_id)\n"),
      std::string::npos);
  int status = 0;
  EXPECT_EQ(run("--plain kerova_server_database.db NOPE", &status),
            "kerova-dbdump: table NOPE : -218 (no table of that name)\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(run("--plain missing.db", &status),
            "kerova-dbdump: db_open_database(missing.db) returned -2 (the file does not exist)\n");
  EXPECT_EQ(status, 1);
  // Without --plain the blocks go through the scrambler: this file is not one of its files.
  run("kerova_server_database.db SN", &status);
  EXPECT_EQ(status, 1);
  run("--bogus", &status);
  EXPECT_EQ(status, 2);
}

namespace {

// The catalogue's descriptor blocks in chain order (the newest table first).
std::vector<int64_t> descriptor_blocks(os_file& f) {
  std::vector<int64_t> blocks;
  uint8_t b[512];
  if (db_read_block(f, 0, b) < 0) return blocks;
  for (int64_t at = load_i64(b + header_first_table); at != 0 && blocks.size() < 1000;
       at = load_i64(b + table_next_offset)) {
    if (db_read_block(f, at, b) < 0) break;
    blocks.push_back(at);
  }
  return blocks;
}

std::string table_name_in(os_file& f, int64_t block) {
  uint8_t b[512];
  if (db_read_block(f, block, b) < 0) return "";
  return std::string(db_text(reinterpret_cast<const char*>(b + table_name_offset), 32));
}

// Flips a byte in the block's content without a new check value: -237 on reading.
void damage_block(os_file& f, int64_t block) {
  uint8_t b[512];
  ASSERT_EQ(file_read_at(f, uint64_t(block) * 512, std::span<uint8_t>(b, 512)), 512);
  b[200] ^= 0x40;
  ASSERT_EQ(file_write_at(f, uint64_t(block) * 512, std::span<const uint8_t>(b, 512)), 512);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace

// A damaged file never gives a short or endless listing with exit status 0:
// what cannot be read is named with its code and meaning, the rest is listed,
// and the status is 1.
TEST_F(dbdump_test, a_damaged_catalogue_is_reported_with_its_meaning) {
  const std::string file = "kerova_server_database.db";
  int status = 0;
  std::string sound = run("--plain " + file, &status);
  ASSERT_EQ(status, 0) << sound;
  os_file f;
  ASSERT_EQ(file_open_read_write(file, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f), 0);
  std::vector<int64_t> tables = descriptor_blocks(f);
  ASSERT_GT(tables.size(), 20u);
  const size_t sound_tables = count_of(sound, " fields :");
  ASSERT_EQ(sound_tables, tables.size());

  // A damaged descriptor block in the middle: the tables before it are
  // listed, then the error ends the listing.
  {
    int64_t middle = tables[10];
    uint8_t keep[512];
    ASSERT_EQ(file_read_at(f, uint64_t(middle) * 512, std::span<uint8_t>(keep, 512)), 512);
    damage_block(f, middle);
    std::string out = run("--plain " + file, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(count_of(out, " fields :"), 10u) << out;
    EXPECT_NE(out.find("kerova-dbdump: db_query_table_name(10) returned -237 (damaged block: check "
                       "value wrong)\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(file_write_at(f, uint64_t(middle) * 512, std::span<const uint8_t>(keep, 512)), 512);
  }

  // A damaged index definition block: MEMBERS2 shows the error in place of
  // its second index, every other table is listed whole.
  {
    int64_t members = 0;
    for (int64_t t : tables)
      if (table_name_in(f, t) == "MEMBERS2") members = t;
    ASSERT_NE(members, 0);
    uint8_t descriptor[512];
    ASSERT_EQ(db_read_block(f, members, descriptor), 0);
    std::vector<int64_t> definitions;
    for (int slot = 0; slot < max_indexes; slot++)
      if (int64_t b = load_i64(descriptor + table_index_offset(slot)); b != 0)
        definitions.push_back(b);
    ASSERT_EQ(definitions.size(), 4u);
    uint8_t keep[512];
    ASSERT_EQ(file_read_at(f, uint64_t(definitions[1]) * 512, std::span<uint8_t>(keep, 512)), 512);
    damage_block(f, definitions[1]);
    std::string out = run("--plain " + file, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(count_of(out, " fields :"), sound_tables) << out;
    EXPECT_NE(
        out.find("MEMBERS2 : 228 bytes, 6 fields : domain_id signature rank filler1 expire filler\n"
                 "  index primary (domain_id,signature)\n"
                 "  index 1 : error -237 (damaged block: check value wrong)\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("SN : 32 bytes, 2 fields : sn sig\n  index sn (sn,sig)\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(file_write_at(f, uint64_t(definitions[1]) * 512, std::span<const uint8_t>(keep, 512)),
              512);
  }

  // A catalogue that loops back to its first table: no table is listed
  // twice, the loop is reported as damage.
  {
    int64_t last = tables.back();
    uint8_t b[512];
    ASSERT_EQ(db_read_block(f, last, b), 0);
    uint8_t keep[512];
    std::memcpy(keep, b, 512);
    store_i64(b + table_next_offset, tables[3]);
    ASSERT_EQ(db_write_block(f, last, b), 0);
    std::string out = run("--plain " + file, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(count_of(out, " fields :"), 0u) << out;
    EXPECT_NE(out.find("kerova-dbdump: db_query_table_name(0) returned -262 (damaged file: a block "
                       "number outside "
                       "the file, or a looping chain)\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(db_write_block(f, last, keep), 0);
  }
  EXPECT_EQ(run("--plain " + file, &status), sound);
  EXPECT_EQ(status, 0);
}

// Every code the engine and its file layer define has a meaning of its own.
TEST(db_error_text, every_defined_code_has_a_text) {
  int seen = 0;
  for (const char* header : {"/db/db_errors.h", "/db/db.h", "/platform/files.h"}) {
    std::ifstream in(std::string(KEROVA_SOURCE_DIR) + header);
    ASSERT_TRUE(in) << header;
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find("= -");
      bool db_code = line.find("constexpr int db_err_") != std::string::npos;
      bool file_code = line.find("  FILE_") == 0;
      if (eq == std::string::npos || !(db_code || file_code)) continue;
      int code = std::atoi(line.c_str() + eq + 2);
      EXPECT_STRNE(db_error_text(code), "unknown result code") << line;
      seen++;
    }
  }
  EXPECT_GE(seen, 70);
  EXPECT_STREQ(db_error_text(-262),
               "damaged file: a block number outside the file, or a looping chain");
  EXPECT_STREQ(db_error_text(-207), "unknown result code");
  EXPECT_STREQ(db_error_text(0), "unknown result code");
}
