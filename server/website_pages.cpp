// The website page jobs and the page store they share.
#include "server/website_pages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/domain_lists.h"
#include "server/job_port.h"
#include "server/sessions.h"
#include "tables/schema_server.h"
#include "tables/wsbc_table.h"
#include "tables/wsbu_table.h"
#include "web/web.h"

namespace {

constexpr uint32_t STAMP = 88, SIZE = 96;  // in WSBU's data
constexpr uint32_t PIECE = 8192, PIECE_DATA = 16;

// Per session: 1 + the login counter of the session this server asked for
// an update (0: none asked), so a reused slot is not taken for the asked peer.
std::atomic<uint32_t> asked[SESSION_COUNT];

uint32_t session_mark(int32_t session) { return uint32_t(session_login_counters[session]) + 1; }

int wsbu() { return server_tables[server_row::WSBU]; }
int wsbc() { return server_tables[server_row::WSBC]; }

bool read_by_url(const uint8_t* url, uint8_t* row) {
  std::memset(row, 0, wsbu_table::row_size);
  std::memcpy(row, url, WEBSITE_URL_SIZE);
  return db_found(db_retrieve(wsbu(), {row, wsbu_table::row_size}, db_equal, "url"),
                  "website pages : db_retrieve(WSBU url)");
}

void insert_page(const uint8_t* url, int64_t nr, const uint8_t* stamp,
                 std::span<const uint8_t> content) {
  insert_site_file(url, nr, stamp, content);
}

void md5_of(std::span<const uint8_t> a, std::span<const uint8_t> b, std::span<const uint8_t> c,
            std::span<const uint8_t> d, uint8_t digest[16]) {
  md5_context m;
  md5_init(m);
  md5_update(m, a);
  md5_update(m, b);
  md5_update(m, c);
  md5_update(m, d);
  md5_final(m, digest);
}

}  // namespace

int64_t highest_website_nr() { return highest_site_file_nr(); }

void delete_website_page(const uint8_t* row) {
  uint8_t r[wsbu_table::row_size];
  if (!read_by_url(row, r)) return;
  db_expect(db_delete(wsbu(), r, "url"), "delete_website_page() : db_delete(WSBU)");
  const int64_t nr = wsbu_table::nr_of(r);
  std::vector<uint8_t> piece(wsbc_table::row_size);
  for (;;) {
    std::fill(piece.begin(), piece.end(), 0);
    wsbc_table::set_nr(piece.data(), nr);
    if (!db_found(db_retrieve(wsbc(), piece, db_greater_or_equal, "PRIMARY"),
                  "delete_website_page() : db_retrieve(WSBC)") ||
        wsbc_table::nr_of(piece.data()) != nr)
      return;
    db_expect(db_delete(wsbc(), piece, "PRIMARY"), "delete_website_page() : db_delete(WSBC)");
  }
}

int reply_website_page_info(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  if (job.size() != 84) return -1;
  uint8_t reply[24] = {};
  store_u32(reply, EVENT_TYPE_GET_WEBSITE_PAGE_INFO);
  uint8_t r[wsbu_table::row_size];
  if (read_by_url(job.data() + 4, r)) {
    store_i64(reply + 4, wsbu_table::nr_of(r));
    std::memcpy(reply + 12, r + STAMP, 8);
    std::memcpy(reply + 20, r + SIZE, 4);
  }
  server_put_job(channel, uint32_t(session), reply);
  return 0;
}

int store_website_page(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  if (session < 0 || session >= SESSION_COUNT || !session_is_logged_in(session) ||
      !session_records[session].administrator) {
    trace_printf("warning: store_website_page() : session=%d is not a logged-in administrator - "
                 "disconnect\n",
                 session);
    return -1;
  }
  if (job.size() < WEBSITE_PUT_HEAD || job.size() > WEBSITE_PUT_HEAD + WEBSITE_PAGE_MAX) return -1;
  const uint8_t* j = job.data();
  const uint32_t size = load_u32(j + 108);
  if (size > WEBSITE_PAGE_MAX || job.size() != WEBSITE_PUT_HEAD + size_t(size)) return -1;
  uint8_t digest[16];
  md5_of({j + 4, 80}, {j + 84, 8}, job.subspan(WEBSITE_PUT_HEAD), {}, digest);
  if (std::memcmp(digest, j + 92, 16) != 0) {
    trace_printf("warning: store_website_page() : MD5 does not match - disconnect\n");
    return -1;
  }
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "store_website_page()");
    const int64_t nr = highest_website_nr() + 1;
    uint8_t r[wsbu_table::row_size];
    if (read_by_url(j + 4, r)) {
      if (std::memcmp(r + STAMP, j + 84, 8) == 0 && load_u32(r + SIZE) == size) {
        transaction.commit_or_stop("store_website_page()");
        return 0;
      }
      delete_website_page(r);
    }
    insert_page(j + 4, nr, j + 84, job.subspan(WEBSITE_PUT_HEAD));
    transaction.commit_or_stop("store_website_page()");
  }
  uint8_t reply[8] = {};
  store_u32(reply, EVENT_TYPE_PUT_WEBSITE_PAGE);
  server_put_job(channel, uint32_t(session), reply);
  return 0;
}

