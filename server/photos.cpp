// Photo containers and the photo requests.
#include "server/photos.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_errors.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/domain_lists.h"
#include "server/job_port.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"

namespace {

constexpr size_t FIRST_PAGE_CONTENT = container2_table::content.size;
constexpr size_t FURTHER_PAGE_CONTENT =
    container2_table::row_size - container2_table::further_page_content;

std::vector<uint8_t> page_key(const uint8_t signature[16], uint16_t page) {
  std::vector<uint8_t> row(container2_table::row_size, 0);
  container2_table::set_typ(row.data(), PHOTO_CONTAINER_TYPE);
  std::memcpy(row.data() + container2_table::sign, signature, 16);
  container2_table::set_lod(row.data(), 0);
  container2_table::set_page(row.data(), page);
  return row;
}

void queue_for_deletion(const uint8_t signature[16], int64_t stamp, const char* what) {
  uint8_t row[async_delete3_table::row_size] = {};
  async_delete3_table::set_typ(row, PHOTO_CONTAINER_TYPE);
  std::memcpy(row + async_delete3_table::sign, signature, 16);
  async_delete3_table::set_dts(row, stamp);
  db_expect(db_insert(server_tables[server_row::ASYNC_DELETE3], row), what, db_err_duplicate);
}

bool signature_matches(const uint8_t signature[16], std::span<const uint8_t> bytes) {
  uint8_t digest[16];
  sha256_of_buffer(bytes, digest);
  return std::memcmp(digest, signature, 16) == 0;
}

// Stores the photo of a job (header bytes, then the photo) after its checks:
// -1 for a wrong length, 0 otherwise (a photo whose bytes are not those of
// its signature is refused with a trace line and not stored).
int store_photo_job(std::span<const uint8_t> job, size_t header, int32_t s, uint8_t channel,
                    const char* name) {
  if (job.size() < header || job.size() > header + PHOTO_MAX_BYTES) return -1;
  const uint8_t* signature = job.data() + header - 16;
  std::span<const uint8_t> bytes = job.subspan(header);
  if (!signature_matches(signature, bytes)) {
    trace_printf(
        "channel=%u  session=%d : warning: %s : photo bytes do not match their signature - "
        "refused\n",
        unsigned(channel), s, name);
    return 0;
  }
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "store_photo_job()");
  (void)store_photo_container(signature, bytes);
  transaction.commit_or_stop("store_photo_job()");
  return 0;
}

}  // namespace

bool photo_container_stored(const uint8_t signature[16]) {
  std::vector<uint8_t> row = page_key(signature, 0);
  return db_found(db_retrieve(server_tables[server_row::CONTAINER2], row, db_equal, "PRIMARY"),
                  "photo_container_stored() : db_retrieve()");
}

bool store_photo_container(const uint8_t signature[16], std::span<const uint8_t> bytes) {
  int table = server_tables[server_row::CONTAINER2];
  const int64_t now = get_unique_time_stamp();
  std::vector<uint8_t> row = page_key(signature, 0);
  container2_table::set_last_use(row.data(), now);
  container2_table::set_length(row.data(), uint32_t(bytes.size()));
  size_t first = std::min(bytes.size(), FIRST_PAGE_CONTENT);
  std::memcpy(row.data() + container2_table::content, bytes.data(), first);
  int rc = db_expect(db_insert(table, row), "store_container() : db_insert()", db_err_duplicate);
  if (rc == db_err_duplicate) {
    row = page_key(signature, 0);
    db_expect(db_retrieve(table, row, db_equal, "PRIMARY"), "store_container() : db_retrieve()");
    container2_table::set_last_use(row.data(), now);
    db_expect(db_update(table, row, "PRIMARY"), "store_container() : db_update()");
    return false;
  }
  size_t done = first;
  for (uint16_t page = 1; done < bytes.size(); page++) {
    row = page_key(signature, page);
    size_t n = std::min(bytes.size() - done, FURTHER_PAGE_CONTENT);
    std::memcpy(row.data() + container2_table::further_page_content, bytes.data() + done, n);
    db_expect(db_insert(table, row), "store_container() : db_insert()");
    done += n;
  }
  queue_for_deletion(signature, now, "store_container() : db_insert()");
  return true;
}

