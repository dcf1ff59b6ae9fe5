// Backup streaming against the real server process: a backup peer listed in
// the settings fetches the daily backup file over channel 7 and rebuilds it
// byte for byte (its MD5 from Python's hashlib equal to the server's digest);
// with the old backup in hand it receives the changed blocks only.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/little_endian.h"
#include "net/crypto/scrambler.h"
#include "net/job_types.h"
#include "test_client.h"

namespace {

std::vector<uint8_t> read_all(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string python_md5(const std::string& file) {
  FILE* p = popen(("python3 -c \"import hashlib;print(hashlib.md5(open('" + file +
                   "','rb').read()).hexdigest())\"")
                      .c_str(),
                  "r");
  char line[64] = {};
  if (p) {
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
  }
  return std::string(line, 32);
}

struct fetched {
  std::vector<uint8_t> file;
  std::string digest;
  uint64_t entries = 0, counted = 0;
};

// Rebuilds the file from the events; old supplies the counted runs.
bool fetch(test_client& c, const std::vector<uint8_t>& old, fetched& out) {
  std::vector<uint8_t> ask(520, 0);
  store_u32(ask.data(), REQUEST_TYPE_GET_SERVER_BACKUP);
  if (!old.empty()) {
    ask[5] = 1;
    std::memcpy(ask.data() + 8, old.data(), 512);
  }
  c.send(7, ask);
  for (;;) {
    auto e = c.receive_type(7, EVENT_TYPE_GET_SERVER_BACKUP_DATA, 20000);
    if (e.size() < 45 || load_u32(e.data() + 4) != 0) return false;
    const uint32_t n = load_u32(e.data() + 41);
    if (e.size() != 45 + 520 * size_t(n)) return false;
    for (uint32_t i = 0; i < n; i++) {
      uint8_t* entry = e.data() + 45 + 520 * size_t(i);
      const uint64_t block = out.file.size() / 512;
      scramble_block(block, entry);
      out.file.insert(out.file.end(), entry, entry + 512);
      const uint64_t run = load_u64(entry + 512);
      if ((block + 1 + run) * 512 > old.size() && run) return false;
      out.file.insert(out.file.end(), old.begin() + ptrdiff_t((block + 1) * 512),
                      old.begin() + ptrdiff_t((block + 1 + run) * 512));
      out.entries++;
      out.counted += run;
    }
    if (load_u64(e.data() + 25) * 512 != out.file.size()) return false;
    if (!e[8]) {
      char hex[33];
      for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", e[9 + i]);
      out.digest = hex;
      return true;
    }
  }
}

TEST(BackupProcess, APeerFetchesTheDailyBackupWholeAndThenOnlyItsChanges) {
  server_world w;
  w.write_settings("backup_server_2 = 127.0.0.1\n");
  ASSERT_TRUE(w.start()) << w.trace();
  // The daily backup's files: copies of the server's own database, the new
  // one with a changed header and two changed blocks.
  const std::string fresh_name = "kerova_server_database.db.BACKUP";
  const std::string old_name = "kerova_server_database.db.OLD-BACKUP";
  std::filesystem::copy_file("kerova_server_database.db", old_name);
  std::vector<uint8_t> old = read_all(old_name);
  ASSERT_GE(old.size(), 512u * 40);
  std::vector<uint8_t> fresh = old;
  for (size_t block : {size_t(0), size_t(5), old.size() / 512 - 3})
    fresh[block * 512 + 17] ^= 0x5A;
  std::ofstream(fresh_name, std::ios::binary)
      .write(reinterpret_cast<const char*>(fresh.data()), std::streamsize(fresh.size()));

  {
    test_client peer;
    ASSERT_TRUE(peer.connect(w.port));
    fetched whole;
    ASSERT_TRUE(fetch(peer, {}, whole)) << w.trace();
    EXPECT_TRUE(whole.file == fresh);
    EXPECT_EQ(whole.entries, fresh.size() / 512);
    EXPECT_EQ(whole.digest, python_md5(fresh_name));
    // Meanwhile another peer is told the server is busy.
    test_client other;
    ASSERT_TRUE(other.connect(w.port));
    std::vector<uint8_t> ask(520, 0);
    store_u32(ask.data(), REQUEST_TYPE_GET_SERVER_BACKUP);
    other.send(7, ask);
    auto busy = other.receive_type(7, EVENT_TYPE_GET_SERVER_BACKUP_DATA, 20000);
    ASSERT_EQ(busy.size(), 45u);
    EXPECT_EQ(load_u32(busy.data() + 4), 4u);
  }
  // The stream stays the first peer's until the server sees its connection
  // close (after the linger): a new start serves the second peer, which
  // holds the old backup.
  w.kill_now();
  ASSERT_TRUE(w.start()) << w.trace();
  test_client second;
  ASSERT_TRUE(second.connect(w.port));
  fetched changes;
  ASSERT_TRUE(fetch(second, old, changes)) << w.trace();
  ASSERT_FALSE(changes.digest.empty()) << w.trace();
  EXPECT_TRUE(changes.file == fresh);
  EXPECT_EQ(changes.digest, python_md5(fresh_name));
  EXPECT_LE(changes.entries, 6u);
  EXPECT_EQ(changes.entries + changes.counted, fresh.size() / 512);
}

}  // namespace
