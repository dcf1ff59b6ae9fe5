// Bytes from a browser into the HTTP handler: the request line, the header
// fields, url-encoded and multipart bodies. The bytes arrive on one end of
// a socket pair whose writer then closes; the handler must end without a
// crash, whatever it made of them. The routers read parameters as pages do.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/tcp_internal.h"
#include "web/http_handler.h"
#include "web/parameters.h"

namespace {

void read_parameters(uint32_t, connection_context&, std::string_view, http_request& r) {
  char out[64];
  for (const char* name : {"id", "session", "line", "code", "userid", "a", "file"}) {
    (void)get_query_parameter(r, name, out, sizeof out, "0");
    get_post_parameter(r, name, out, sizeof out, "");
  }
  std::string copy = r.config->spool_folder + "/copy.temp";
  if (copy_post_parameter_to_file(r, "file", copy) == 0) unlink(copy.c_str());
}

void no_extra(uint32_t, connection_context&, std::string_view, http_request&, std::string& extra) {
  extra = "X-Test: 1\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static web_server_config* config = [] {
    auto* c = new web_server_config;
    char folder[] = "/tmp/web_fuzz_XXXXXX";
    c->spool_folder = mkdtemp(folder);
    c->get_router = read_parameters;
    c->post_router = read_parameters;
    c->prehandler = no_extra;
    return c;
  }();
  if (size > 60000) size = 60000;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  int big = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (size > 2) (void)!write(pair[1], data + 2, size - 2);
  shutdown(pair[1], SHUT_WR);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);

  connection_context c;
  c.connection.socket = pair[0];
  if (tcp_make_connection_event(pair[0], c.connection.event, c.connection.wake) != 0) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  uint8_t prefix[2] = {size > 0 ? data[0] : uint8_t('G'), size > 1 ? data[1] : uint8_t('E')};
  handle_http_connection(c, *config, {prefix, 2});
  TCP_close_connection(c.connection);
  close(pair[1]);
  return 0;
}
