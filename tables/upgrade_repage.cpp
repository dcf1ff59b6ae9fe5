// Re-paging: each container of the earlier table is gathered whole (its
// pages read by exact key, so that the page order of an index never
// matters), deleted page by page and written again in 8,000-byte pages.
#include "tables/upgrade_repage.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"

int repage_containers(int from_table, int to_table, const repage_layout& layout) {
  const int length_offset = layout.header_end - 4;
  const size_t old_size = layout.from_size, new_size = layout.to_size, page_data = layout.page_data;
  std::vector<uint8_t> old(old_size), page0(old_size), row(new_size);
  std::vector<uint8_t> content;
  for (;;) {
    int rc = db_retrieve(from_table, page0, db_first, "PRIMARY");
    if (rc == db_err_no_record) return 0;
    if (rc != 0) {
      trace_failed_call(rc, "repage_containers(%s) : db_retrieve(1)", layout.from_name);
      return rc;
    }
    if (load_u16(page0.data() + layout.page_offset) != 0) {
      trace_printf("error: repage_containers(%s) : a container has no page 0\n", layout.from_name);
      return -1;
    }
    if ((rc = db_delete(from_table, page0, "PRIMARY")) != 0) {
      trace_failed_call(rc, "repage_containers(%s) : db_delete()", layout.from_name);
      return rc;
    }
    const uint32_t length = load_u32(page0.data() + length_offset);
    content.clear();
    size_t take = std::min<size_t>(length, old_size - layout.header_end);
    content.insert(content.end(), page0.begin() + layout.header_end,
                   page0.begin() + layout.header_end + take);
    for (uint32_t page = 1; content.size() < length; page++) {
      std::memset(old.data(), 0, old.size());
      std::memcpy(old.data(), page0.data(), size_t(layout.identity_bytes));
      store_u16(old.data() + layout.page_offset, uint16_t(page));
      rc = page <= 0xFFFF ? db_retrieve(from_table, old, db_equal, "PRIMARY") : db_err_no_record;
      if (rc == 0) rc = db_delete(from_table, old, "PRIMARY");
      if (rc != 0) {
        trace_failed_call(rc, "repage_containers(%s) : page %u : db_retrieve(2)", layout.from_name,
                          page);
        return rc;
      }
      take = std::min<size_t>(length - content.size(), old_size - page_data);
      content.insert(content.end(), old.begin() + page_data, old.begin() + page_data + take);
    }

    size_t done = 0;
    for (uint32_t page = 0; page == 0 || done < content.size(); page++) {
      std::memset(row.data(), 0, row.size());
      size_t start;
      if (page == 0) {
        std::memcpy(row.data(), page0.data(), size_t(layout.header_end));
        start = size_t(layout.header_end);
      } else {
        std::memcpy(row.data(), page0.data(), size_t(layout.identity_bytes));
        store_u16(row.data() + layout.page_offset, uint16_t(page));
        start = page_data;
      }
      take = std::min(content.size() - done, new_size - start);
      if (take) std::memcpy(row.data() + start, content.data() + done, take);
      done += take;
      rc = page <= 0xFFFF ? db_insert(to_table, row) : db_err_record_length;
      if (rc != 0) {
        trace_failed_call(rc, "repage_containers(%s) : db_insert()", layout.from_name);
        return rc;
      }
    }
  }
}
