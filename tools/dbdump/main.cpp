// kerova-dbdump: prints the tables of a database file, or the rows of one
// table with each field decoded by the table's stored layout. For people
// running a server and for tests.
//
//   kerova-dbdump [options] FILE              the tables, their sizes and indexes
//   kerova-dbdump [options] FILE TABLE        every row of TABLE in index order
// Options:
//   --index NAME      walk this index (default: the table's first)
//   --limit N         at most N rows
//   --count           only the number of rows
//   --full            every byte of byte and char fields, in hex (default: up to the last
//                     non-zero byte, and the UTF-16 names and texts the server keeps in
//                     byte fields shown as text)
//   --ini FILE        take the scrambler settings from this .ini file (section "settings")
//   --plain           the file's blocks are not scrambled
//
// The file is opened shared, as a running server opens it. Rows are read in
// transactions of 256 rows, so that a running server waits at most for one
// such batch; each batch is one committed state.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/settings.h"
#include "db/block_hook.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/scrambler.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/llg_table.h"
#include "tables/server_url2_table.h"
#include "tables/signature2_table.h"

namespace {

struct options {
  const char* file = nullptr;
  const char* table = nullptr;
  std::string index;
  long long limit = -1;
  bool count_only = false;
  bool full = false;
  bool plain = false;
  const char* ini = nullptr;
};

int usage() {
  std::fprintf(stderr,
               "usage: kerova-dbdump [--index NAME] [--limit N] [--count] [--full] [--ini FILE | "
               "--plain] FILE "
               "[TABLE]\n");
  return 2;
}

void print_hex(const uint8_t* p, size_t n, bool full) {
  size_t end = n;
  if (!full)
    while (end > 0 && p[end - 1] == 0) end--;
  if (end == 0) {
    std::fputs("0", stdout);
    return;
  }
  for (size_t i = 0; i < end; i++) std::printf("%02x", p[i]);
  if (end < n) std::printf("..(%zu)", n);
}

void print_text_byte(unsigned c) {
  if (c == '"' || c == '\\')
    std::printf("\\%c", c);
  else if (c >= 32 && c < 127)
    std::putchar(int(c));
  else
    std::printf("\\x%02x", c);
}

void print_utf8(char32_t c) {
  if (c == '"' || c == '\\' || c < 32) {
    print_text_byte(unsigned(c));
    return;
  }
  char out[4];
  int n;
  if (c < 0x80) {
    out[0] = char(c);
    n = 1;
  } else if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    n = 3;
  } else {
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    n = 4;
  }
  std::fwrite(out, 1, size_t(n), stdout);
}

