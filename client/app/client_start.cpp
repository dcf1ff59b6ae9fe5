// client_main's start: every step before the main window, in order.
#include "client/app/client_start.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "client/app/client_settings.h"
#include "client/app/user_port.h"
#include "client/ui/ui_texts.h"
#include "core/checksums.h"
#include "core/crash.h"
#include "core/fatal.h"
#include "core/float_convert.h"
#include "core/os_services.h"
#include "core/self_update.h"
#include "core/settings.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/url.h"
#include "db/block_hook.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/frames.h"
#include "platform/files.h"
#include "tables/client_db.h"
#include "tables/inventory_inventory13_table.h"
#include "tables/schema_client.h"

client_start_values client_start_state{};
std::atomic<uint8_t> client_start_flag{0};
uint8_t client_process_flag = 0;

namespace {

constexpr int err_not_found = -238;
constexpr int err_sharing = -32;
constexpr int err_lock = -33;

bool first_is(const std::string& value, char upper) {
  return !value.empty() && (value[0] == upper || value[0] == char(upper + 32));
}

int inventory_in_use(int rc) { return rc == err_sharing || rc == err_lock; }

uint32_t today_day_number() {
  date_time_record now;
  get_local_date_time(now);
  return uint32_t(date_to_day_number(now.day, now.month, now.year));
}

// Fatal database result of the start: traced, then the caller ends.
int start_failure(const char* step, int rc) {
  trace_printf("error: client start %s : %d\n", step, rc);
  return rc;
}

}  // namespace

void show_cache_blocked_message() {
  current_user_port().message_box("Kerova", text_in_language(TEXT_CACHE_BLOCKED));
}
void show_defragment_message() {
  current_user_port().message_box("Kerova", text_in_language(TEXT_DEFRAGMENTING));
}
void show_low_disk_message() {
  current_user_port().message_box("Problem", text_in_language(TEXT_LOW_DISK));
}

void read_trace_switch() {
  std::string value;
  (void)read_setting(settings_keys::client_trace, value);
  if (!first_is(value, 'Y')) return;
  trace_open(client_trace_file_name, client_trace_size_limit, true, true, true);
  trace_printf("%s\n", std::string(83, '=').c_str());
  trace_printf("kerova client version %u.%u 64bits\n", client_version_major, client_version_minor);
}

void read_search_all_switch() {
  std::string value;
  (void)read_setting(settings_keys::client_search_all, value);
  if (first_is(value, 'N')) client_start_state.search_all = 1;
}

int install_frame_key_setting() {
  std::string k;
  (void)read_setting(client_frame_key, k);
  if (k.empty()) return 0;
  uint8_t key[FRAME_KEY_SIZE];
  // A value that fills the whole buffer was cut: malformed.
  if (k.size() >= client_frame_key.buffer_size || parse_frame_key(k.c_str(), key) != 0) {
    trace_printf("error: frame_key in kerova.ini is malformed\n");
    current_user_port().message_box("Settings Error", "frame_key in kerova.ini is malformed");
    return -1;
  }
  set_frame_key(key);
  return 0;
}

void read_link_arguments(int argument_count, const std::string_view* arguments) {
  if (argument_count >= 2) {
    url_parts parts;
    if (parse_url(arguments[1], parts) == 0) {
      std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
      std::string_view link = arguments[1].substr(0, sizeof client_start_state.pending_link - 1);
      std::memcpy(client_start_state.pending_link, link.data(), link.size());
      client_start_state.connect_at_once = 1;
    }
  }
  if (argument_count >= 3 && arguments[2] == "np") client_start_state.keep_placement = 1;
}

void read_admin_digests() {
  std::memset(client_start_state.admin_digests, 0, sizeof client_start_state.admin_digests);
  for (int i = 0; i < admin_digest_count; ++i) {
    char value[64];
    size_t length = 0;
    int rc = ini_read_nth_value(client_ini_file_name, "admin", i, value, &length);
    if ((rc != 0 && rc != SETTINGS_VALUE_CUT) || length < 32) break;
    md5_context md5;
    md5_init(md5);
    md5_update(md5, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value), length));
    md5_final(md5, client_start_state.admin_digests[i]);
  }
}

void compute_camera_rollback() {
  int32_t value = int32_t(setting_u32(client_setting::camera_rollback));
  if (value < 64) value = 64;
  if (value > 1024) value = 1024;
  client_start_state.rollback_distance = float(value) * 1000.0f;
  double c = std::pow(double(value) / 64.0, 1.0 / 3.0);
  client_start_state.rollback_factor_a = float(8846.154 / c);
  client_start_state.rollback_factor_b = float(10173.077 / c);
}

int mark_inventory_restored() {
  uint8_t record[16];
  int rc = read_parameters_record(parameters_record::BACKUP_REMINDER, record);
  if (rc < 0 && rc != err_not_found) return rc;
  uint8_t last[inventory_inventory13_table::row_size] = {};
  rc = db_retrieve(inventory_tables[inventory_row::INVENTORY13], last, db_last, "key");
  uint64_t key = rc == 0 ? inventory_inventory13_table::key_of(last) : 0;
  if (rc < 0 && rc != err_not_found) return rc;
  store_u32(record, today_day_number() + 14);
  store_u32(record + 4, 0);
  store_u64(record + 8, key);
  db_transaction transaction;
  if ((rc = transaction.begin(inventory_database)) < 0) return rc;
  rc = write_parameters_record(parameters_record::BACKUP_REMINDER, record);
  if (rc < 0) return rc;  // the guard rolls back
  return transaction.commit();
}

