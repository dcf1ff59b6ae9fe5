// What the world benchmarks share: a scratch server database and, beside it,
// a SQLite database holding the same OBJECT4 rows under the same keys (the
// peer), in a private folder that is the current directory for the life of
// the fixture; and a sink that counts the jobs the world puts.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "db/db.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world_output.h"

inline void bench_must(int64_t rc) {
  if (rc < 0) std::abort();
}

inline uint64_t jobs_put = 0, bytes_put = 0;
inline void count_put(uint8_t, uint32_t, std::span<const uint8_t> job) {
  jobs_put++;
  bytes_put += job.size();
}
inline void no_hold(int) {}
inline const world_job_sink counting_sink{count_put, no_hold, no_hold};

struct object_rows_peer {
  std::string folder, previous;
  sqlite3* lite = nullptr;

  explicit object_rows_peer(const char* prefix) {
    char here[4096];
    if (getcwd(here, sizeof here)) previous = here;
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    folder = mkdtemp(pattern.data());
    bench_must(chdir(folder.c_str()));
    bench_must(open_server_database(server_database_file_name));
    bench_must(sqlite3_open((folder + "/peer.db").c_str(), &lite));
    exec("PRAGMA journal_mode=MEMORY");
    exec("CREATE TABLE object4 (x INT, y INT, e INT, nr INT, page INT, id INT, data BLOB,"
         " PRIMARY KEY (id, page)) WITHOUT ROWID");
    exec("CREATE UNIQUE INDEX object4_nr ON object4 (x, y, e, nr, page)");
  }
  ~object_rows_peer() {
    set_world_job_sink(nullptr);
    sqlite3_close(lite);
    (void)close_server_database();
    bench_must(chdir(previous.c_str()));
    std::filesystem::remove_all(folder);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(lite, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(lite, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  }
  // put: "INSERT INTO object4 VALUES (?,?,?,?,?,?,?)".
  void insert_lite(sqlite3_stmt* put, const std::vector<uint8_t>& row) {
    sqlite3_bind_int(put, 1, row[0]);
    sqlite3_bind_int(put, 2, row[1]);
    sqlite3_bind_int(put, 3, row[2]);
    sqlite3_bind_int(put, 4, object4_table::nr_of(row.data()));
    sqlite3_bind_int(put, 5, row[5]);
    sqlite3_bind_int64(put, 6, object4_table::id_of(row.data()));
    sqlite3_bind_blob(put, 7, row.data(), int(row.size()), SQLITE_STATIC);
    if (sqlite3_step(put) != SQLITE_DONE) std::abort();
    sqlite3_reset(put);
  }
};