// Text of at most width bytes of UTF-16, up to its first zero unit.
void print_utf16(const uint8_t* p, uint32_t width) {
  std::putchar('"');
  for (uint32_t i = 0; i + 1 < width; i += 2) {
    char32_t c = load_u16(p + i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < width) {
      char32_t low = load_u16(p + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    print_utf8(c);
  }
  std::putchar('"');
}

void print_field(const table_field& f, const uint8_t* p, bool full) {
  switch (f.type) {
    case field_int:
    case field_uint:
      if (f.width == 1 || f.width == 2 || f.width == 4 || f.width == 8) {
        uint64_t v = f.width == 1   ? p[0]
                     : f.width == 2 ? load_u16(p)
                     : f.width == 4 ? load_u32(p)
                                    : load_u64(p);
        if (f.type == field_int && f.width < 8 && (v >> (8 * f.width - 1)) & 1)
          v |= ~uint64_t(0) << (8 * f.width);
        if (f.type == field_int)
          std::printf("%" PRId64, int64_t(v));
        else
          std::printf("%" PRIu64, v);
      } else {
        print_hex(p, f.width, true);
      }
      return;
    case field_float:
      if (f.width == 4) {
        std::printf("%.9g", double(load_f32(p)));
      } else if (f.width == 8) {
        std::printf("%.17g", load_f64(p));
      } else {
        print_hex(p, f.width, true);
      }
      return;
    case field_string:
      std::putchar('"');
      for (uint32_t i = 0; i < f.width && p[i] != 0; i++) print_text_byte(p[i]);
      std::putchar('"');
      return;
    case field_wstring:
      print_utf16(p, f.width);
      return;
    default:
      print_hex(p, f.width, full);
  }
}

// UTF-16 texts that the server keeps inside byte fields (names, titles, the
// event log), by table: shown as text unless every byte is asked for.
struct text_stretch {
  const char* table;
  const char* name;
  uint32_t offset;  // in the row
  uint32_t size;    // bytes
};
constexpr text_stretch text_stretches[] = {
    {signature2_table::table_name, "current_name", signature2_table::current.offset,
     signature2_table::name_size - 4},
    {signature2_table::table_name, "previous_name", signature2_table::previous.offset,
     signature2_table::name_size - 4},
    {signature2_table::table_name, "title", signature2_table::title.offset,
     signature2_table::title.size},
    {signature2_table::table_name, "about", signature2_table::about.offset,
     signature2_table::about.size},
    {llg_table::table_name, "text", llg_table::text.offset, llg_table::text.size},
    {domain5_table::table_name, "name", domain5_table::name.offset, domain5_table::name.size},
    {ext2_dom_table::table_name, "name", ext2_dom_table::name.offset, ext2_dom_table::name.size},
    {server_url2_table::table_name, "domain_name", server_url2_table::domain_name.offset,
     server_url2_table::domain_name.size},
};

bool has_nonzero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return true;
  return false;
}

// A byte field, with the UTF-16 texts it holds shown as text: the bytes
// before the first text under the field's name, each text under its own,
// and bytes between or after them (when not all zero) as field@offset.
void print_field_bytes_with_texts(const std::string& table, const table_field& f,
                                  const uint8_t* row, const std::string& name) {
  uint32_t at = f.offset;
  const uint32_t end = f.offset + f.width;
  bool first = true;
  for (const text_stretch& t : text_stretches) {
    if (table != t.table || t.offset < at || t.offset + t.size > end) continue;
    if (t.offset > at) {
      std::printf("%s=", name.c_str());
      print_hex(row + at, t.offset - at, false);
      first = false;
    }
    std::printf("%s%s=", first ? "" : " ", t.name);
    print_utf16(row + t.offset, t.size);
    first = false;
    at = t.offset + t.size;
    if (at < end && has_nonzero(row + at, end - at)) {
      // What follows up to the next text, or to the end.
      uint32_t next = end;
      for (const text_stretch& u : text_stretches)
        if (table == u.table && u.offset >= at && u.offset + u.size <= end && u.offset < next)
          next = u.offset;
      if (next > at && has_nonzero(row + at, next - at)) {
        std::printf(" %s@%u=", name.c_str(), at);
        print_hex(row + at, next - at, false);
      }
      at = next;
    }
  }
}

bool field_holds_texts(const std::string& table, const table_field& f) {
  if (f.type != field_byte && f.type != field_char) return false;
  for (const text_stretch& t : text_stretches)
    if (table == t.table && t.offset >= f.offset && t.offset + t.size <= f.offset + f.width)
      return true;
  return false;
}

std::string field_name(const table_field& f) { return std::string(db_text(f.name, sizeof f.name)); }

// Every code shown to a person carries its meaning.
void print_error(const char* what, int rc) {
  std::fprintf(stderr, "kerova-dbdump: %s returned %d (%s)\n", what, rc, db_error_text(rc));
}

// A failed catalogue call poisons the listing's transaction; a fresh one lets
// the listing go on with the next table.
int restart_transaction(db_transaction& listing, int database) {
  listing.roll_back();
  int rc = listing.begin(database);
  if (rc != 0) print_error("db_begin_transaction()", rc);
  return rc;
}

// Lists every table with its fields and indexes. A table or index that cannot
// be read is listed with its error and the listing goes on; a catalogue that
// cannot be walked ends it. Returns 1 when anything was left out.
int list_tables(db_transaction& listing, int database) {
  int result = 0;
  for (int n = 0;; n++) {
    char name[32] = {};
    int rc = db_query_table_name(database, n, name);
    if (rc == db_err_no_such_number) return result;
    if (rc != 0) {
      std::string what = "db_query_table_name(" + std::to_string(n) + ")";
      print_error(what.c_str(), rc);
      return 1;
    }
    std::string table(db_text(name, 32));
    table_definition def;
    rc = db_query_table_definition(database, table, def);
    if (rc != 0) {
      std::printf("%s : error %d (%s)\n", table.c_str(), rc, db_error_text(rc));
      result = 1;
      if (restart_transaction(listing, database) != 0) return 1;
      continue;
    }
    std::printf("%s : %u bytes, %u fields :", table.c_str(), def.record_length, def.field_count);
    for (uint32_t i = 0; i < def.field_count; i++)
      std::printf(" %s", field_name(def.fields[i]).c_str());
    std::printf("\n");
    for (int k = 0;; k++) {
      char index[32] = {};
      rc = db_query_index_name(database, table, k, index);
      if (rc == db_err_no_such_number) break;
      if (rc != 0) {
        // The slots past a damaged one cannot be counted.
        std::printf("  index %d : error %d (%s)\n", k, rc, db_error_text(rc));
        result = 1;
        if (restart_transaction(listing, database) != 0) return 1;
        break;
      }
      std::string index_name(db_text(index, 32));
      index_definition_record fields;
      rc = db_query_index_definition(database, table, index_name, fields);
      if (rc != 0) {
        std::printf("  index %s : error %d (%s)\n", index_name.c_str(), rc, db_error_text(rc));
        result = 1;
        if (restart_transaction(listing, database) != 0) return 1;
        continue;
      }
      std::printf("  index %s (", index_name.c_str());
      for (int i = 0; i < fields.field_count; i++)
        std::printf("%s%s", i ? "," : "", std::string(db_text(fields.names[i], 32)).c_str());
      std::printf(")\n");
    }
  }
}

int dump_table(int database, const options& o) {
  int table = db_open_table(database, o.table, nullptr);
  if (table < 0) {
    std::fprintf(stderr, "kerova-dbdump: table %s : %d (%s)\n", o.table, table,
                 db_error_text(table));
    return 1;
  }
  table_definition def;
  int rc = db_query_table_definition(database, o.table, def);
  std::string index = o.index;
  if (rc == 0 && index.empty()) {
    char name[32] = {};
    rc = db_query_index_name(database, o.table, 0, name);
    if (rc == db_err_no_such_number) {
      std::fprintf(stderr, "kerova-dbdump: table %s has no index\n", o.table);
      return 1;
    }
    index = std::string(db_text(name, 32));
  }
  if (rc != 0) {
    std::fprintf(stderr, "kerova-dbdump: table %s : %d (%s)\n", o.table, rc, db_error_text(rc));
    return 1;
  }
  std::vector<uint8_t> row(def.record_length, 0);
  long long rows = 0;
  // Read in batches of 256 rows, each its own transaction, so a server on
  // the same file gets its turn between them. Only read: nothing to commit.
  db_transaction batch;
  for (uint16_t mode = db_first;; mode = db_greater) {
    if (o.limit >= 0 && rows >= o.limit) break;
    if (!batch.is_open()) {
      if ((rc = batch.begin(database)) != 0) {
        print_error("db_begin_transaction()", rc);
        return 1;
      }
    }
    rc = db_retrieve(table, row, mode, index);
    if (rc == 0 && (rows + 1) % 256 == 0) batch.roll_back();
    if (rc == db_err_no_record) break;
    if (rc != 0) {
      std::string what = std::string("db_retrieve(") + o.table + "," + index + ")";
      print_error(what.c_str(), rc);
      return 1;
    }
    rows++;
    if (o.count_only) continue;
    for (uint32_t i = 0; i < def.field_count; i++) {
      const table_field& f = def.fields[i];
      if (i) std::putchar(' ');
      if (!o.full && field_holds_texts(o.table, f)) {
        print_field_bytes_with_texts(o.table, f, row.data(), field_name(f));
        continue;
      }
      std::printf("%s=", field_name(f).c_str());
      print_field(f, row.data() + f.offset, o.full);
    }
    std::printf("\n");
  }
  batch.roll_back();
  if (o.count_only)
    std::printf("%lld\n", rows);
  else if (rows == 0)
    std::printf("table %s is empty\n", o.table);
  return 0;
}

int set_scrambler(const options& o) {
  if (o.plain) return 0;
  if (o.ini) {
    std::string base, addend;
    read_setting_in_file(o.ini, settings_keys::server_scrambler_base, base);
    read_setting_in_file(o.ini, settings_keys::server_scrambler_addend, addend);
    if (set_scrambler_constants_from_text(base, addend) != 0) {
      std::fprintf(stderr, "kerova-dbdump: %s : malformed scrambler settings\n", o.ini);
      return -1;
    }
  }
  install_block_scrambler();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--index" && i + 1 < argc)
      o.index = argv[++i];
    else if (a == "--limit" && i + 1 < argc)
      o.limit = std::atoll(argv[++i]);
    else if (a == "--count")
      o.count_only = true;
    else if (a == "--full")
      o.full = true;
    else if (a == "--plain")
      o.plain = true;
    else if (a == "--ini" && i + 1 < argc)
      o.ini = argv[++i];
    else if (a.starts_with("--"))
      return usage();
    else if (!o.file)
      o.file = argv[i];
    else if (!o.table)
      o.table = argv[i];
    else
      return usage();
  }
  if (!o.file) return usage();
  if (set_scrambler(o) != 0) return 2;
  int database = db_open_database(o.file);
  if (database < 0) {
    std::string what = std::string("db_open_database(") + o.file + ")";
    print_error(what.c_str(), database);
    return 1;
  }
  int result = 0;
  if (o.table) {
    result = dump_table(database, o);
  } else {
    db_transaction listing;  // only read
    if (int rc = listing.begin(database); rc != 0) {
      print_error("db_begin_transaction()", rc);
      result = 1;
    } else {
      result = list_tables(listing, database);
    }
  }
  (void)db_close_database(database);  // only read: nothing to lose at the close
  return result;
}
