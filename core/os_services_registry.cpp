// Registry values and the link scheme. Values live in the current user's
// configuration folder; the scheme is a desktop entry made the default
// handler. Nothing of other users is ever read.
#include "core/os_services.h"

#include "platform/desktop_entry.h"
#include "platform/program_path.h"
#include "platform/registry.h"

int write_registry_value(int key_index, std::string_view key_path, std::string_view value_name,
                         std::span<const uint8_t> data, uint32_t value_type) {
  (void)value_type;  // each value we store has one fixed type, so the file holds only its bytes
  if (key_index != REGISTRY_CURRENT_USER) return -1;
  return registry_store_value(key_path, value_name, data) == 0 ? 0 : -1;
}

int read_registry_value(std::string_view key_path, std::string_view value_name,
                        std::vector<uint8_t>& out) {
  int rc = registry_load_value(key_path, value_name, out);
  if (rc >= 0 || rc == -2) return rc;
  return -1;
}

bool read_registry_serial(std::array<uint8_t, 16>& serial) {
  serial.fill(0);
  std::vector<uint8_t> value;
  if (read_registry_value("Software\\Kerova", "Serial", value) != 16) return false;
  std::copy(value.begin(), value.end(), serial.begin());
  return true;
}

void register_link_scheme() {
  // Written at every start whatever is there; a failure leaves links unhandled, nothing more.
  (void)register_scheme_handler("kerova", "kerova.desktop", "Kerova", get_program_path());
}
