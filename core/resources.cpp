#include "core/resources.h"

#include "core/fatal.h"

const embedded_resource* find_resource(int id, int type) {
  for (size_t i = 0; i < embedded_resource_count; ++i) {
    const embedded_resource& r = embedded_resources[i];
    if (r.id == id && r.type == type) return &r;
  }
  return nullptr;
}

// The resources are part of the program: one that is missing is a build fault.
static const embedded_resource& required(int id, int type) {
  const embedded_resource* r = find_resource(id, type);
  if (!r) fatal_check_failed("lock_resource: no such resource");
  return *r;
}

const uint8_t* lock_resource(int id, int type) { return required(id, type).data; }
size_t lock_resource_with_size(int id, int type) { return required(id, type).size; }
