// Writing the cache out: before-images, new blocks, the undo journal, the
// header with its journal flag, then the home blocks. Every walk goes in
// ascending block order.
#include <cstring>

#include "db/cache/cache_internal.h"
#include "db/cache/transaction.h"
#include "db/db_bytes.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"

namespace {

struct journal_work {
    uint8_t page[512];
    cache_entry* entries[journal_capacity];
    uint32_t n = 0;
};

int offer_to_backup(db_descriptor& d, int64_t block)
{
    if (d.backup && d.backup->save_block) return d.backup->save_block(d.backup->context, block);
    return 0;
}

int write_journal_page(db_descriptor& d, journal_work& w, journal_info& info)
{
    int64_t next = load_i64(d.header + header_journal_head);
    int64_t c = load_i64(d.header + header_block_count);
    int64_t area = 1 + int64_t(w.n) + (next == 0 ? 1 : 0);
    if (c > INT64_MAX - area) return db_err_short_write;
    std::memset(w.page, 0, sizeof w.page);
    store_i64(w.page + journal_next, next);
    store_u16(w.page + journal_count, uint16_t(w.n));
    for (uint32_t i = 0; i < w.n; i++) store_i64(w.page + journal_blocks + 8 * i, w.entries[i]->block);
    int rc = db_file_extend(d.file, c + area);
    if (rc < 0) return rc;
    if ((rc = offer_to_backup(d, c)) < 0) return rc;
    if ((rc = db_write_block(d.file, c, w.page)) < 0) return rc;
    for (uint32_t i = 0; i < w.n; i++) {
        if ((rc = offer_to_backup(d, c + 1 + i)) < 0) return rc;
        if ((rc = db_write_block(d.file, c + 1 + i, w.entries[i]->before)) < 0) return rc;
    }
    if (next == 0) {
        if ((rc = offer_to_backup(d, c + 1 + w.n)) < 0) return rc;
        if ((rc = db_write_block(d.file, c + 1 + w.n, d.header_at_start)) < 0) return rc;
    }
    if (!info.any) {
        info.any = true;
        info.first_block = c;
        info.previous_head = next;
    }
    info.block_count += uint32_t(area);
    store_i64(d.header + header_journal_head, c);
    store_i64(d.header + header_block_count, c + area);
    d.journal_newest = c;
    d.journal_limit = c + area;
    d.header_changed = true;
    for (uint32_t i = 0; i < w.n; i++) w.entries[i]->journaled = 1;
    w.n = 0;
    return 0;
}

}  // namespace

int flush_cache(db_descriptor& d, int mode, journal_info& info)
{
    block_cache& c = d.cache;
    info = journal_info{};
    if (mode == 0) {
        evict_cache_entries(c);
        int64_t made_entries = c.nb_buffers, made_nodes = c.nb_arrows;
        if (c.nb_free_buffers >= 3 * (made_entries / 4) && c.nb_free_arrows >= 3 * (made_nodes / 4) &&
            c.nb_free_buffers >= 1000 && c.nb_free_arrows >= 1000)
            return 0;
    }
    const int64_t start = d.start_count;

    int rc = walk_cache(c, [&](cache_entry* e) -> int {
        if (e->dirty && e->lock_count == 0 && e->block < start && !e->journaled && !e->has_before) {
            int r = db_read_block(d.file, e->block, e->before);
            if (r < 0) return r;
            e->has_before = 1;
        }
        return 0;
    });
    if (rc < 0) return rc;

    int64_t extended_to = 0;
    rc = walk_cache(c, [&](cache_entry* e) -> int {
        if (e->dirty && e->lock_count == 0 && e->block >= start) {
            if (e->block >= INT64_MAX - 1) return db_err_short_write;
            if (e->block >= extended_to) {
                int r = db_file_extend(d.file, e->block + 1);
                if (r < 0) return r;
                extended_to = ((e->block + 1) & ~int64_t(db_growth_blocks - 1)) + db_growth_blocks;
            }
            int r = 0;
            if ((r = offer_to_backup(d, e->block)) < 0) return r;
            if ((r = db_write_block(d.file, e->block, e->data)) < 0) return r;
            e->dirty = 0;
        }
        return 0;
    });
    if (rc < 0) return rc;

    journal_work w;
    rc = walk_cache(c, [&](cache_entry* e) -> int {
        if (e->dirty && e->lock_count == 0 && !e->journaled && e->block < start) {
            if (!e->has_before) cache_fatal("fatal error: db layer : cache : block %d has no before-image\n", int(e->block));
            w.entries[w.n++] = e;
            if (w.n == uint32_t(journal_capacity)) return write_journal_page(d, w, info);
        }
        return 0;
    });
    if (rc < 0) return rc;
    if (w.n > 0 || (d.header_changed && load_i64(d.header + header_journal_head) == 0)) {
        if ((rc = write_journal_page(d, w, info)) < 0) return rc;
    }

    if (d.header_changed) {
        if ((rc = db_file_flush(d.file)) < 0) return rc;
        d.header[header_journal_flag] = 1;
        d.journal_on_disk = true;
        if ((rc = db_write_block(d.file, 0, d.header)) < 0) return rc;
        if ((rc = db_file_flush(d.file)) < 0) return rc;
    }

    rc = walk_cache(c, [&](cache_entry* e) -> int {
        if (e->dirty && e->lock_count == 0 && e->block < start) {
            int r = offer_to_backup(d, e->block);
            if (r < 0) return r;
            if ((r = db_write_block(d.file, e->block, e->data)) < 0) return r;
            e->dirty = 0;
            std::memcpy(e->before, e->data, sizeof e->data);
            e->has_before = 1;
        }
        return 0;
    });
    if (rc < 0) return rc;

    if (mode == 0) {
        evict_cache_entries(c);
        return 0;
    }
    walk_cache(c, [&](cache_entry* e) -> int {
        if (e->dirty || e->lock_count != 0)
            cache_fatal("error: block_nr %d  dirty=%u  nb_locks=%u\n", int(e->block), unsigned(e->dirty),
                        unsigned(e->lock_count));
        return 1;
    });
    if (c.nb_buffers != c.nb_free_buffers) {
        cache_fatal("nb_buffers=%d, nb_free_buffers=%d\n", int(c.nb_buffers), int(c.nb_free_buffers));
    }
    if (c.nb_arrows != c.nb_free_arrows) {
        cache_fatal("nb_arrows=%d, nb_free_arrows=%d\n", int(c.nb_arrows), int(c.nb_free_arrows));
    }
    return 0;
}