std::vector<uint8_t> retrieve_photo_container(const uint8_t signature[16]) {
  int table = server_tables[server_row::CONTAINER2];
  std::vector<uint8_t> row = page_key(signature, 0);
  db_expect(db_retrieve(table, row, db_equal, "PRIMARY"), "retrieve_container() : db_retrieve(1)");
  const size_t length = container2_table::length_of(row.data());
  std::vector<uint8_t> out(length);
  size_t done = std::min(length, FIRST_PAGE_CONTENT);
  std::memcpy(out.data(), row.data() + container2_table::content, done);
  for (uint16_t page = 1; done < length; page++) {
    row = page_key(signature, page);
    db_expect(db_retrieve(table, row, db_equal, "PRIMARY"),
              "retrieve_container() : db_retrieve(3)");
    size_t n = std::min(length - done, FURTHER_PAGE_CONTENT);
    std::memcpy(out.data() + done, row.data() + container2_table::further_page_content, n);
    done += n;
  }
  return out;
}

void update_photo_references(const uint8_t signature[16], bool add) {
  static const uint8_t zero[16] = {};
  if (std::memcmp(signature, zero, 16) == 0) return;
  int table = server_tables[server_row::CONTAINER2];
  std::vector<uint8_t> row = page_key(signature, 0);
  db_expect(db_retrieve(table, row, db_equal, "PRIMARY"),
            "update_server_container_references() : db_retrieve()");
  uint32_t count = container2_table::reference_count_of(row.data());
  if (add) {
    count++;
  } else {
    if (count == 0) {
      trace_printf("error: update_server_container_references() : reference count underflow\n");
      fatal_check_failed("update_server_container_references() : reference count underflow");
    }
    count--;
    container2_table::set_last_use(row.data(), get_unique_time_stamp());
  }
  container2_table::set_reference_count(row.data(), count);
  db_expect(db_update(table, row, "PRIMARY"), "update_server_container_references() : db_update()");
  if (count == 0)
    queue_for_deletion(signature, container2_table::last_use_of(row.data()),
                       "update_server_container_references() : db_insert()");
}

int treat_request_put_photo2(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  return store_photo_job(job, PHOTO_PUT_HEADER, s, channel, "REQUEST_TYPE_PUT_PHOTO2");
}

int treat_request_put_photo4(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  return store_photo_job(job, PHOTO_PUT_HEADER, s, channel, "REQUEST_TYPE_PUT_PHOTO4");
}

int treat_request_sendme_photo(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  return store_photo_job(job, PHOTO_PUT_HEADER, s, channel, "REQUEST_TYPE_SENDME_PHOTO");
}

// The answer of another server that this one asked for a photo: that peer
// is no logged-in session, so only the signature check guards it.
int treat_reply_get_photo(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  return store_photo_job(job, PHOTO_REPLY_HEADER, s, channel, "REPLY_TYPE_GET_PHOTO");
}

// Logged-in clients, and the servers whose domain lists name the picture:
// their exchange connection asked for the list first and never logs in.
int treat_request_get_photo(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s) && !is_domain_list_peer(s)) return -1;
  if (job.size() != 24) return -1;
  const uint8_t* signature = job.data() + 8;
  std::vector<uint8_t> reply;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_get_photo()");
    if (photo_container_stored(signature)) {
      std::vector<uint8_t> bytes = retrieve_photo_container(signature);
      if (bytes.size() > PHOTO_MAX_BYTES) bytes.resize(PHOTO_MAX_BYTES);
      reply.resize(PHOTO_REPLY_HEADER + bytes.size());
      store_u32(reply.data(), REPLY_TYPE_GET_PHOTO);
      std::memcpy(reply.data() + 4, job.data() + 4, 4);
      std::memcpy(reply.data() + 8, signature, 16);
      std::memcpy(reply.data() + PHOTO_REPLY_HEADER, bytes.data(), bytes.size());
    }
    transaction.commit_or_stop("treat_request_get_photo()");
  }
  if (!reply.empty()) server_put_job(channel, uint32_t(s), reply);
  return 0;
}
