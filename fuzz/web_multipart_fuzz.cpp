// A spooled multipart body from anywhere: indexing it and reading its parts
// back never crashes, never reads past the file, and every value read comes
// back terminated.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "web/parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = [] {
    char f[] = "/tmp/web_multipart_fuzz_XXXXXX";
    return std::string(mkdtemp(f));
  }();
  std::string file = folder + "/0.post.temp";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  web_server_config config;
  http_request r;
  r.kind = HTTP_MULTIPART;
  r.temp_file_name = file;
  r.config = &config;
  if (setup_part_list(file, config, r.parts) == 0) {
    for (const auto& p : r.parts) {
      if (!p.has_name) break;
      if (p.body_offset + uint64_t(p.body_size) > size) abort();
      char out[40];
      get_post_parameter(r, p.name, out, sizeof out, "");
      if (std::memchr(out, 0, sizeof out) == nullptr) abort();
      std::string copy = folder + "/copy.temp";
      if (copy_post_parameter_to_file(r, p.name, copy) == 0) unlink(copy.c_str());
    }
  }
  unlink(file.c_str());
  return 0;
}
