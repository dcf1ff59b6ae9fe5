// The program file handed out in pieces and taken in from a newer client:
// piece sizes at the end of the file, every refusal of an upload with its
// trace line, and a complete upload that installs only when its signature
// holds (the upgrade announced to users only then).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/executable_requests.h"
#include "server/login.h"
#include "server/server_steps.h"
#include "server/sessions.h"
#include "server_test_util.h"

namespace {

constexpr int32_t uploader = 4;

std::vector<uint8_t> installed;
int installs = 0;
void keep(std::span<const uint8_t> file) {
  installed.assign(file.begin(), file.end());
  installs++;
}

std::vector<uint8_t> put_chunk(uint32_t total, std::span<const uint8_t> chunk, int32_t extra = 0) {
  std::vector<uint8_t> j(16 + chunk.size() + size_t(extra), 0);
  store_u32(j.data(), REQUEST_TYPE_PUT_CLIENT_EXECUTABLE);
  store_u32(j.data() + 8, total);
  store_u32(j.data() + 12, uint32_t(chunk.size()));
  std::copy(chunk.begin(), chunk.end(), j.begin() + 16);
  return j;
}

class ExecutableRequests : public ::testing::Test {
 protected:
  private_folder here;
  scratch_trace trace{"executable_requests"};
  void SetUp() override {
    use_fake_transport();
    set_upgrade_install_for_tests(keep);
    installs = 0;
    for (auto& r : session_records) zero_session_record(r);
    update_supplier_session = uploader;
  }
  void TearDown() override {
    cancel_server_upgrade(uploader);
    set_upgrade_install_for_tests(nullptr);
    set_served_program_file_for_tests("");
    update_supplier_session = -1;
    restore_transport();
  }
  int run(int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(7, s, job, flags);
  }
  bool traced(const std::string& text) { return trace.read().find(text) != std::string::npos; }
};

TEST_F(ExecutableRequests, PiecesEndWithAnEmptyOneAndBeyondTheEndDisconnect) {
  std::vector<uint8_t> file(65536);
  for (size_t i = 0; i < file.size(); i++) file[i] = uint8_t(i * 7 + 1);
  std::ofstream("served.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  set_served_program_file_for_tests("served.bin");
  struct row {
    uint32_t type, value;
    int result;
    uint32_t count;
  } cases[] = {
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE, 0, 0, 32768},
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE, 1, 0, 32768},
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE, 2, 0, 0},
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE, 3, -1, 0},
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, 0, 0, 65536},
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, 65000, 0, 536},
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, 65536, 0, 0},
      {REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, 65537, -1, 0},
  };
  for (const row& c : cases) {
    fake().put.clear();
    std::vector<uint8_t> ask(8);
    store_u32(ask.data(), c.type);
    store_u32(ask.data() + 4, c.value);
    EXPECT_EQ(run(9, ask), c.result) << c.type << " " << c.value;
    if (c.result < 0) {
      EXPECT_TRUE(fake().put.empty());
      continue;
    }
    ASSERT_EQ(fake().put.size(), 1u);
    const auto& reply = fake().put[0].job;
    const bool small = c.type == REQUEST_TYPE_GET_CLIENT_EXECUTABLE;
    ASSERT_EQ(reply.size(), small ? 32776u : 1048584u);
    EXPECT_EQ(load_u32(reply.data()), small ? REPLY_TYPE_GET_CLIENT_EXECUTABLE
                                            : REPLY_TYPE_GET_CLIENT_EXECUTABLE2);
    EXPECT_EQ(load_u32(reply.data() + 4), c.count);
    const size_t from = small ? size_t(c.value) * 32768 : c.value;
    EXPECT_TRUE(std::equal(reply.begin() + 8, reply.begin() + 8 + c.count, file.begin() + ptrdiff_t(from)));
    EXPECT_TRUE(std::all_of(reply.begin() + 8 + c.count, reply.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(ExecutableRequests, UploadChunksAreRefusedWithTheirReasons) {
  std::vector<uint8_t> chunk(1000, 5);
  EXPECT_EQ(run(uploader + 1, put_chunk(2000, chunk)), -1);
  EXPECT_TRUE(traced("error: treat_request_put_client_executable (1)"));
  EXPECT_EQ(run(uploader, put_chunk(2000, chunk, 1)), -1);
  EXPECT_TRUE(traced("error: treat_request_put_client_executable (2)"));
  EXPECT_EQ(run(uploader, std::vector<uint8_t>{0x74, 0xD0, 0x6A, 0, 1, 2}), -1);
  EXPECT_EQ(run(uploader, put_chunk(50000001, chunk)), -1);
  EXPECT_TRUE(traced("error: treat_request_put_client_executable (3)"));
  EXPECT_EQ(run(uploader, put_chunk(50000000, chunk)), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(fake().put[0].job.size(), 8u);
  EXPECT_EQ(load_u32(fake().put[0].job.data() + 4), 1000u);
  cancel_server_upgrade(uploader);
  update_supplier_session = uploader;
  EXPECT_EQ(run(uploader, put_chunk(2000, chunk)), 0);
  EXPECT_EQ(run(uploader, put_chunk(2001, chunk)), -1);
  EXPECT_TRUE(traced("error: treat_request_put_client_executable (4)"));
  EXPECT_EQ(run(uploader, put_chunk(2000, std::vector<uint8_t>(1001, 6))), -1);
  EXPECT_TRUE(traced("error: treat_request_put_client_executable (5)"));
  EXPECT_EQ(installs, 0);
}

TEST_F(ExecutableRequests, OnlyASignedUploadIsInstalledAndAnnounced) {
  std::ifstream in(KEROVA_BINARY_DIR "/kerova", std::ios::binary);
  std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  ASSERT_GT(program.size(), 1048576u);
  fake().in_use[7] = true;
  session_records[7].state = SESSION_LOGGED_IN;
  auto upload = [&](const std::vector<uint8_t>& file) {
    int last = 0;
    for (size_t at = 0; at < file.size() && last == 0; at += 1048576) {
      size_t n = std::min<size_t>(1048576, file.size() - at);
      last = run(uploader, put_chunk(uint32_t(file.size()),
                                     std::span<const uint8_t>(file.data() + at, n)));
    }
    return last;
  };
  scratch_server_database db("executable_requests");
  auto tampered = program;
  tampered[100] ^= 1;
  EXPECT_EQ(upload(tampered), -1);
  EXPECT_TRUE(traced("error: executable_authentication_successful() failed - abort upgrade"));
  EXPECT_EQ(installs, 0);
  for (auto& p : fake().put) EXPECT_NE(load_u32(p.job.data()), EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  // The refused upload stays until the session closes; then a new one may start.
  cancel_server_upgrade(uploader);
  update_supplier_session = uploader;
  fake().put.clear();
  EXPECT_EQ(upload(program), 0);
  EXPECT_TRUE(traced(std::string("info: server exec reception complete (") +
                     std::to_string(program.size()) + "  bytes)"));
  ASSERT_EQ(installs, 1);
  EXPECT_TRUE(installed == program);
  int told = 0;
  for (auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT && p.session == 7) told++;
  EXPECT_EQ(told, 1);
  // Its connection closing now tells the users the upgrade is off.
  fake().put.clear();
  cancel_server_upgrade(uploader);
  ASSERT_EQ(fake().put.size(), 1u);
  const auto& line = fake().put[0].job;
  std::string text;
  for (size_t i = 62; i + 1 < line.size() && line[i]; i += 2) text += char(line[i]);
  EXPECT_EQ(text, "KEROVA SERVER UPGRADE IS CANCELLED");
  EXPECT_EQ(update_supplier_session.load(), -1);
}

}  // namespace
