// The client's side of the login exchange.
#include "client/session/login_exchange.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/client_states.h"
#include "client/app/connect_window.h"
#include "client/session/key_pair.h"
#include "client/cache/area_interest.h"
#include "client/session/login_follow_ups.h"
#include "client/ui/basic_info_cache.h"
#include "client/app/main_event.h"
#include "client/session/machine_identifier.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/app/window_title.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/process_role.h"
#include "core/self_update.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "net/login_crypto.h"
#include "net/login_jobs.h"
#include "net/crypto/signed_exe.h"
#include "platform/program_path.h"
#include "net/transport.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/program_path.h"
#include "tables/cache_server_table.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/inventory_pl_info_table.h"
#include "tables/schema_client.h"

namespace {

constexpr int err_not_found = -238;
constexpr uint32_t executable_piece_size = 1048576;
constexpr uint32_t largest_download = 2147483644u;
constexpr int token_draws = 8;

checked_mutex upgrade_lock;
upgrade_progress upgrade KEROVA_GUARDED_BY(upgrade_lock){};
std::vector<uint8_t> download_buffer KEROVA_GUARDED_BY(upgrade_lock);
std::string own_executable_override KEROVA_GUARDED_BY(upgrade_lock);
int (*downloaded_program_installer)(std::span<const uint8_t> program) = nullptr;

void open_upgrade_window() KEROVA_REQUIRES(upgrade_lock) {
  upgrade.window_open = true;
  upgrade.last_percent = 0;
}

void close_upgrade_window() {
  checked_lock g(upgrade_lock);
  upgrade.window_open = false;
  upgrade.download_size = 0;
  upgrade.download_received = 0;
  download_buffer.clear();
  download_buffer.shrink_to_fit();
}

std::string current_link() { return connect_link_field.substr(0, 300); }

// The SERVER row of the server: a known token names it, else a new row.
// 0, or the database code (the login is abandoned).
int recognise_server(const uint8_t tokens[48]) {
  using namespace cache_server_table;
  int table = cache_tables[cache_server_table::row_number];
  uint8_t row[row_size] = {};
  // A fresh token is expected to be unknown; one that is not is drawn again.
  int rc = 0;
  for (int draw = 0; draw < token_draws; ++draw) {
    random_bytes(server_connection.new_token, 16);
    std::memcpy(row + token.offset, server_connection.new_token, 16);
    rc = db_retrieve(table, row, db_equal, "token");
    if (rc == err_not_found) break;
    if (rc < 0) return rc;
  }
  if (rc != err_not_found) return -1;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* t = tokens + 16 * i;
    if (std::all_of(t, t + 16, [](uint8_t b) { return b == 0; })) continue;
    std::memcpy(row + token.offset, t, 16);
    rc = db_retrieve(table, row, db_equal, "token");
    if (rc == err_not_found) continue;
    if (rc < 0) return rc;
    server_connection.local_server_id = server_id_of(row);
    std::memcpy(row + token.offset, server_connection.new_token, 16);
    rc = db_update(table, row, "server_id");
    if (rc < 0) return rc;
    server_connection.token_number = uint8_t(i);
    return 0;
  }
  server_connection.token_number = 255;
  set_server_id(row, 0xFFFFFFFFu);
  rc = db_retrieve(table, row, db_less_or_equal, "server_id");
  uint32_t id = 1;
  if (rc == 0) {
    id = server_id_of(row) + 1;
  } else if (rc != err_not_found) {
    return rc;
  }
  server_connection.local_server_id = id;
  set_server_id(row, id);
  std::memcpy(row + token.offset, server_connection.new_token, 16);
  return db_insert(table, row);
}

// The user's account name, cut to 16 bytes (empty when unknown).
void account_name(uint8_t out[16]) {
  passwd pw{}, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found) return;
  std::memcpy(out, pw.pw_name, std::min<size_t>(std::strlen(pw.pw_name), 16));
}

