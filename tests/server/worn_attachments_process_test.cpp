// Appearance and worn attachments against the real server process: two
// clients stand side by side; one asks for a skin the server does not store
// (and is told), then a stored one, which the other sees; it wears a
// scripted object, the other is told of the attachment, and the worn
// script's mesh change reaches both under the attachment's id.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "core/time.h"
#include "net/crypto/sha2.h"
#include "net/login_crypto.h"
#include "net/job_types.h"
#include "server/server_database_link.h"
#include "test_client.h"
#include "world/world.h"

namespace {

struct user {
  test_client c;
  uint16_t avatar = 0;
};

bool log_in(user& u, const server_world& w, int k, const std::u16string& name) {
  if (!u.c.connect(w.port)) return false;
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x30 + k * 7 + i);
  a.machine_identifier[0] = uint8_t(k + 1);
  a.machine_identifier[3] = 0xB7;
  std::vector<uint8_t> challenge;
  if (!u.c.log_in(test_key(k), a, &challenge) || challenge.size() < 262) return false;
  u.avatar = load_u16(challenge.data() + 260);
  return true;
}

std::vector<uint8_t> stored(uint8_t type, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> s(16);
  sha256_of_buffer(content, s.data());
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  store_container(type, s.data(), 0, content);
  EXPECT_EQ(t.commit(), 0);
  return s;
}

std::vector<uint8_t> utf16(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

TEST(WornAttachmentsProcess, SkinsAndAWornScriptedObjectReachTheAvatarNearby) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  std::vector<uint8_t> texture = stored(CONTAINER_TEXTURE, {0x21, 0x22, 0x23});
  std::vector<uint8_t> script =
      stored(CONTAINER_SCRIPT, utf16("event start() { set_mesh_active(2, false); }"));
  std::vector<uint8_t> object(object_header::size + 80, 0);
  object[object_header::mesh_count] = 2;
  uint8_t* item = object.data() + object_header::size;
  store_u32(item, 1);
  item[4] = CONTAINER_SCRIPT;
  std::memcpy(item + 6, "mover", 5);
  std::memcpy(item + 40, script.data(), 16);
  std::vector<uint8_t> hat = stored(CONTAINER_OBJECT, object);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  user wearer, viewer;
  ASSERT_TRUE(log_in(wearer, w, 7, u"Wearer")) << w.trace();
  ASSERT_TRUE(log_in(viewer, w, 8, u"Viewer")) << w.trace();

  std::vector<uint8_t> skin(24, 0);
  store_u32(skin.data(), REQUEST_TYPE_SET_SKIN);
  store_u32(skin.data() + 4, 3);
  std::memset(skin.data() + 8, 0x5A, 16);
  wearer.c.send(6, skin);
  auto unknown = wearer.c.receive_type(6, EVENT_TYPE_SKIN_UNKNOWN, 30000);
  ASSERT_EQ(unknown.size(), 8u) << w.trace();
  EXPECT_EQ(load_u32(unknown.data() + 4), 3u);

  // The avatars see each other once their positions have gone round;
  // until then the changes reach nobody: repeat them.
  std::memcpy(skin.data() + 8, texture.data(), 16);
  std::vector<uint8_t> seen;
  for (int i = 0; i < 40 && seen.empty(); i++) {
    wearer.c.send(6, skin);
    seen = viewer.c.receive_type(2, EVENT_TYPE_NEW_SKIN, 500);
  }
  ASSERT_EQ(seen.size(), 26u) << w.trace();
  EXPECT_EQ(load_u16(seen.data() + 4), wearer.avatar);
  EXPECT_EQ(std::memcmp(seen.data() + 10, texture.data(), 16), 0);

  std::vector<uint8_t> wear(60, 0);
  store_u32(wear.data(), REQUEST_TYPE_ATTACH_OBJECT);
  store_u32(wear.data() + 4, 5);
  std::memcpy(wear.data() + 8, hat.data(), 16);
  std::memcpy(wear.data() + 28, "Hat", 3);
  wearer.c.send(6, wear);
  auto attached = viewer.c.receive_type(2, EVENT_TYPE_NEW_ATTACHMENT, 30000);
  ASSERT_EQ(attached.size(), 26u) << w.trace();
  EXPECT_EQ(load_u16(attached.data() + 4), wearer.avatar);
  EXPECT_EQ(load_u32(attached.data() + 6), 5u);
  EXPECT_EQ(std::memcmp(attached.data() + 10, hat.data(), 16), 0);

  // The worn script switched its second mesh off: both avatars are told,
  // under the attachment id's avatar and slot.
  for (test_client* c : {&wearer.c, &viewer.c}) {
    auto change = c->receive_type(2, EVENT_TYPE_ATTACHMENT_CHANGE, 30000);
    ASSERT_EQ(change.size(), 93u) << w.trace();
    EXPECT_EQ(load_u16(change.data() + 4), wearer.avatar);
    EXPECT_EQ(load_u32(change.data() + 6), 5u);
    EXPECT_EQ(load_u32(change.data() + 10), 1u);
    EXPECT_EQ(change[29 + 11], 0);  // the active byte of the option block
  }
  EXPECT_TRUE(wearer.c.leave(w)) << w.trace();
}

