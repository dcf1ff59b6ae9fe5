#include "server/executable_requests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/self_update.h"
#include "core/trace.h"
#include "net/crypto/signed_exe.h"
#include "net/job_types.h"
#include "platform/program_path.h"
#include "server/daily_schedule.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/server_steps.h"
#include "server/sessions.h"

namespace {

// Written by the channel-7 thread only (the handlers and the release at
// the session's close).
std::vector<uint8_t> upload;
uint32_t upload_total = 0;
uint32_t received = 0;
bool upgrade_announced = false;

std::string served_file_for_tests;
void (*install_for_tests)(std::span<const uint8_t>) = nullptr;

std::vector<uint8_t> served_program() {
  return read_file_with_retry(served_file_for_tests.empty() ? own_program_file_name()
                                                            : served_file_for_tests.c_str());
}

int serve_piece(uint64_t offset, uint32_t piece, uint32_t reply_type, int32_t session,
                uint8_t channel) {
  std::vector<uint8_t> file = served_program();
  if (offset > file.size()) return -1;
  const uint32_t count = uint32_t(std::min<uint64_t>(file.size() - offset, piece));
  std::vector<uint8_t> reply(8 + size_t(piece), 0);
  store_u32(reply.data(), reply_type);
  store_u32(reply.data() + 4, count);
  std::memcpy(reply.data() + 8, file.data() + offset, count);
  server_put_job(channel, uint32_t(session), reply);
  return 0;
}

int refuse_upload(int n) {
  trace_printf("error: treat_request_put_client_executable (%d)\n", n);
  return -1;
}

// Writes the new version beside the program, starts it and ends this
// process; the new one waits for our end before it takes the file and the
// port.
[[noreturn]] void install_new_version(std::span<const uint8_t> file) {
  const std::string name = new_version_name(get_program_path());
  write_file_with_retry(name, file);
  fatal_check(::chmod(name.c_str(), 0755) == 0, "install_new_version(): chmod");
  trace_printf("info: starting process %s\n", name.c_str());
  server_sleep_ms(2000);
  fatal_check(start_process(name, "") == 0, "install_new_version(): start_process");
  trace_printf("info: dying ...\n");
  // Other threads still run: end at once, as a kill would (the database
  // journal covers any transaction in flight).
  ::_exit(0);
}

void release_upload() {
  std::vector<uint8_t>().swap(upload);
  upload_total = 0;
  received = 0;
}

}  // namespace

int treat_request_get_client_executable(std::span<const uint8_t> job, int32_t session,
                                        uint8_t channel) {
  const uint64_t offset = uint64_t(load_u32(job.data() + 4)) * EXECUTABLE_CHUNK;
  return serve_piece(offset, EXECUTABLE_CHUNK, REPLY_TYPE_GET_CLIENT_EXECUTABLE, session, channel);
}

int treat_request_get_client_executable2(std::span<const uint8_t> job, int32_t session,
                                         uint8_t channel) {
  return serve_piece(load_u32(job.data() + 4), EXECUTABLE_PIECE,
                     REPLY_TYPE_GET_CLIENT_EXECUTABLE2, session, channel);
}

int treat_request_put_client_executable(std::span<const uint8_t> job, int32_t session,
                                        uint8_t channel) {
  if (session != update_supplier_session.load()) return refuse_upload(1);
  if (job.size() < 16 || job.size() != size_t(load_u32(job.data() + 12)) + 16)
    return refuse_upload(2);
  const uint32_t total = load_u32(job.data() + 8);
  const uint32_t length = load_u32(job.data() + 12);
  if (total > EXECUTABLE_UPLOAD_MAX) return refuse_upload(3);
  if (upload.empty() && received == 0 && upload_total == 0) {
    upload.assign(total, 0);
    upload_total = total;
  } else if (total != upload_total) {
    return refuse_upload(4);
  }
  if (uint64_t(received) + length > upload_total) return refuse_upload(5);
  std::memcpy(upload.data() + received, job.data() + 16, length);
  received += length;
  uint8_t reply[8];
  store_u32(reply, REPLY_TYPE_PUT_CLIENT_EXECUTABLE);
  store_u32(reply + 4, received);
  server_put_job(channel, uint32_t(session), reply);
  if (received < upload_total) return 0;
  trace_printf("info: server exec reception complete (%u  bytes)\n", unsigned(received));
  if (!executable_authentication_successful(upload, EXECUTABLE_SIGNATURE_MARKER)) {
    trace_printf("error: executable_authentication_successful() failed - abort upgrade\n");
    return -1;
  }
  // Only a verified program makes the server tell its users and keep their
  // places.
  announce_server_upgrade();
  upgrade_announced = true;
  if (install_for_tests) {
    install_for_tests(upload);
    return 0;
  }
  install_new_version(upload);
}

void cancel_server_upgrade(int32_t session) {
  if (session != update_supplier_session.load()) return;
  if (upgrade_announced) announce_server_upgrade_cancelled();
  upgrade_announced = false;
  release_upload();
  release_update_supplier(session);
}

void world_free_channel7_structures(int32_t session) { cancel_server_upgrade(session); }

bool server_self_update() { return program_self_update(); }

void set_served_program_file_for_tests(const std::string& path) { served_file_for_tests = path; }

void set_upgrade_install_for_tests(void (*install)(std::span<const uint8_t> file)) {
  install_for_tests = install;
  release_upload();
  upgrade_announced = false;
}