int delete_old_cache() {
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  uint8_t marker[4];
  rc = read_parameters_record(parameters_record::OLD_CACHE_DELETED, marker);
  if (rc == err_not_found) {
    rc = write_parameters_record(parameters_record::OLD_CACHE_DELETED, {});
    if (rc == 0) {
      for (;;) {
        int deleted = file_delete(cache_database_file_name);
        trace_printf("info: delete cache rc=%d\n", deleted);
        if (deleted == 0 || deleted == -2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
      }
    }
  }
  if (rc < 0) return rc;  // the guard rolls back
  return transaction.commit();
}

uint64_t get_cache_folder_free_space(std::string_view path) {
  std::string p(path.substr(0, 260));
  for (;;) {
    struct stat st;
    if (p.empty() || (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) break;
    p.pop_back();
    while (!p.empty() && p.back() != '/' && p.back() != '\\') p.pop_back();
  }
  if (p.empty()) p = "/";
  uint64_t free_bytes = 0;
  if (file_free_disk_space(p, free_bytes) != 0) return 0;
  return free_bytes;
}

int run_client_start(int argument_count, const std::string_view* arguments,
                     const client_start_options& options) {
  if (options.process_wide) {
    install_crash_handler(true, true);
    choose_interface_language();
    (void)set_current_directory_to_exe_folder();
    register_link_scheme();
  } else {
    choose_interface_language();
  }
  client_process_flag = 1;
  if (options.process_wide) {
    float_conversion_self_test();
    install_block_scrambler();
    (void)program_self_update();
  }
  read_trace_switch();
  read_search_all_switch();
  // Before the databases open: a client that cannot talk to its servers
  // has no business touching them.
  if (install_frame_key_setting() != 0) return CLIENT_START_BAD_SETTINGS;
  read_link_arguments(argument_count, arguments);

  // The restored inventory first, so that the settings come from the file
  // that this run keeps.
  int rc = apply_inventory_restore();
  bool restored = rc == 1;
  if (rc < 0) trace_printf("warning: restored inventory not installed : %d\n", rc);
  rc = open_inventory_database(inventory_database_file_name);
  if (inventory_in_use(rc)) {
    show_cache_blocked_message();
    return CLIENT_START_BLOCKED;
  }
  if (rc != 0) return start_failure("open inventory", rc);
  if (restored && (rc = mark_inventory_restored()) != 0) return start_failure("restore mark", rc);
  if ((rc = load_client_settings()) != 0) return start_failure("settings", rc);

  uint32_t scale = setting_u32(client_setting::ui_scale);
  if (scale < 1 || scale > 4) set_setting_u32(client_setting::ui_scale, 1);
  if (setting_byte(client_setting::initialised) == 0) {
    set_setting_byte(client_setting::initialised, 1);
    apply_default_settings();
    if ((rc = save_client_settings()) != 0) return start_failure("settings", rc);
  }
  std::array<char, 32> computer{};
  get_computer_name(computer);
  if (std::strncmp(computer.data(),
                   reinterpret_cast<const char*>(&client_settings[client_setting::computer_name]),
                   32) != 0) {
    std::memcpy(&client_settings[client_setting::computer_name], computer.data(), 32);
    apply_default_settings();
    if ((rc = save_client_settings()) != 0) return start_failure("settings", rc);
  }
  if (get_profile_int() == 0) {
    set_setting_u32(client_setting::max_view_distance, 256);
    set_setting_u32(client_setting::max_texture_level, 9);
    set_setting_byte(client_setting::first_edit_pending, 1);
    if ((rc = save_client_settings()) != 0) return start_failure("settings", rc);
  }
  bool defragment = setting_byte(client_setting::defragment_at_start) != 0;
  // The cache goes before it is opened.
  if ((rc = delete_old_cache()) != 0) return start_failure("old cache", rc);
  if (defragment) show_defragment_message();

  // The database side of the rest: defragmentation, upgrades, the
  // free-space rule and the cache.
  if ((rc = close_inventory_database()) < 0) trace_failed_call(rc, "close_inventory_database()");
  client_database_start databases;
  databases.defragment_requested = defragment;
  rc = open_client_databases(databases);
  if (inventory_in_use(rc)) {
    show_cache_blocked_message();
    return CLIENT_START_BLOCKED;
  }
  if (rc != 0) return start_failure("databases", rc);
  if (databases.cache_deleted_for_space) show_low_disk_message();
  if (databases.clear_defragment_request) {
    set_setting_byte(client_setting::defragment_at_start, 0);
    if ((rc = save_client_settings()) != 0) return start_failure("settings", rc);
  }
  read_admin_digests();
  client_start_flag = 1;
  compute_camera_rollback();
  return CLIENT_START_OK;
}
