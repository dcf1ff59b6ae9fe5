#include "net/job_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/process_role.h"
#include "core/trace.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "tests/net/job_builder.h"

namespace fs = std::filesystem;

namespace {

TEST(JobTypes, TableHoldsEveryRowPerChannel) {
  std::array<int, 8> per_channel{};
  std::set<std::string> names;
  std::set<uint32_t> codes;
  for (const job_type_row& row : JOB_TYPE_NAMES) {
    ASSERT_LT(job_type_channel(row.code), 8u) << row.name;
    per_channel[job_type_channel(row.code)]++;
    EXPECT_EQ(row.name_length, strlen(row.name)) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    std::string name = row.name;
    EXPECT_TRUE(name.starts_with("REQUEST_TYPE_") || name.starts_with("EVENT_TYPE_") ||
                name.starts_with("REPLY_TYPE_"))
        << name;
  }
  EXPECT_EQ(per_channel, (std::array<int, 8>{17, 1, 52, 7, 44, 0, 112, 37}));
}

TEST(JobTypes, OrderAscendsButForOnePair) {
  std::vector<std::pair<uint32_t, uint32_t>> descents;
  for (size_t i = 1; i < JOB_TYPE_COUNT; i++)
    if (JOB_TYPE_NAMES[i].code <= JOB_TYPE_NAMES[i - 1].code)
      descents.emplace_back(JOB_TYPE_NAMES[i - 1].code, JOB_TYPE_NAMES[i].code);
  ASSERT_EQ(descents.size(), 1u);
  EXPECT_EQ(descents[0], std::make_pair(6500940u, 6500935u));
  EXPECT_STREQ(JOB_TYPE_NAMES[0].name, "REQUEST_TYPE_MY_AVATAR_MOVE");
  EXPECT_STREQ(JOB_TYPE_NAMES[JOB_TYPE_COUNT - 1].name, "EVENT_TYPE_GET_LAG_INFO");
}

TEST(JobTypes, LookupByCode) {
  struct row_case {
    uint32_t code;
    const char* name;
  };
  const row_case cases[] = {
      {1000, "REQUEST_TYPE_MY_AVATAR_MOVE"},
      {3110, "EVENT_TYPE_VOICE_DATA_DETAIL"},
      {1000010, "REQUEST_TYPE_STATISTICS_KEEP_ALIVE"},
      {2000010, "REQUEST_TYPE_CLIENT_LOGIN"},
      {2000040, "REPLY_TYPE_CHALLENGE"},
      {2100300, "REQUEST_TYPE_CAMERA_FOCUS"},
      {3000260, "EVENT_TYPE_START_EARTHQUAKE"},
      {4000961, "REPLY_TYPE_GET_PHOTO"},
      {4200201, "EVENT_TYPE_GET_FREE_AREA_LIST"},
      {6000935, "EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE"},
      {6500935, "EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY"},
      {6500940, "REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER"},
      {6950500, "EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK"},
      {7000100, "REQUEST_TYPE_GET_CLIENT_EXECUTABLE"},
      {7005401, "EVENT_TYPE_GET_LAG_INFO"},
  };
  for (const row_case& c : cases) {
    const job_type_row* row = find_job_type(c.code);
    ASSERT_NE(row, nullptr) << c.code;
    EXPECT_STREQ(row->name, c.name);
  }
  for (uint32_t code : {0u, 999u, 1001000u, 5000000u, 5000001u, 6500936u, 8000000u, 0xFFFFFFFFu})
    EXPECT_EQ(find_job_type(code), nullptr) << code;
  EXPECT_EQ(REPLY_TYPE_CHALLENGE, 2000040u);
  EXPECT_EQ(EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY, 6500935u);
}

class JobTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "job_trace.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    trace_reset_for_tests();
    saved_role = process_role;
  }
  void TearDown() override {
    trace_reset_for_tests();
    process_role = saved_role;
    fs::remove_all(dir);
  }
  void open() { trace_open((dir / "t.tra").c_str(), trace_size_limit, true, true, true); }
  // The lines written so far, without their date-time prefix and CR LF.
  std::vector<std::string> lines() {
    std::ifstream in(dir / "t.tra", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> out;
    std::string text = s.str();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      out.push_back(line.size() >= 24 ? line.substr(24) : line);
      start = end + 2;
    }
    return out;
  }
  fs::path dir;
  uint8_t saved_role = 0;
};

