// Beyond this server: avatars sent to another server by link or by id,
// invitation codes, apps registered with and asked of the users' home
// servers, and how this server is reached.
#include <cstdio>
#include <string>

#include "core/url.h"
#include "script_world/world_builtins.h"

using namespace world_builtins;

namespace {

constexpr uint32_t EVENT_TYPE_TELEPORT_TO_KEROVA = 4000751;
constexpr size_t link_size = 256;

// Zero-fills n bytes, then copies the text up to its first zero unit and at
// most n units, each unit above 255 becoming '?'.
void narrow_latin1_text(char* out, size_t n, std::u16string_view text) {
  std::memset(out, 0, n);
  text = up_to_zero(text);
  for (size_t i = 0; i < text.size() && i < n; ++i) out[i] = text[i] > 255 ? '?' : char(text[i]);
}

void send_link(pcode_machine& m, int32_t s, const char link[link_size]) {
  uint8_t job[4 + link_size];
  store_u32(job, EVENT_TYPE_TELEPORT_TO_KEROVA);
  std::memcpy(job + 4, link, link_size);
  port_of(m)->put_job(4, s, job);
}

int cmd_teleport_to_kerova(pcode_machine& m) {
  std::u16string url;
  pop_string(m, url);
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  if (up_to_zero(url).size() > link_size) return fail(m, "error: bad url\n");
  char link[link_size];
  narrow_latin1_text(link, link_size, url);
  url_parts parts;
  if (parse_url(std::string_view(link, strnlen(link, link_size)), parts) < 0 ||
      std::strcmp(parts.scheme, "kerova") != 0)
    return fail(m, "error: bad url\n");
  int32_t s = find_avatar_session(m, key);
  if (s < 0 || !may_act_on_avatar(*m.context, key)) return 0;
  send_link(m, s, link);
  return 0;
}

int cmd_teleport_to_kerova2(pcode_machine& m) {
  int32_t domain = m.count_ints > 0 ? m.pop_int() : 0;
  const uint8_t* kerova = m.bytes(m.pop_address(), 8, false);
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr || kerova == nullptr) return 0;
  if (!may_act_on_avatar(*m.context, key)) return 0;
  int32_t s = find_avatar_session(m, key);
  if (s < 0) return 0;
  script_world_port* p = port_of(m);
  char host[256];
  uint16_t port = 0;
  if (!p->server_address(p->session_ipv4(s) ? 1 : 2, kerova, host, port)) return 0;
  std::string text = "kerova://" + std::string(host, strnlen(host, sizeof host));
  if (port != 13000) text += ":" + std::to_string(port);
  if (domain != 0) text += "/domain" + std::to_string(domain);
  char link[link_size] = {};
  std::memcpy(link, text.data(), std::min(text.size(), link_size));
  send_link(m, s, link);
  return 0;
}

int require_worn_object(pcode_machine& m) {
  if (is_worn(m)) return 0;
  set_builtin_error(*m.context, "error: only allowed for worn object\n");
  return -1;
}

int cmd_new_teleport_invite_code(pcode_machine& m) {
  if (require_worn_object(m) < 0) return E_ALLOWED_ONLY_FOR_WORN_OBJECT;
  script_world_port* p = port_of(m);
  script_session_position at = p->session_position(attachment_id_session(m.context->object_id));
  int32_t code = int32_t(p->random_in_range(100000, 999999));
  p->add_teleport_invite(at, code);
  m.push_int(code);
  return 0;
}

int cmd_register_app(pcode_machine& m) {
  const uint8_t* friends = m.bytes(m.pop_address(), 320, false);
  int32_t status = m.pop_int();
  std::u16string app;
  pop_string(m, app);
  if (m.fault != nullptr || friends == nullptr) return 0;
  if (require_worn_object(m) < 0) return E_BAD_ARGUMENT;
  uint8_t name[32];
  if (make_item_name(name, app) < 0) return E_BAD_ARGUMENT;
  if (status < 0 || status > 2) return fail(m, "error: bad status, must be 0, 1 or 2\n");
  uint8_t user[16];
  current_object_owner(m, user);
  script_world_port* p = port_of(m);
  p->register_app(m.context->object_id, user, friends, uint32_t(status), name);
  return 0;
}

int cmd_query_app(pcode_machine& m) {
  uint8_t user[16];
  pop_key(m, user);
  std::u16string app;
  pop_string(m, app);
  if (m.fault != nullptr) return 0;
  if (require_worn_object(m) < 0) return E_BAD_ARGUMENT;
  uint8_t name[32];
  if (make_item_name(name, app) < 0) return E_BAD_ARGUMENT;
  port_of(m)->query_app(m.context->object_id, user, name);
  return 0;
}

std::u16string host_text(const char* text) {
  std::u16string s;
  for (size_t i = 0; i < 256 && text[i] != 0; ++i) s.push_back(char16_t(uint8_t(text[i])));
  return s;
}

int cmd_server_name(pcode_machine& m) {
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  script_world_port* p = port_of(m);
  char ipv4[256], ipv6[256];
  p->host_texts(ipv4, ipv6);
  int32_t s = find_avatar_session(m, m.context->event_data.data());
  bool four = s >= 0 && p->session_ipv4(s);
  return m.write_string(d.address, d.capacity, host_text(four ? ipv4 : ipv6));
}

int server_address_text(pcode_machine& m, bool four) {
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  char ipv4[256], ipv6[256];
  port_of(m)->host_texts(ipv4, ipv6);
  return m.write_string(d.address, d.capacity, host_text(four ? ipv4 : ipv6));
}
int cmd_server_ipv4(pcode_machine& m) { return server_address_text(m, true); }
int cmd_server_ipv6(pcode_machine& m) { return server_address_text(m, false); }

const builtin_binding apps[] = {
    {u"teleport_to_kerova", with_port<cmd_teleport_to_kerova>},
    {u"teleport_to_kerova2", with_port<cmd_teleport_to_kerova2>},
    {u"new_teleport_invite_code", with_port<cmd_new_teleport_invite_code>},
    {u"register_app", with_port<cmd_register_app>},
    {u"query_app", with_port<cmd_query_app>},
    {u"server_name", with_port<cmd_server_name>},
    {u"server_ipv4", with_port<cmd_server_ipv4>},
    {u"server_ipv6", with_port<cmd_server_ipv6>},
};

}  // namespace

std::span<const builtin_binding> app_builtin_bindings() { return apps; }
