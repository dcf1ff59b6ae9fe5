// tcp_open, tcp_send and tcp_close: the script's side of its connection.
// The connection itself runs on a thread of its own (script_tcp.cpp).
#include <string>

#include "script/builtin_call.h"
#include "script/script_tcp.h"

namespace {

int cmd_tcp_open(pcode_machine& m) {
  int32_t port = m.pop_int();
  std::u16string ip;
  m.read_string(m.pop_address(), ip);
  if (m.fault != nullptr) return 0;
  bool latin1 = !ip.empty();
  for (char16_t c : ip) latin1 &= c <= 255;
  if (port < 1 || port > 65535 || !latin1) {
    set_builtin_error(*m.context, "error: bad arguments\n");
    return E_BAD_ARGUMENT;
  }
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->current_object_owner == nullptr || w->current_object_area == nullptr ||
      w->area_domain == nullptr || w->member_rank == nullptr)
    return E_INTERN_ERROR;
  uint8_t owner[16], area[2];
  w->current_object_owner(w->user, owner);
  w->current_object_area(w->user, area);
  uint32_t domain = w->area_domain(w->user, area);
  int rank = domain == 0 ? 0 : w->member_rank(w->user, domain, owner);
  if (rank < 0) return E_BAD_ARGUMENT;
  std::string host(ip.begin(), ip.end());
  uint8_t id[8];
  m.context->script_id(id);
  start_script_tcp_thread(id, domain, host, uint16_t(port));
  return 0;
}

int cmd_tcp_send(pcode_machine& m) {
  std::u16string message;
  m.read_string(m.pop_address(), message);
  if (m.fault != nullptr) return 0;
  uint8_t id[8];
  m.context->script_id(id);
  queue_script_tcp_message(id, message);
  return 0;
}

int cmd_tcp_close(pcode_machine& m) {
  uint8_t id[8];
  m.context->script_id(id);
  close_script_tcp(id);
  return 0;
}

const builtin_binding tcp[] = {
    {u"tcp_open", cmd_tcp_open},
    {u"tcp_send", cmd_tcp_send},
    {u"tcp_close", cmd_tcp_close},
};

}  // namespace

std::span<const builtin_binding> tcp_builtin_bindings() { return tcp; }
