// The machine identifier and the guest detection.
#include "client/session/machine_identifier.h"

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/app/client_settings.h"
#include "core/checksums.h"
#include "core/os_services.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/inventory_parameters_table.h"
#include "tables/schema_client.h"

namespace {

constexpr int err_not_found = -238;
constexpr char serial_key_path[] = "Software\\Kerova";
constexpr char serial_value_name[] = "Serial";
std::string process_root = "/proc";

// The Windows names of guest agents, compared without the ".exe" that
// Linux processes do not carry.
constexpr std::string_view guest_processes[] = {"cexecsvc",   "vmsrvc",     "Vboxservice",
                                                "vboxtray",   "Vmwaretray", "vmwareuser",
                                                "Xenservice", "Qemu-ga"};

void store_serial_in_registry(const machine_identifier& id) {
  (void)write_registry_value(REGISTRY_CURRENT_USER, serial_key_path, serial_value_name, id,
                             REGISTRY_BINARY);
}

bool read_serial_from_registry(machine_identifier& id) {
  return read_registry_serial(id) && serial_is_valid(id);
}

// Record 99 keeps its own d layout (no length word): bytes 0..3 zero, the
// identifier at 4, the guest flag at 20.
constexpr uint32_t identifier_at = 4;
constexpr uint32_t guest_at = 20;

int parameters_table() { return inventory_tables[inventory_row::PARAMETERS]; }

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

uint32_t serial_checksum(std::span<const uint8_t> bytes) {
  uint32_t adler = 1;
  adler32_update(adler, bytes.first(std::min<size_t>(12, bytes.size())));
  return adler;
}

bool serial_is_valid(std::span<const uint8_t> bytes) {
  return bytes.size() == machine_identifier_size &&
         load_u32(bytes.data() + 12) == serial_checksum(bytes);
}

bool find_process(std::span<const std::string_view> names) {
  DIR* dir = opendir(process_root.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(process_root + "/" + e->d_name + "/comm");
    std::string name;
    if (!std::getline(in, name)) continue;
    // Names that run as programs of the host's kind keep their ".exe".
    if (name.size() > 4 &&
        ascii_equal_nocase(std::string_view(name).substr(name.size() - 4), ".exe"))
      name.resize(name.size() - 4);
    for (std::string_view n : names) {
      if (ascii_equal_nocase(name, n)) found = true;
    }
    if (found) break;
  }
  closedir(dir);
  return found;
}

void set_process_root_for_tests(const char* folder) { process_root = folder ? folder : "/proc"; }

bool detect_virtual_machine() { return find_process(guest_processes); }

int get_machine_identifier(machine_identifier& id, uint8_t& guest) {
  using namespace inventory_parameters_table;
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  std::vector<uint8_t> row(row_size, 0);
  uint8_t* d = row.data() + inventory_parameters_table::d.offset;
  set_nr(row.data(), parameters_record::MACHINE_IDENTIFIER);
  rc = db_retrieve(parameters_table(), row, db_equal, "PRIMARY");
  if (rc == 0) {
    std::memcpy(id.data(), d + identifier_at, machine_identifier_size);
    guest = d[guest_at];
    store_serial_in_registry(id);
    return transaction.commit();
  }
  if (rc != err_not_found) return rc;
  guest = detect_virtual_machine() ? 1 : 0;
  // No other user's values are looked into: each user's stored values are
  // that user's own.
  if (!read_serial_from_registry(id)) {
    random_bytes(id.data(), id.size());
    store_u32(id.data() + 12, serial_checksum(id));
    store_serial_in_registry(id);
  }
  std::fill(row.begin(), row.end(), uint8_t(0));
  set_nr(row.data(), parameters_record::MACHINE_IDENTIFIER);
  std::memcpy(d + identifier_at, id.data(), machine_identifier_size);
  d[guest_at] = guest;
  rc = db_insert(parameters_table(), row);
  if (rc < 0) return rc;  // the guard rolls back
  return transaction.commit();
}
