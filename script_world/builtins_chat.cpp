// Chat, messages, listening and menus: the built-ins that make a script's
// object talk. Lines and menus leave at once through the server; messages
// and heard lines become events of the scripts that receive them.
#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "script/builtin_call.h"
#include "script_world/world_builtins.h"

namespace {

using world_builtins::pop_key;
using world_builtins::pop_string;

constexpr uint32_t EVENT_TYPE_DISPLAY_MENU = 2100040;
constexpr size_t menu_text_limit = 10240;
constexpr uint32_t key_size = 16;

const script_world_services* chat_world(pcode_machine& m) {
  const script_world_services* w = m.context->world;
  return w != nullptr && w->say_line != nullptr && w->send_script_message != nullptr &&
                 w->set_listener != nullptr && w->put_job != nullptr
             ? w
             : nullptr;
}

int cmd_say(pcode_machine& m) {
  std::u16string line;
  if (!pop_string(m, line)) return 0;
  const script_world_services* w = chat_world(m);
  if (w == nullptr) return E_INTERN_ERROR;
  return w->say_line(w->user, *m.context, line, nullptr) < 0 ? E_INTERN_ERROR : 0;
}

int cmd_say_to(pcode_machine& m) {
  std::u16string line;
  uint8_t avatar[key_size];
  if (!pop_string(m, line) || !pop_key(m, avatar)) return 0;
  const script_world_services* w = chat_world(m);
  if (w == nullptr) return E_INTERN_ERROR;
  return w->say_line(w->user, *m.context, line, avatar) < 0 ? E_INTERN_ERROR : 0;
}

int cmd_send_message(pcode_machine& m) {
  std::u16string message;
  if (!pop_string(m, message)) return 0;
  uint32_t object = uint32_t(m.pop_int());
  if (m.fault != nullptr) return 0;
  const script_world_services* w = chat_world(m);
  if (w == nullptr) return E_INTERN_ERROR;
  w->send_script_message(w->user, *m.context, object, nullptr, message);
  return 0;
}

int cmd_broadcast_message(pcode_machine& m) {
  std::u16string message, name;
  if (!pop_string(m, message) || !pop_string(m, name)) return 0;
  const script_world_services* w = chat_world(m);
  if (w == nullptr) return E_INTERN_ERROR;
  uint8_t item_name[32];
  if (world_builtins::make_item_name(item_name, name) < 0) return 0;  // a bad name sends nothing
  w->send_script_message(w->user, *m.context, 0, item_name, message);
  return 0;
}

bool pop_pid(pcode_machine& m, uint8_t pid[8]) {
  const uint8_t* p = m.bytes(m.pop_address(), 8, false);
  if (p == nullptr) return false;
  std::memcpy(pid, p, 8);
  return true;
}

int cmd_send_message_to_kerova(pcode_machine& m) {
  std::u16string message;
  if (!pop_string(m, message)) return 0;
  uint32_t object = uint32_t(m.pop_int());
  uint8_t kerova[8];
  if (m.fault != nullptr || !pop_pid(m, kerova)) return 0;
  const script_world_services* w = chat_world(m);
  if (w == nullptr || w->send_kerova_message == nullptr) return E_INTERN_ERROR;
  w->send_kerova_message(w->user, *m.context, kerova, object, nullptr, message);
  return 0;
}

int cmd_broadcast_message_to_kerova(pcode_machine& m) {
  std::u16string message, name;
  uint8_t kerova[8];
  if (!pop_string(m, message) || !pop_string(m, name) || !pop_pid(m, kerova)) return 0;
  const script_world_services* w = chat_world(m);
  if (w == nullptr || w->send_kerova_message == nullptr) return E_INTERN_ERROR;
  // Character by character: above 255 becomes "?", cut at 32.
  uint8_t stored[32] = {};
  for (size_t i = 0; i < name.size() && i < 32; ++i)
    stored[i] = name[i] > 255 ? uint8_t('?') : uint8_t(name[i]);
  w->send_kerova_message(w->user, *m.context, kerova, 0, stored, message);
  return 0;
}

int cmd_set_listen_range(pcode_machine& m) {
  float range = m.pop_float();
  if (m.fault != nullptr) return 0;
  if (!(range >= 0.0f && range <= 256.0f)) return E_BAD_ARGUMENT;
  const script_world_services* w = chat_world(m);
  if (w == nullptr) return E_INTERN_ERROR;
  return w->set_listener(w->user, *m.context, &range, nullptr) < 0 ? E_BAD_SEQUENCE : 0;
}

int cmd_set_listen_filter(pcode_machine& m) {
  std::u16string filter;
  if (!pop_string(m, filter)) return 0;
  filter.resize(std::u16string_view(filter.c_str()).size());  // up to its first zero
  if (filter.size() > 128) return E_BAD_ARGUMENT;
  const script_world_services* w = chat_world(m);
  if (w == nullptr) return E_INTERN_ERROR;
  return w->set_listener(w->user, *m.context, nullptr, &filter) < 0 ? E_BAD_ARGUMENT : 0;
}

void send_menu(pcode_machine& m, const uint8_t avatar[key_size], std::u16string_view text) {
  const script_world_services* w = m.context->world;
  if (!may_act_on_avatar(*m.context, avatar)) return;
  int session = w->find_avatar_session(w->user, avatar);
  if (session < 0) return;
  text = text.substr(0, std::min(text.find(u'\0'), text.size()));
  std::vector<uint8_t> job(12 + 2 * text.size());
  store_u32(job.data(), EVENT_TYPE_DISPLAY_MENU);
  store_u32(job.data() + 4, m.context->object_id);
  store_u32(job.data() + 8, m.context->item_nr);
  for (size_t i = 0; i < text.size(); ++i) store_u16(job.data() + 12 + 2 * i, text[i]);
  w->put_job(w->user, session, 2, job);
}

int cmd_display_menu(pcode_machine& m) {
  int strings = m.count_addresses - 1;
  std::u16string parts[10];
  for (int i = strings - 1; i >= 0; --i) {
    if (!pop_string(m, parts[i])) return 0;
  }
  uint8_t avatar[key_size];
  if (!pop_key(m, avatar)) return 0;
  if (chat_world(m) == nullptr) return E_INTERN_ERROR;
  std::u16string text;
  for (int i = 0; i < strings; ++i) text += parts[i];
  if (text.size() > menu_text_limit) text.resize(menu_text_limit);
  send_menu(m, avatar, text);
  return 0;
}

int cmd_dm(pcode_machine& m) {
  std::u16string text;
  uint8_t avatar[key_size];
  if (!pop_string(m, text) || !pop_key(m, avatar)) return 0;
  if (chat_world(m) == nullptr) return E_INTERN_ERROR;
  send_menu(m, avatar, text);
  return 0;
}

const builtin_binding chat[] = {
    {u"say", cmd_say},
    {u"say_to", cmd_say_to},
    {u"send_message", cmd_send_message},
    {u"broadcast_message", cmd_broadcast_message},
    {u"send_message_to_kerova", cmd_send_message_to_kerova},
    {u"broadcast_message_to_kerova", cmd_broadcast_message_to_kerova},
    {u"set_listen_range", cmd_set_listen_range},
    {u"set_listen_filter", cmd_set_listen_filter},
    {u"display_menu", cmd_display_menu},
    {u"$dm", cmd_dm},
};

}  // namespace

std::span<const builtin_binding> chat_builtin_bindings() { return chat; }