int reply_website_update(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  if (job.size() != 12) return -1;
  std::vector<uint8_t> reply;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "reply_website_update()");
    uint8_t r[wsbu_table::row_size] = {};
    wsbu_table::set_nr(r, load_i64(job.data() + 4));
    if (!db_found(db_retrieve(wsbu(), r, db_greater, "nr"), "reply_website_update() : db_retrieve(WSBU)")) {
      transaction.commit_or_stop("reply_website_update()");
      return 0;
    }
    const uint32_t size = load_u32(r + SIZE);
    const int64_t nr = wsbu_table::nr_of(r);
    reply.assign(WEBSITE_UPDATE_HEAD + size_t(size), 0);
    store_u32(reply.data(), EVENT_TYPE_GET_WEBSITE_UPDATE);
    std::memcpy(reply.data() + 4, r, WEBSITE_URL_SIZE);
    store_i64(reply.data() + 84, nr);
    std::memcpy(reply.data() + 92, r + STAMP, 8);
    store_u32(reply.data() + 116, size);
    std::vector<uint8_t> piece(wsbc_table::row_size);
    for (uint32_t page = 0; size_t(page) * PIECE < size; page++) {
      std::fill(piece.begin(), piece.end(), 0);
      wsbc_table::set_nr(piece.data(), nr);
      wsbc_table::set_page(piece.data(), page);
      if (!db_found(db_retrieve(wsbc(), piece, db_equal, "PRIMARY"),
                    "reply_website_update() : db_retrieve(WSBC)"))
        fatal_check_failed("reply_website_update() : a piece of a stored page is missing");
      const size_t at = size_t(page) * PIECE;
      const size_t n = std::min<size_t>(PIECE, size - at);
      std::memcpy(reply.data() + WEBSITE_UPDATE_HEAD + at, piece.data() + PIECE_DATA, n);
    }
    transaction.commit_or_stop("reply_website_update()");
  }
  md5_of({reply.data() + 4, 80}, {reply.data() + 84, 8}, {reply.data() + 92, 8},
         std::span<const uint8_t>(reply).subspan(WEBSITE_UPDATE_HEAD), reply.data() + 100);
  server_put_job(channel, uint32_t(session), reply);
  return 0;
}

void request_website_update(int32_t session, uint8_t channel, int64_t nr) {
  if (session < 0 || session >= SESSION_COUNT) return;
  asked[session] = session_mark(session);
  uint8_t job[12] = {};
  store_u32(job, REQUEST_TYPE_GET_WEBSITE_UPDATE);
  store_i64(job + 4, nr);
  server_put_job(channel, uint32_t(session), job);
}

int store_website_update(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  if (session < 0 || session >= SESSION_COUNT || asked[session].load() != session_mark(session)) {
    trace_printf("warning: store_website_update() : session=%d was not asked for pages - "
                 "disconnect\n",
                 session);
    return -1;
  }
  if (job.size() < WEBSITE_UPDATE_HEAD || job.size() > WEBSITE_UPDATE_HEAD + WEBSITE_PAGE_MAX)
    return -1;
  const uint8_t* j = job.data();
  const uint32_t size = load_u32(j + 116);
  if (size > WEBSITE_PAGE_MAX || job.size() != WEBSITE_UPDATE_HEAD + size_t(size)) return -1;
  uint8_t digest[16];
  md5_of({j + 4, 80}, {j + 84, 8}, {j + 92, 8}, job.subspan(WEBSITE_UPDATE_HEAD), digest);
  if (std::memcmp(digest, j + 100, 16) != 0) {
    trace_printf("warning: store_website_update() : MD5 does not match - disconnect\n");
    return -1;
  }
  const int64_t nr = load_i64(j + 84);
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "store_website_update()");
    if (nr < highest_website_nr() + 1) {
      trace_printf("warning: store_website_update() : page %lld is older than ours - disconnect\n",
                   static_cast<long long>(nr));
      return -1;
    }
    uint8_t r[wsbu_table::row_size];
    if (read_by_url(j + 4, r)) delete_website_page(r);
    insert_page(j + 4, nr, j + 92, job.subspan(WEBSITE_UPDATE_HEAD));
    transaction.commit_or_stop("store_website_update()");
  }
  website_update_stored = true;
  // One page per request: ask for the one after it.
  request_website_update(session, channel, nr);
  return 0;
}
