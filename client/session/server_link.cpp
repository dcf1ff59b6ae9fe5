// Link repair, the clean link, the login request and the known links.
#include "client/session/server_link.h"

#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "net/login_jobs.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/schema_client.h"

namespace {

constexpr int err_not_found = -238;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string repair_link_attempt(std::string_view field, int attempt) {
  field = trim_spaces(field.substr(0, link_field_size));
  size_t p = 0;
  if (attempt % 2 == 1)
    while (p < field.size() && is_ascii_letter(field[p])) ++p;
  while (p < field.size() && !is_ascii_letter(field[p]) && !is_ascii_digit(field[p]) &&
         field[p] != '[')
    ++p;
  std::string text;
  for (; p < field.size(); ++p) {
    char c = field[p];
    if (c == '#') {
      text.append(field.substr(p));
      break;
    }
    if (c == ',' || c == ';') c = '.';
    if (c == ' ') {
      if (attempt >= 2) continue;
      c = '.';
    }
    if (c == '.' && !text.empty() && text.back() == '.') continue;
    text.push_back(c);
  }
  return "kerova://" + text;
}

int accept_server_link(std::string_view field, server_link& out) {
  std::memset(out.login_path, 0, sizeof out.login_path);
  for (int i = 0; i < link_repair_attempts; ++i) {
    out.link = repair_link_attempt(field, i);
    // Only the accepted attempt is traced: the first one keeps the scheme
    // word of a whole link and would show it twice.
    if (parse_url(out.link, out.parts) == 0 && url_field_text(out.parts.scheme) == "kerova") {
      trace_printf("%s\n", out.link.c_str());
      if (out.parts.port == 0) out.parts.port = default_server_port;
      std::string_view path = trim_spaces(url_field_text(out.parts.path));
      if (path.size() <= login_path_size) std::memcpy(out.login_path, path.data(), path.size());
      trace_printf("connect to host=%s port=%d file=%s\n",
                   std::string(url_field_text(out.parts.host)).c_str(), int(out.parts.port),
                   std::string(path).c_str());
      return 0;
    }
  }
  trace_printf("error: bad url '%s'\n", out.link.c_str());
  return URL_BAD_SYNTAX;
}

std::string rebuild_server_link(const url_parts& parts, std::string_view address_text) {
  std::string link(url_field_text(parts.scheme));
  link += "://";
  link += address_text;
  if (parts.port != default_server_port) link += ":" + std::to_string(parts.port);
  std::string_view path = url_field_text(parts.path), rest = url_field_text(parts.rest);
  if (!path.empty() || !rest.empty()) {
    link += path.substr(0, 64);
    link += rest.substr(0, 64);
  }
  return link;
}

void build_client_login_job(std::span<const uint8_t, 16> user_signature,
                            std::span<uint8_t, client_login_job_size> out) {
  client_login_request r{REQUEST_TYPE_CLIENT_LOGIN, LOGIN_CLIENT_VERSION, {}};
  std::memcpy(r.user_signature, user_signature.data(), 16);
  build_client_login(r, out);
}

std::u16string format_server_web_url(const url_parts& parts) {
  std::string_view host = url_field_text(parts.host);
  if (host.empty()) return {};
  std::string text = "http://";
  text += host.substr(0, 240);
  if (parts.port != default_server_port) text += ":" + std::to_string(parts.port);
  return std::u16string(text.begin(), text.end());
}

void client_link_checksum(std::string_view link, uint8_t checksum[16]) {
  uint8_t field[link_field_size] = {};
  std::memcpy(field, link.data(), std::min<size_t>(link.size(), link_field_size));
  md5_context md5;
  md5_init(md5);
  md5_update(md5, field);
  md5_final(md5, checksum);
}

std::string_view link_up_to_third_slash(std::string_view link) {
  int slashes = 0;
  for (size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '/' && ++slashes == 3) return link.substr(0, i + 1);
  }
  return link;
}

int remember_server_url(std::string_view link, int64_t time, bool update) {
  using namespace inventory_client_url2_table;
  int table = inventory_tables[inventory_row::CLIENT_URL2];
  std::vector<uint8_t> row(row_size, 0);
  client_link_checksum(link, row.data() + checksum.offset);
  std::memcpy(row.data() + data.offset, link.data(),
              std::min<size_t>(link.size(), link_field_size));
  std::vector<uint8_t> found = row;
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  rc = db_retrieve(table, found, db_equal, "checksum");
  if (rc == 0) {
    if (update) {
      set_dtf(found.data(), time);
      rc = db_update(table, found, "checksum");
    }
  } else if (rc == err_not_found) {
    set_dtf(row.data(), time);
    rc = db_insert(table, row);
  }
  if (rc < 0) return rc;  // the guard rolls back
  return transaction.commit();
}
