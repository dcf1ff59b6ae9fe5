// The process's memory map (/proc/self/maps) read line by line with plain
// read(2) into fixed buffers, so that the crash handler can find the loaded
// modules and the failing thread's stack region.
#pragma once

#include <cstdint>

struct maps_entry {
  uint64_t start = 0;
  uint64_t end = 0;  // first address past the mapping
  bool readable = false;
  bool writable = false;
  bool executable = false;
  char path[256] = {};  // "" for anonymous memory; cut to 255 bytes
};

struct maps_reader {
  int fd = -1;
  char buffer[2048];
  int fill = 0;
  int position = 0;
  bool at_end = false;
};

// Opens the map; false when it cannot be read.
bool maps_open(maps_reader& r);
// The next mapping; false at the end.
bool maps_next(maps_reader& r, maps_entry& entry);
void maps_close(maps_reader& r);

// A loaded module: consecutive mappings of one file ("[vdso]" counts as one).
struct module_entry {
  uint64_t start = 0;
  uint64_t end = 0;
  char path[256] = {};
};

// Walks the modules in address order, calling visit for each; stops early
// when visit returns false. False when the map cannot be read.
bool for_each_module(bool (*visit)(void* context, const module_entry& module), void* context);

// The module holding address: true with its entry.
bool find_module(uint64_t address, module_entry& out);