// CLIENT_URL2's server details from PROCEED, for the link's record.
int store_server_details(std::string_view link, job_bytes job) {
  using namespace inventory_client_url2_table;
  int table = inventory_tables[inventory_client_url2_table::row_number];
  std::vector<uint8_t> row(row_size, 0);
  client_link_checksum(link, row.data() + checksum.offset);
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  rc = db_retrieve(table, row, db_equal, "checksum");
  if (rc == err_not_found) return 0;
  if (rc < 0) return rc;
  std::memcpy(row.data() + 324, job.data() + proceed_at::server_name, 64);
  std::memcpy(row.data() + 388, job.data() + proceed_at::server_text, 256);
  std::memcpy(row.data() + 644, job.data() + proceed_at::server_picture, 16);
  row[660] = job[proceed_at::detail_a];
  row[661] = job[proceed_at::detail_b];
  std::memcpy(row.data() + 662, job.data() + proceed_at::detail_c, 2);
  rc = db_update(table, row, "checksum");
  if (rc < 0) return rc;
  return transaction.commit();
}

int write_pl_info(job_bytes job) {
  using namespace inventory_pl_info_table;
  int table = inventory_tables[inventory_pl_info_table::row_number];
  uint8_t row[row_size] = {};
  std::memcpy(row + pid.offset, job.data() + proceed_at::pid, 8);
  std::memcpy(row + data.offset, job.data() + proceed_at::pl_info_data, 64);
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  uint8_t found[row_size];
  std::memcpy(found, row, row_size);
  rc = db_retrieve(table, found, db_equal, "PRIMARY");
  if (rc == 0) {
    rc = db_update(table, row, "PRIMARY");
  } else if (rc == err_not_found) {
    rc = db_insert(table, row);
  }
  if (rc < 0) return rc;
  return transaction.commit();
}

int start_server_upgrade(int32_t session) {
  if (client_state != STATE_CONNECTING) return -1;
  (void)remember_server_url(current_link(), clock_read_stamp(), true);
  client_state = STATE_UPGRADING;
  {
    checked_lock g(upgrade_lock);
    open_upgrade_window();
    upgrade.upload_sent = 0;
  }
  return send_executable_chunk(session) < 0 ? -1 : 0;
}

}  // namespace

upgrade_progress get_upgrade_progress() {
  checked_lock g(upgrade_lock);
  return upgrade;
}

void set_own_executable_for_tests(const char* path) {
  checked_lock g(upgrade_lock);
  own_executable_override = path ? path : "";
}

void set_downloaded_program_installer_for_tests(int (*install)(std::span<const uint8_t>)) {
  downloaded_program_installer = install;
}

int8_t time_zone_hours(int32_t offset_minutes_east) { return int8_t(offset_minutes_east / 60); }

void build_login_response(std::span<uint8_t, LOGIN_RESPONSE_SIZE> out) {
  namespace r = response_at;
  std::fill(out.begin(), out.end(), 0);
  uint8_t* j = out.data();
  store_u32(j, REQUEST_TYPE_RESPONSE);
  std::array<uint8_t, user_profile_size> profile{};
  if (read_user_profile(profile) != 0) profile.fill(0);
  std::memcpy(j + r::wanted_name, profile.data() + 12, user_identity_size);
  std::memcpy(j + r::link_path, server_connection.login_path, login_path_size);
  std::memcpy(j + r::new_token, server_connection.new_token, 16);
  j[r::token_number] = server_connection.token_number;
  int64_t now = clock_read_stamp();
  j[r::record_byte_126] = uint8_t(time_zone_hours(clock_local_offset_minutes(now)));
  ::machine_identifier id{};
  uint8_t guest = 0;
  if (get_machine_identifier(id, guest) != 0) id.fill(0);
  j[r::sandbox] = guest;
  j[r::over_21] = profile[641];
  store_u32(j + r::experience, load_u32(profile.data() + 63));
  std::string_view host = url_field_text(server_connection.parts.host);
  std::memcpy(j + r::address_text, host.data(), std::min<size_t>(host.size(), 255));
  store_u16(j + r::address_port, uint16_t(server_connection.parts.port));
  std::memcpy(j + r::server_address, server_connection.peer.ip, 16);
  store_u16(j + r::server_address + 16, server_connection.peer.port);
  std::memcpy(j + r::machine_identifier, id.data(), 16);
  uint32_t voice = std::min<uint32_t>(setting_u32(client_setting::voice_volume), 300);
  store_u32(j + r::voice_setting, setting_u32(client_setting::master_volume) * voice / 100);
  std::memcpy(j + r::privileged_tokens, client_start_state.admin_digests, 128);
  std::string computer = host_computer_name();
  std::memcpy(j + r::computer_name, computer.data(), std::min<size_t>(computer.size(), 16));
  account_name(j + r::account);
  choose_preferred_servers(std::span<uint8_t, 32>(j + r::home_servers, 32));
  j[r::client_kind] = process_role == PROCESS_ROLE_CHAT_CLIENT ? 2 : 1;
  store_u16(j + r::minor_version, uint16_t(client_version_minor));
}