// The operators' challenge: the key in the settings is test key 9's public
// half; its private half opens the challenge, and the keys it carries then
// protect the reading of the crash report and the event log.
TEST(WornAttachmentsProcess, TheKeyHolderReadsTheCrashReportAndTheEventLog) {
  const test_user_key& key = test_key(9);
  ASSERT_EQ(load_u32(key.public_key + 256), 65537u);
  std::string hex;
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 255; i >= 0; --i) {
    hex += digits[key.public_key[i] >> 4];
    hex += digits[key.public_key[i] & 15];
  }
  server_world w;
  w.write_settings("lod_key=" + hex + "\n");
  ASSERT_TRUE(w.start()) << w.trace();
  const std::string report = "crash report text\r\nline two\r\n";
  std::ofstream(w.here.path + "/CRASH-REPORT.TXT", std::ios::binary) << report;

  user early, operator_, other;
  ASSERT_TRUE(log_in(early, w, 10, u"Early")) << w.trace();
  ASSERT_TRUE(log_in(operator_, w, 11, u"Operator")) << w.trace();
  ASSERT_TRUE(log_in(other, w, 12, u"Other")) << w.trace();
  std::vector<uint8_t> lods(16, 0);
  store_u32(lods.data(), REQUEST_TYPE_GET_LODS);
  // Before any challenge: refused, the session given up.
  // (The refusal is awaited in the trace before the probe of confirm_ended,
  // which would end a live session itself.)
  early.c.send(6, lods);
  EXPECT_TRUE(w.wait_for_trace("treat_request_get_lods() : no challenge issued - refused"))
      << w.trace();
  EXPECT_TRUE(early.c.confirm_ended(w)) << w.trace();

  std::vector<uint8_t> ask(4, 0);
  store_u32(ask.data(), REQUEST_TYPE_GET_LOD_CHALLENGE);
  operator_.c.send(6, ask);
  auto challenge = operator_.c.receive_type(6, REPLY_TYPE_GET_LOD_CHALLENGE, 30000);
  ASSERT_EQ(challenge.size(), 260u) << w.trace();
  std::vector<uint8_t> little(challenge.begin() + 4, challenge.end());
  std::reverse(little.begin(), little.end());  // big-endian on the wire
  uint8_t secret[32];
  ASSERT_EQ(recover_login_secret({key.private_key, 1796},
                                 std::span<const uint8_t, LOGIN_CHALLENGE_SIZE>(little.data(), 256),
                                 std::span<uint8_t, LOGIN_SECRET_SIZE>(secret, 32)),
            0);
  set_session_keys(operator_.c.transport(), uint32_t(operator_.c.session()),
                   std::span<const uint8_t, LOGIN_SECRET_SIZE>(secret, 32));

  operator_.c.send(6, lods);
  auto crash = operator_.c.receive_type(6, REPLY_TYPE_GET_LODS, 30000);
  ASSERT_EQ(crash.size(), 29u + report.size()) << w.trace();
  EXPECT_EQ(load_u32(crash.data() + 4), 0u);
  EXPECT_EQ(load_u32(crash.data() + 25), report.size());
  EXPECT_EQ(std::string(crash.begin() + 29, crash.end()), report);

  date_time_record now{};
  get_local_date_time(now);
  store_u32(lods.data() + 4, 1);
  store_u32(lods.data() + 8, uint32_t(date_to_day_number(now.day, now.month, now.year)));
  // The arrival's line reaches LLG with the world tick: ask until it is there.
  std::vector<uint8_t> log;
  std::u16string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.find(u"Operator") == std::u16string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    if (!log.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    operator_.c.send(6, lods);
    log = operator_.c.receive_type(6, REPLY_TYPE_GET_LODS, 30000);
    ASSERT_GE(log.size(), 29u) << w.trace();
    text.clear();
    for (size_t k = 29; k + 1 < log.size(); k += 2) text += char16_t(load_u16(log.data() + k));
  }
  EXPECT_EQ(load_u32(log.data() + 8), 1u);
  EXPECT_EQ(log[24], 0);
  EXPECT_EQ(load_u32(log.data() + 25), log.size() - 29);
  EXPECT_NE(text.find(u"Operator"), std::u16string::npos);
  EXPECT_NE(text.find(u"\r\n"), std::u16string::npos);

  // Kind 0 with a = 1 deletes the report first: nothing to read.
  store_u32(lods.data() + 4, 0);
  store_u32(lods.data() + 8, 1);
  operator_.c.send(6, lods);
  auto gone = operator_.c.receive_type(6, REPLY_TYPE_GET_LODS, 30000);
  ASSERT_EQ(gone.size(), 29u) << w.trace();
  EXPECT_EQ(load_u32(gone.data() + 4), 1u);
  EXPECT_FALSE(std::ifstream(w.here.path + "/CRASH-REPORT.TXT").good());

  // Another session is not served by the operator's challenge.
  other.c.send(6, lods);
  EXPECT_TRUE(w.wait_for_trace("treat_request_get_lods() : not the session of the challenge - "
                               "refused"))
      << w.trace();
  EXPECT_TRUE(other.c.confirm_ended(w)) << w.trace();
}

