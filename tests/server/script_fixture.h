// Script items for the server tests: a script compiled by our compiler and
// stored as the server keeps it (source and image containers, its
// OBJECT_ITEM2 row, its object's OBJECT4 page 0), and reads of the script
// tables. Every call runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct script_item_spec {
  uint32_t object_id = 100;
  uint32_t item_nr = 1;
  std::string source;
  uint8_t state = 2;
  float activity = 0;
  uint32_t activity_hour = 0;
  uint8_t area_x = 3, area_y = 4;
  uint8_t owner[16] = {0xAA};
  std::string object_name = "box";
  std::string owner_name;  // a SIGNATURE2 row for the owner when not empty
};

// Compiles the source (an empty string on failure, with the error) into an
// image.
std::vector<uint8_t> compile_for_test(const std::string& source, std::string* error = nullptr);
// Stores the item (and its object's page 0 unless it exists already or the
// object is a worn attachment). false when the source does not compile.
bool install_script_item(const script_item_spec& spec);
// Installs the item with its object standing at a world-form position (x, z,
// y as a client reports them) with one mesh; false when it does not compile.
bool install_script_item_at(const script_item_spec& spec, const uint8_t position[12]);
// Gives the item's object the change stamps (fixed part and meshes 1) that
// make a client entering its area afresh receive it; false when the row is
// missing. Inside the caller's transaction.
bool stamp_script_item_for_clients(uint32_t object_id);
// The same item with a given image (damaged ones too).
void install_script_item_image(const script_item_spec& spec, const std::vector<uint8_t>& image);

std::vector<uint8_t> read_item_row(uint32_t object_id, uint32_t item_nr);
void write_item_row(const std::vector<uint8_t>& row);

struct queued_event {
  uint64_t seq;
  uint32_t event;
  bool continuation;
  std::vector<uint8_t> data;
};
std::vector<queued_event> queued_events(uint32_t object_id, uint32_t item_nr);
// The script's priority in SCHEDULER_QUEUE, or -1 when it has no row.
float scheduled_priority(uint32_t object_id, uint32_t item_nr);
// (due, timer number) of the script's timers, earliest first.
std::vector<std::pair<int64_t, uint32_t>> script_timers_of(uint32_t object_id, uint32_t item_nr);
// Rows of a table whose 8 bytes at offset belong to the script.
size_t count_script_rows(int row_number, uint32_t offset, uint32_t object_id, uint32_t item_nr);
// A 32-bit global of the running script's slot.
int32_t slot_global(uint32_t object_id, uint32_t item_nr, uint32_t offset);