namespace {

// A complete download: verified, written beside the program under its
// new-version name and started; this client then ends so that the new
// version can take its place.
int install_downloaded_program(std::span<const uint8_t> program) {
  trace_printf("info: new client version received (%zu bytes)\n", program.size());
  if (!executable_authentication_successful(program, EXECUTABLE_SIGNATURE_MARKER)) {
    trace_printf("error: executable_authentication_successful() failed - the new version is "
                 "not installed\n");
    return -1;
  }
  if (downloaded_program_installer) return downloaded_program_installer(program);
  const std::string name = new_version_name(get_program_path());
  write_file_with_retry(name, program);
  if (::chmod(name.c_str(), 0755) != 0) {
    show_start_error(errno, name);
    request_close();
    return -1;
  }
  int r = start_process(name, "");
  if (r != 0) {
    show_start_error(-r, name);
    request_close();
    return -1;
  }
  trace_printf("info: starting process %s\n", name.c_str());
  request_close();
  return 0;
}

}  // namespace

int treat_reply_client_upgrade_needed(uint8_t, int32_t session, job_bytes job) {
  if (!is_server_session(session) || client_state != STATE_CONNECTING) return -1;
  (void)remember_server_url(current_link(), clock_read_stamp(), true);
  client_state = STATE_UPGRADING;
  uint32_t size = load_u32(job.data() + 4);
  if (size >= largest_download) return -1;
  {
    checked_lock g(upgrade_lock);
    // The buffer grows with the pieces: a server's announced size alone
    // makes the client hold nothing.
    download_buffer.assign(4, 0);
    store_u32(download_buffer.data(), size);
    upgrade.download_size = size;
    upgrade.download_received = 0;
    open_upgrade_window();
  }
  uint8_t request[8] = {};
  store_u32(request, REQUEST_TYPE_GET_CLIENT_EXECUTABLE2);
  put_job(7, uint32_t(session), request);
  trace_printf("info: client upgrade of %u bytes requested\n", size);
  return 0;
}

int treat_reply_legacy_server_upgrade_needed(uint8_t, int32_t session, job_bytes) {
  if (!is_server_session(session)) return -1;
  set_channel7_plain(uint32_t(session));
  return start_server_upgrade(session);
}

int treat_reply_server_upgrade_needed(uint8_t, int32_t session, job_bytes) {
  if (!is_server_session(session)) return -1;
  return start_server_upgrade(session);
}