// Without a key in the settings the built-in one answers the challenge (and
// the session goes on under the keys it carries); a key set empty refuses it.
TEST(WornAttachmentsProcess, TheBuiltInKeyAnswersAnEmptyKeyRefuses) {
  std::vector<uint8_t> ask(4, 0);
  store_u32(ask.data(), REQUEST_TYPE_GET_LOD_CHALLENGE);
  {
    server_world w;
    ASSERT_TRUE(w.start()) << w.trace();
    user u;
    ASSERT_TRUE(log_in(u, w, 13, u"Fresh")) << w.trace();
    u.c.send(6, ask);
    auto challenge = u.c.receive_type(6, REPLY_TYPE_GET_LOD_CHALLENGE, 30000);
    ASSERT_EQ(challenge.size(), 260u) << w.trace();
    EXPECT_NE(std::vector<uint8_t>(challenge.begin() + 4, challenge.end()),
              std::vector<uint8_t>(256, 0));
    EXPECT_EQ(w.trace().find("lod_key"), std::string::npos) << w.trace();
  }
  server_world w;
  w.write_settings("lod_key=\n");
  ASSERT_TRUE(w.start()) << w.trace();
  user u;
  ASSERT_TRUE(log_in(u, w, 13, u"Nokey")) << w.trace();
  u.c.send(6, ask);
  EXPECT_TRUE(w.wait_for_trace("lod_key in kerova_server.ini is empty - refused")) << w.trace();
  EXPECT_TRUE(u.c.confirm_ended(w)) << w.trace();
}

}  // namespace
