// Record chains: a record of L bytes over n blocks, each but the last holding
// a u64 link and 500 record bytes, the last the rest from its offset 0.
#pragma once

#include <cstdint>
#include <span>

struct db_descriptor;

constexpr uint32_t record_chain_payload = 500;
constexpr uint32_t record_last_payload = 508;

uint32_t record_block_count(uint32_t record_length);

// Allocates the blocks of a new record (hint 0, asking for the run still
// needed) and writes it; the first block is the record's address.
int64_t store_new_record(db_descriptor& d, std::span<const uint8_t> record);

// Writes a record over an existing chain, following its links.
int write_record_chain(db_descriptor& d, int64_t first, std::span<const uint8_t> record);

// Reads a record chain into the buffer, whose size is the record length.
int read_record_chain(db_descriptor& d, int64_t first, std::span<uint8_t> record);

// Reads a record of several blocks that the cache holds whole straight into
// the buffer: 1 when read; 0, with the buffer untouched, when a block is not
// cached or the chain leaves the file (read_record_chain then tells more).
int read_cached_record_chain(db_descriptor& d, int64_t first, std::span<uint8_t> record);

// Frees the blocks of a record chain.
int free_record_chain(db_descriptor& d, int64_t first, uint32_t record_length);