int send_executable_chunk(int32_t session) {
  std::string path = "/proc/self/exe";
  {
    checked_lock g(upgrade_lock);
    if (!own_executable_override.empty()) path = own_executable_override;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return -1;
  checked_lock g(upgrade_lock);
  uint32_t total = uint32_t(std::min<size_t>(file.size(), largest_download));
  upgrade.upload_size = total;
  if (upgrade.upload_sent >= total) return -1;
  uint32_t n = std::min(executable_piece_size, total - upgrade.upload_sent);
  std::vector<uint8_t> piece(16 + size_t(n));
  store_u32(piece.data(), REQUEST_TYPE_PUT_CLIENT_EXECUTABLE);
  store_u32(piece.data() + 4, upgrade.upload_sent);
  store_u32(piece.data() + 8, total);
  store_u32(piece.data() + 12, n);
  std::memcpy(piece.data() + 16, file.data() + upgrade.upload_sent, n);
  put_job(7, uint32_t(session), piece);
  upgrade.upload_sent += n;
  upgrade.last_percent = uint32_t(uint64_t(100) * upgrade.upload_sent / total);
  return 0;
}

int treat_reply_put_client_executable(uint8_t, int32_t session, job_bytes job) {
  if (!is_server_session(session)) return -1;
  uint32_t offset = load_u32(job.data() + 4);
  {
    checked_lock g(upgrade_lock);
    if (offset != upgrade.upload_sent) return -1;
  }
  return send_executable_chunk(session);
}

int treat_reply_get_client_executable2(uint8_t, int32_t session, job_bytes job) {
  if (!is_server_session(session)) return -1;
  // u32 type, u32 length n of the piece, then the piece (zero after n).
  const uint32_t n = load_u32(job.data() + 4);
  std::vector<uint8_t> program;
  {
    checked_lock g(upgrade_lock);
    if (upgrade.download_size == 0) return -1;
    if (n > executable_piece_size ||
        uint64_t(upgrade.download_received) + n > upgrade.download_size) {
      trace_printf("error: client download : piece of %u bytes does not fit - abort\n", n);
      return -1;
    }
    const uint32_t offset = upgrade.download_received;
    download_buffer.resize(4 + size_t(offset) + n);
    std::memcpy(download_buffer.data() + 4 + offset, job.data() + 8, n);
    upgrade.download_received += n;
    upgrade.last_percent =
        uint32_t(uint64_t(100) * upgrade.download_received / upgrade.download_size);
    if (upgrade.download_received < upgrade.download_size) {
      if (n == 0) return -1;  // a server that sends nothing more
      uint8_t request[8] = {};
      store_u32(request, REQUEST_TYPE_GET_CLIENT_EXECUTABLE2);
      store_u32(request + 4, upgrade.download_received);
      put_job(7, uint32_t(session), request);
      return 0;
    }
    program.assign(download_buffer.begin() + 4, download_buffer.end());
  }
  return install_downloaded_program(program);
}

int treat_reply_public_key_needed(uint8_t channel, int32_t session, job_bytes) {
  if (!is_server_session(session)) return -1;
  std::array<uint8_t, key_record_data_size> keys{};
  if (read_key_record(keys) != 0) keys.fill(0);
  std::array<uint8_t, user_profile_size> profile{};
  if (read_user_profile(profile) != 0) profile.fill(0);
  public_key_request r{};
  std::memcpy(r.public_key, keys.data(), key_record_public_size);
  std::fill(keys.begin(), keys.end(), 0);
  r.extra = load_u32(profile.data() + 2);
  r.appearance_kind = profile[60];
  std::array<uint8_t, PUBLIC_KEY_REQUEST_SIZE> job{};
  build_public_key_request(r, job);
  put_job(channel, uint32_t(session), job);
  return 0;
}

int treat_reply_challenge(uint8_t channel, int32_t session, job_bytes job) {
  if (!is_server_session(session)) return -1;
  login_challenge c;
  if (parse_login_challenge(job, c) != 0) return -1;
  // The server's time is the peer's word: the difference wraps instead of
  // overflowing.
  server_connection.clock_offset = int64_t(c.server_time - uint64_t(clock_read_stamp()));
  std::array<uint8_t, key_record_data_size> keys{};
  std::array<uint8_t, LOGIN_SECRET_SIZE> secret{};
  int rc = read_key_record(keys);
  if (rc == 0)
    rc = recover_login_secret(std::span<const uint8_t>(keys.data(), key_record_signature_at),
                              std::span<const uint8_t, LOGIN_CHALLENGE_SIZE>(c.sealed_secret),
                              secret);
  std::fill(keys.begin(), keys.end(), 0);
  if (rc != 0) {
    trace_printf("error: login secret not recovered : %d\n", rc);
    return -1;
  }
  set_session_keys(uint32_t(session), secret);
  std::fill(secret.begin(), secret.end(), 0);
  server_connection.own_avatar_id = c.counter;
  rc = recognise_server(c.tokens);
  if (rc < 0) {
    trace_printf("error: SERVER row not stored : %d - login abandoned\n", rc);
    return -1;
  }
  std::array<uint8_t, LOGIN_RESPONSE_SIZE> response{};
  build_login_response(response);
  put_job(channel, uint32_t(session), response);
  return 0;
}

int treat_reply_proceed(uint8_t, int32_t session, job_bytes job) {
  if (!is_server_session(session) || job.size() != PROCEED_SIZE) return -1;
  // The link, whole, or without its path when the client came by itself.
  std::string link = current_link();
  int rc;
  if (server_connection.started_automatically) {
    rc = remember_server_url(link_up_to_third_slash(link), clock_read_stamp(), true);
  } else {
    rc = remember_server_url(link, clock_read_stamp(), true);
    if (rc == 0 && job[proceed_at::details_present] != 0) rc = store_server_details(link, job);
  }
  if (rc < 0) {
    trace_printf("error: server link not stored : %d - login abandoned\n", rc);
    return -1;
  }
  int16_t heading = int16_t(load_u16(job.data() + proceed_at::start_heading));
  set_my_world_position(position_from_server(
      std::span<const uint8_t, packed_position_size>(job.data() + proceed_at::start_position,
                                                     packed_position_size),
      heading));
  server_connection.avatar_state = load_u16(job.data() + proceed_at::avatar_state);
  std::memcpy(server_connection.basic_user_info, job.data() + proceed_at::basic_info, 104);
  std::memcpy(server_connection.privileges, job.data() + proceed_at::privileges, 8);
  own_session_invisible = job[proceed_at::privileges + proceed_at::invisible_flag] != 0;
  server_connection.domain_flag = job[proceed_at::privileges + 4] | job[proceed_at::domain_flag];
  hearing_distance_mm = job[proceed_at::privileges] ? 2147483647 : default_hearing_distance_mm;
  std::memcpy(server_connection.photo_signature, job.data() + proceed_at::photo, 16);
  std::memcpy(server_connection.pid, job.data() + proceed_at::pid, 8);
  std::memcpy(server_connection.server_name, job.data() + proceed_at::server_name, 64);
  server_connection.current_domain = load_u32(job.data() + proceed_at::domain);
  if (process_role == PROCESS_ROLE_CHAT_CLIENT)
    std::memcpy(server_connection.wallpaper, job.data() + proceed_at::wallpaper, 16);
  rc = write_pl_info(job);
  if (rc < 0) {
    trace_printf("error: PL_INFO not stored : %d - login abandoned\n", rc);
    return -1;
  }
  std::array<uint8_t, user_profile_size> profile{};
  if (read_user_profile(profile) != 0) profile.fill(0);
  server_connection.adult_flag = profile[641];
  if (std::memcmp(job.data() + proceed_at::profile_stamp, profile.data() + 548, 2) != 0 ||
      std::memcmp(job.data() + proceed_at::profile_key, profile.data() + 625, 16) != 0 ||
      std::memcmp(job.data() + proceed_at::photo, profile.data() + 598, 16) != 0)
    send_profile_to_server(session, profile);
  store_my_basic_info(server_connection.own_avatar_id, profile[60], server_connection.user_signature,
                      server_connection.basic_user_info);
  run_login_follow_ups(session);
  request_area_loading_reset(process_role == PROCESS_ROLE_CHAT_CLIENT);
  client_state = IN_WORLD;
  trace_printf("info: state IN_WORLD\n");
  return 0;
}

void treat_login_connection_closed(uint8_t, int32_t) {
  uint32_t state = client_state;
  if (state == STATE_UPGRADING) close_upgrade_window();
  if (state >= STATE_CONNECTING && state <= 13) {
    post_connect_window_failed();
  } else {
    client_state = STATE_CONNECTION_LOST;
  }
}