TEST_F(JobTrace, LineForms) {
  process_role = PROCESS_ROLE_SERVER;
  open();
  auto login = job_of(REQUEST_TYPE_CLIENT_LOGIN, 57, 0x5a);
  trace_job(1, 1, 5, 2, login, 0);
  trace_job(1, 0, 5, 2, login, 0);
  trace_job(0, 0, 5, 2, login, 1234);
  trace_job(1, 0, 0, 2, login, 0);  // the server names session 0
  auto big = job_of(REQUEST_TYPE_GET_CLIENT_EXECUTABLE, 1234567, 0x5a);
  trace_job(1, 1, 1023, 7, big, 0);
  std::vector<std::string> expected = {
      "channel=2  session=5  size=57       put_job request_type_client_login",
      "channel=2  session=5  size=57     begin   REQUEST_TYPE_CLIENT_LOGIN",
      "channel=2  session=5              end     REQUEST_TYPE_CLIENT_LOGIN  (1234 msecs)",
      "channel=2  session=0  size=57     begin   REQUEST_TYPE_CLIENT_LOGIN",
      "channel=7  session=1023  size=1234567   put_job request_type_get_client_executable",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(JobTrace, ClientLeavesOutSessionZero) {
  process_role = PROCESS_ROLE_CLIENT;
  open();
  auto job = job_of(EVENT_TYPE_RECEIVE_CHAT_LINE, 20, 0x5a);
  trace_job(1, 0, 0, 3, job, 0);
  trace_job(1, 0, 3, 3, job, 0);
  std::vector<std::string> expected = {
      "channel=3  size=20     begin   EVENT_TYPE_RECEIVE_CHAT_LINE",
      "channel=3  session=3  size=20     begin   EVENT_TYPE_RECEIVE_CHAT_LINE",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(JobTrace, ShortUnknownAndSilentTypes) {
  process_role = PROCESS_ROLE_SERVER;
  open();
  auto tiny = job_of(0, 3, 0x5a);
  trace_job(1, 1, 4, 0, tiny, 0);
  trace_job(1, 0, 4, 0, std::span<const uint8_t>(), 0);
  auto unknown = job_of(5000001, 8, 0x5a);
  trace_job(1, 1, 4, 5, unknown, 0);
  for (uint32_t t :
       {REQUEST_TYPE_VOICE_DATA,      EVENT_TYPE_VOICE_DATA,        EVENT_TYPE_VOICE_DATA_DETAIL,
        REQUEST_TYPE_WEBCAM_IMAGE,    REPLY_TYPE_WEBCAM_IMAGE,      REQUEST_TYPE_ASK_RELAY_IMAGE,
        REPLY_TYPE_ASK_RELAY_IMAGE,   REQUEST_TYPE_RELAY_IMAGE,     REPLY_TYPE_RELAY_IMAGE,
        REQUEST_TYPE_ENTER_AREA,      EVENT_TYPE_AREA_OPEN,         EVENT_TYPE_AREAS_ENTERED,
        REQUEST_TYPE_MY_AVATAR_MOVE,  EVENT_TYPE_AVATAR_MOVED,      REQUEST_TYPE_GET_LOD_CHALLENGE,
        REPLY_TYPE_GET_LOD_CHALLENGE, REQUEST_TYPE_GET_LODS,        REPLY_TYPE_GET_LODS,
        REQUEST_TYPE_MY_VEHICLE_MOVE, REQUEST_TYPE_AVATAR_MOVE_ACK, EVENT_TYPE_VEHICLE_MOVED}) {
    auto job = job_of(t, 10, 0x5a);
    trace_job(1, 1, 4, job_type_channel(t), job, 0);
    trace_job(0, 0, 4, job_type_channel(t), job, 7);
  }
  // A neighbour of a silent type is traced.
  auto ack = job_of(EVENT_TYPE_MY_AVATAR_MOVE_ACK, 10, 0x5a);
  trace_job(1, 1, 4, 0, ack, 0);
  std::vector<std::string> expected = {
      "channel=0  session=4  size=3     put_job",
      "error: job has size < 4",
      "channel=0  session=4  size=0     receive_job",
      "error: job has size < 4",
      "error: job with untranslated type 5000001",
      "channel=0  session=4  size=10       put_job event_type_my_avatar_move_ack",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(JobTrace, NothingWithoutTrace) {
  auto job = job_of(REQUEST_TYPE_CLIENT_LOGIN, 8, 0x5a);
  trace_job(1, 1, 1, 2, job, 0);
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
