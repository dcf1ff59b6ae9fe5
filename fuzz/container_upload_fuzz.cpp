// The upload path of stored containers on a scratch server database: the
// first byte is the container type, the rest the content. Whatever the
// checks accept is stored, referenced, read back whole and in slices, and
// released; whatever they refuse changes nothing. Each input's transaction
// is rolled back, so the seeded containers stay as they were.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/transaction_guard.h"
#include "fuzz/fuzz_scratch.h"
#include "net/crypto/sha2.h"
#include "tables/schema_server.h"
#include "world/stored_containers.h"

namespace {

bool opened = false;

void open_once() {
  if (opened) return;
  std::string folder = fuzz_scratch::make_folder_removed_at_exit("/tmp/container-fuzz-XXXXXX");
  if (chdir(folder.c_str()) != 0) std::abort();
  if (open_server_database(server_database_file_name) != 0) std::abort();
  // One stored texture that seeds may name (sixteen 0x11 bytes).
  db_transaction t;
  if (t.begin(server_database) != 0) std::abort();
  uint8_t sign[16];
  std::memset(sign, 0x11, 16);
  std::vector<uint8_t> blob(13 + 4, 0);
  blob[0] = 1;
  blob[2] = 1;
  blob[4] = 1;
  (void)store_container(CONTAINER_TEXTURE, sign, 0, blob);
  if (t.commit() != 0) std::abort();
  opened = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_scratch::make_paths_absolute(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  open_once();
  uint8_t typ = data[0] % 13;
  std::span<const uint8_t> content(data + 1, size - 1);
  uint8_t sign[16];
  sha256_of_buffer(content, sign);
  db_transaction t;
  if (t.begin(server_database) != 0) std::abort();
  uint8_t lod = 0;
  std::string refusal = check_container_upload(typ, content, lod);
  if (!refusal.empty()) {
    if (test_container_exists(typ, sign) && typ != CONTAINER_TEXTURE) std::abort();
    return 0;  // rolled back
  }
  if (store_container(typ, sign, lod, content)) {
    if (typ == CONTAINER_OBJECT) update_object_container_references(content, true);
    if (typ == CONTAINER_MESH) update_mesh_texture_references(content, true);
  }
  if (retrieve_container(typ, sign, lod) != std::vector<uint8_t>(content.begin(), content.end()))
    std::abort();
  std::vector<uint8_t> slice(97);
  uint32_t offset = content.empty() ? 0 : uint32_t(data[size - 1]) * 131 % uint32_t(content.size() + 50);
  retrieve_container_slice(typ, sign, lod, offset, slice);
  for (size_t k = 0; k < slice.size(); ++k) {
    size_t at = offset + k;
    if (slice[k] != (at < content.size() ? content[at] : 0)) std::abort();
  }
  if (typ == CONTAINER_OBJECT) update_object_container_references(content, false);
  if (typ == CONTAINER_MESH) update_mesh_texture_references(content, false);
  return 0;
}
