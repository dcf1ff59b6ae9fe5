// Resources linked into the program by the build (resources/ folder, files
// named <id>.<type>.<anything>). All own resources have the type 100.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RESOURCE_TYPE_OWN = 100;

struct embedded_resource {
  int id;
  int type;
  const uint8_t* data;
  size_t size;
};

// The build's table (generated); its count may be 0.
extern const embedded_resource embedded_resources[];
extern const size_t embedded_resource_count;

// The resource of that id and type, or nullptr.
const embedded_resource* find_resource(int id, int type);
// The resource's bytes; a missing resource is a failed check.
const uint8_t* lock_resource(int id, int type);
// The resource's size in bytes; a missing resource is a failed check.
size_t lock_resource_with_size(int id, int type);
