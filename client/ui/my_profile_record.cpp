// My Profile's fields in PROFILE record 0.
#include "client/ui/my_profile_record.h"

#include <algorithm>

#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/time.h"
#include "db/transaction_guard.h"
#include "tables/schema_client.h"

namespace {

std::u16string read_text(const uint8_t* at, uint32_t units) {
  std::u16string s;
  for (uint32_t i = 0; i < units; ++i) {
    char16_t c = char16_t(load_u16(at + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

void write_text(uint8_t* at, uint32_t units, std::u16string_view text) {
  // The record's last unit may be taken: the readers stop at the room's end.
  for (uint32_t i = 0; i < units; ++i)
    store_u16(at + 2 * i, i < text.size() ? uint16_t(text[i]) : 0);
}

uint32_t today_number() {
  date_time_record now;
  get_local_date_time(now);
  return uint32_t(date_to_day_number(now.day, now.month, now.year));
}

}  // namespace

my_profile_fields read_profile_fields(std::span<const uint8_t, user_profile_size> p) {
  my_profile_fields f;
  f.name = read_text(p.data() + 12, user_name_length);
  f.title = read_text(p.data() + 550, profile_title_length);
  f.about = read_text(p.data() + 68, profile_about_length);
  uint32_t language = load_u32(p.data() + 614);
  f.language = p[618] != 0 && language <= 2 ? language
               : interface_language >= 0 && interface_language <= 2 ? uint32_t(interface_language)
                                                                    : 1;
  f.adult = p[641] != 0;
  return f;
}

void write_profile_fields(std::span<uint8_t, user_profile_size> p, const my_profile_fields& f,
                          bool with_name, uint32_t today, bool raise_version) {
  if (with_name) write_text(p.data() + 12, user_name_length, f.name);
  write_text(p.data() + 550, profile_title_length, f.title);
  write_text(p.data() + 68, profile_about_length, f.about);
  store_u32(p.data() + 614, std::min<uint32_t>(f.language, 2));
  p[618] = 1;
  p[641] = f.adult ? 1 : 0;
  if (load_u32(p.data() + 2) == 0) store_u32(p.data() + 2, today);
  store_u32(p.data() + 6, today);
  store_u16(p.data() + 10, 1);
  if (raise_version) store_u16(p.data() + 548, uint16_t(load_u16(p.data() + 548) + 1));
}

int store_my_profile(const my_profile_fields& fields, bool with_name, bool raise_version,
                     std::array<uint8_t, user_profile_size>& stored) {
  db_transaction transaction;
  int rc = transaction.begin(inventory_database);
  if (rc < 0) return rc;
  std::array<uint8_t, user_profile_size> p;
  rc = read_user_profile(p);
  if (rc != 0) return rc;
  write_profile_fields(p, fields, with_name, today_number(), raise_version);
  rc = write_user_profile(p);
  if (rc < 0) return rc;  // the guard rolls back
  rc = transaction.commit();
  if (rc == 0) stored = p;
  return rc;
}
