// Files with retries and the program's folder. The retried operations serve
// the self-update and data the program cannot do without: they either
// succeed or end the process.
#include "core/os_services.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "core/fatal.h"
#include "platform/files.h"
#include "platform/program_path.h"

namespace {

constexpr int RETRY_PAUSE_MS = 1000;
constexpr int RETRY_COUNT = 120;

void sleep_pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<void (*)(int)> retry_pause{sleep_pause};

void pause_before_retry() { retry_pause.load()(RETRY_PAUSE_MS); }

// Opens with the retry rule; retry_missing tells whether "not found" is retried too.
// Returns 0, or -2 when not found and that is not retried.
int open_with_retry(std::string_view name, bool create, bool retry_missing, os_file& f,
                    const char* what) {
  for (int attempt = 0;; ++attempt) {
    int rc = create ? file_create(name, FILE_SHARE_READ_ACCESS, f) : file_open_read(name, f);
    if (rc == 0) return 0;
    if (rc == FILE_NOT_FOUND && !retry_missing) return rc;
    if (attempt == RETRY_COUNT) fatal_check_failed(what);
    pause_before_retry();
  }
}

}  // namespace

void set_retry_pause_for_tests(void (*pause)(int milliseconds)) {
  retry_pause = pause ? pause : sleep_pause;
}

bool file_exists(std::string_view name) {
  os_file f;
  return file_open_read(name, f) == 0;
}

bool file_exists_with_retry(std::string_view name) {
  os_file f;
  return open_with_retry(name, false, false, f, "file_exists_with_retry: open") == 0;
}

std::vector<uint8_t> read_file_with_retry(std::string_view name) {
  os_file f;
  open_with_retry(name, false, true, f, "read_file_with_retry: open");
  int64_t size = file_size(f);
  if (size < 0) fatal_check_failed("read_file_with_retry: size");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (file_read(f, bytes) != size) fatal_check_failed("read_file_with_retry: read");
  if (file_close(f) != 0) fatal_check_failed("read_file_with_retry: close");
  return bytes;
}

void write_file_with_retry(std::string_view name, std::span<const uint8_t> bytes) {
  os_file f;
  open_with_retry(name, true, true, f, "write_file_with_retry: create");
  if (file_write(f, bytes) != static_cast<int64_t>(bytes.size()))
    fatal_check_failed("write_file_with_retry: write");
  if (file_close(f) != 0) fatal_check_failed("write_file_with_retry: close");
}

int read_file_to_array(std::u16string_view name, std::vector<uint8_t>& out) {
  out.clear();
  os_file f;
  int rc = file_open_read(file_name_from_utf16(name), f);
  if (rc < 0) return rc;
  int64_t size = file_size(f);
  if (size < 0) return static_cast<int>(size);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  int64_t got = file_read(f, bytes);
  if (got < 0) return static_cast<int>(got);
  if (got != size) return -1;  // the file shrank under us
  out = std::move(bytes);
  return 0;
}

int create_directory(std::string_view name) { return file_create_directory(name); }

int set_current_directory_to_exe_folder() {
  std::string path = get_program_path();
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return FILE_PATH_NOT_FOUND;
  std::string folder = cut == 0 ? std::string("/") : path.substr(0, cut);
  return ::chdir(folder.c_str()) == 0 ? 0 : file_code_from_errno(errno);
}
