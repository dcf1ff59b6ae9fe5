// The hooks into the server core and the web server's configuration.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "core/trace.h"
#include "web/pages.h"
#include "web/tcp_service.h"
#include "web/visitor.h"
#include "web/web.h"

namespace {
web_server_hooks hooks;
}

std::atomic<bool> web_trace_switch{false};
web_server_config web_config;

void set_web_server_hooks(const web_server_hooks& h) { hooks = h; }
const web_server_hooks& web_hooks() { return hooks; }

void fill_web_server_config() {
  std::snprintf(web_config.default_page, sizeof web_config.default_page, "%s", "/default.html");
  web_config.get_router = web_get_router;
  web_config.post_router = web_post_router;
  web_config.prehandler = web_prehandler;
  web_config.trace = 0;
  // Spooled bodies go to a folder of our own that no other user may read;
  // what an earlier run left there is removed.
  const char* folder = "web_spool";
  mkdir(folder, 0700);
  chmod(folder, 0700);
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator(folder, e)) {
    if (entry.path().extension() == ".temp") std::filesystem::remove(entry.path(), e);
  }
  web_config.spool_folder = folder;
}
