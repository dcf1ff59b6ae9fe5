// The crash handler and the report it writes. Everything the report needs
// that is not safe to find out inside a signal handler (the program's path,
// the command line, the build time, the code ranges) is noted when the
// handler is installed; the handler itself uses only write(2)-style calls,
// fixed buffers and the alternate stack.
#include "core/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/code_location.h"
#include "core/crash_maps.h"
#include "core/crash_stack.h"
#include "core/crash_text.h"
#include "core/time.h"
#include "platform/program_path.h"

crash_switches crash_settings = {0, 0};

namespace {

constexpr size_t path_capacity = 4096;
constexpr int command_line_max = 260;
constexpr size_t alternate_stack_size = 256 * 1024;
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int exit_status = 255;  // the system's -1 as an 8-bit status
constexpr int message_limit = 128;
constexpr int message_location_max = 64;

// The exception table: the names written in the report.
enum exception_code : uint32_t {
  EXCEPTION_GUARD_PAGE_VIOLATION = 0x80000001,
  EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002,
  EXCEPTION_ACCESS_VIOLATION = 0xC0000005,
  EXCEPTION_OUT_OF_HEAP_MEMORY = 0xC0000017,
  EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D,
  EXCEPTION_DIVIDE_BY_ZERO = 0xC0000094,
  EXCEPTION_PRIV_INSTRUCTION = 0xC0000096,
  EXCEPTION_STACK_OVERFLOW = 0xC00000FD,
  // Ours: an abort, and a failed run-time check.
  EXCEPTION_ABORT = 0xE0000001,
  EXCEPTION_FAILED_CHECK = 0xE0000002,
};

struct exception_name {
  uint32_t code;
  const char* name;
};
constexpr exception_name exception_table[] = {
    {EXCEPTION_GUARD_PAGE_VIOLATION, "GUARD_PAGE_VIOLATION"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "DATATYPE_MISALIGNMENT"},
    {EXCEPTION_ACCESS_VIOLATION, "ACCESS_VIOLATION"},
    {EXCEPTION_OUT_OF_HEAP_MEMORY, "OUT_OF_HEAP_MEMORY"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "ILLEGAL_INSTRUCTION"},
    {EXCEPTION_DIVIDE_BY_ZERO, "DIVIDE_BY_ZERO"},
    {EXCEPTION_PRIV_INSTRUCTION, "PRIV_INSTRUCTION"},
    {EXCEPTION_STACK_OVERFLOW, "STACK_OVERFLOW"},
    {EXCEPTION_ABORT, "ABORT"},
    {EXCEPTION_FAILED_CHECK, "FAILED_CHECK"},
};

const char* name_of(uint32_t code) {
  for (const exception_name& e : exception_table)
    if (e.code == code) return e.name;
  return "EXCEPTION";
}

// Noted at installation.
std::atomic<bool> installed{false};
char program_path[path_capacity];
char report_path[path_capacity + 32];
char command_line[command_line_max + 1];
date_time_record build_date;
bool have_build_date = false;

// The first crashing thread sets it.
std::atomic<int> crashing{0};

// The report's output buffer; only the winning thread uses it.
char report_buffer[4096];

// Access kinds of an access violation.
enum : int { ACCESS_READ = 0, ACCESS_WRITE = 1, ACCESS_EXECUTE = 8, ACCESS_OTHER = 2 };

struct crash_event {
  uint32_t code;
  int access_kind;
  uint64_t fault_address;
  const char* check_text;  // failed check only
  const mcontext_t* registers;
};

void note_program_path() {
  // The path the program was started by: a link in a world folder puts the
  // report in that folder.
  std::string path = get_program_path();
  size_t n = path.size() < sizeof program_path - 1 ? path.size() : sizeof program_path - 1;
  std::memcpy(program_path, path.data(), n);
  program_path[n] = 0;
  const char* slash = std::strrchr(program_path, '/');
  size_t folder = slash ? static_cast<size_t>(slash - program_path) + 1 : 0;
  std::memcpy(report_path, program_path, folder);
  std::memcpy(report_path + folder, "CRASH-REPORT.TXT", 17);
}

void note_command_line() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  size_t n = 0;
  if (fd >= 0) {
    ssize_t got;
    while (n < command_line_max && (got = ::read(fd, command_line + n, command_line_max - n)) > 0)
      n += static_cast<size_t>(got);
    ::close(fd);
  }
  // Arguments are separated by zero bytes; the last one ends with one.
  while (n > 0 && command_line[n - 1] == 0) --n;
  for (size_t i = 0; i < n; ++i)
    if (command_line[i] == 0) command_line[i] = ' ';
  command_line[n] = 0;
}

void note_build_date() {
  // The time the linker wrote the program file.
  struct stat st;
  if (::stat(own_program_file_name(), &st) != 0 || st.st_mtime < 0) return;
  int64_t seconds = st.st_mtime;
  int64_t days = seconds / 86400;
  if (days > 2900000) return;  // past the calendar's end
  int64_t rest = seconds % 86400;
  build_date = date_time_record{1970, 1, 1, 0, 0, 0, 0, 0};
  add_days_to_date(build_date, static_cast<int32_t>(days));
  build_date.hour = static_cast<uint8_t>(rest / 3600);
  build_date.minute = static_cast<uint8_t>(rest / 60 % 60);
  build_date.second = static_cast<uint8_t>(rest % 60);
  have_build_date = true;
}

// "%02d/%02d/%04d %02d:%02d:%02d"
void put_date(crash_text& t, const date_time_record& d) {
  crash_put_dec(t, d.day, 2, true);
  crash_put_char(t, '/');
  crash_put_dec(t, d.month, 2, true);
  crash_put_char(t, '/');
  crash_put_dec(t, d.year, 4, true);
  crash_put_char(t, ' ');
  crash_put_dec(t, d.hour, 2, true);
  crash_put_char(t, ':');
  crash_put_dec(t, d.minute, 2, true);
  crash_put_char(t, ':');
  crash_put_dec(t, d.second, 2, true);
}

// "    %-48.48s" of "%s=%16x" and, for a non-zero value, "   (= %d)".
void write_register_value(crash_text& out, const char* name, uint64_t value) {
  char entry[64];
  crash_text e(entry, sizeof entry);
  crash_put(e, name);
  crash_put_char(e, '=');
  crash_put_hex(e, value, 16);
  if (value != 0) {
    crash_put(e, "   (= ");
    // A value that fits in 32 bits shows as a signed 32-bit number.
    int64_t shown = value <= UINT32_MAX ? static_cast<int32_t>(static_cast<uint32_t>(value))
                                        : static_cast<int64_t>(value);
    crash_put_dec(e, shown);
    crash_put_char(e, ')');
  }
  if (e.length > 48) e.length = 48;
  crash_pad_to(e, 48);
  crash_put(out, "    ");
  crash_put(out, std::string_view(entry, e.length));
}

// "%16x  %s line %d", "%16x  (%s)" or "%16x", at most 80 characters.
void write_stack_line(crash_text& out, uint64_t address) {
  code_location where;
  lookup_code_location(address, where);
  char line[81];
  crash_text l(line, 80);
  crash_put_hex(l, address, 16);
  if (where.line != 0) {
    crash_put(l, "  ");
    crash_put(l, where.name);
    crash_put(l, " line ");
    crash_put_dec(l, where.line);
  } else if (where.name[0] != 0) {
    crash_put(l, "  (");
    crash_put(l, where.name);
    crash_put_char(l, ')');
  }
  crash_put(out, std::string_view(line, l.length));
  crash_put(out, "\r\n");
}

void sink_line(void* context, uint64_t address) {
  write_stack_line(*static_cast<crash_text*>(context), address);
}
void sink_text(void* context, const char* text, size_t n) {
  crash_put(*static_cast<crash_text*>(context), std::string_view(text, n));
}

struct short_message {
  char text[message_limit + 64];
  crash_text t{text, sizeof text};
  bool full = false;
};

void add_message_frame(void* context, uint64_t address) {
  short_message& m = *static_cast<short_message*>(context);
  if (m.full) return;
  char location[message_location_max + 1];
  size_t n = format_code_location(address, location, sizeof location);
  if (m.t.length + n + 3 >= message_limit) {
    m.full = true;  // the first that does not fit ends the list
    return;
  }
  crash_put(m.t, ", ");
  crash_put(m.t, std::string_view(location, n));
}

// The failing thread's stack memory: the readable mapping holding the stack
// pointer or, after an overflow, the one just above it.
bool find_stack_region(uint64_t sp, uint64_t& start, uint64_t& end) {
  maps_reader r;
  if (!maps_open(r)) return false;
  maps_entry e;
  bool found = false;
  while (maps_next(r, e)) {
    if (!e.readable || !e.writable) continue;
    if (sp >= e.start && sp < e.end) {
      start = e.start;
      end = e.end;
      found = true;
      break;
    }
    if (e.start > sp && e.start - sp <= 1024 * 1024) {
      start = e.start;
      end = e.end;
      found = true;
      break;
    }
  }
  maps_close(r);
  return found;
}

bool in_program_code(uint64_t address) { return address_in_program_code(address); }

int open_report_file() {
  int fd;
  do {
    fd = ::open(report_path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

[[noreturn]] void sleep_until_the_end() {
  // Another thread is writing the report and will end the process.
  timespec day{86400, 0};
  while (::nanosleep(&day, &day) != 0 && errno == EINTR) {
  }
  ::_exit(exit_status);
}

[[noreturn]] void write_crash_report(const crash_event& ev) {
  if (crashing.exchange(1) != 0) sleep_until_the_end();

  int fd = crash_settings.write_report ? open_report_file() : -1;
  // With the file missing every write goes nowhere (the buffer only fills).
  crash_text out(report_buffer, sizeof report_buffer, fd);
  const mcontext_t& m = *ev.registers;
  uint64_t pc = static_cast<uint64_t>(m.gregs[REG_RIP]);
  uint64_t sp = static_cast<uint64_t>(m.gregs[REG_RSP]);
  uint64_t fp = static_cast<uint64_t>(m.gregs[REG_RBP]);

  date_time_record now;
  get_utc_date_time(now);
  crash_put(out, "crash date   : ");
  put_date(out, now);
  crash_put(out, " (gmt)\r\napplication  : ");
  crash_put(out, program_path);
  crash_put(out, "\r\ncommand line : ");
  crash_put(out, command_line);
  crash_put(out, "\r\ncompile date : ");
  if (have_build_date) put_date(out, build_date);
  crash_put(out, "\r\n\r\n");

  const char* name = name_of(ev.code);
  crash_put(out, name);
  if (ev.code == EXCEPTION_ACCESS_VIOLATION) {
    crash_put(out, " attempted ");
    crash_put(out, ev.access_kind == ACCESS_READ      ? "READ"
                   : ev.access_kind == ACCESS_WRITE   ? "WRITE"
                   : ev.access_kind == ACCESS_EXECUTE ? "EXECUTE"
                                                      : "ACCESS");
    crash_put(out, " at address ");
    crash_put_hex(out, ev.fault_address);
    crash_put(out, "\r\n");
  } else if (ev.code == EXCEPTION_FAILED_CHECK && ev.check_text) {
    crash_put(out, ": ");
    crash_put(out, std::string_view(ev.check_text, crash_text_length(ev.check_text, 200)));
  }
  crash_put(out, "\r\n");

  short_message message;
  crash_put(message.t, name);
  crash_put(message.t, " at ");
  char location[message_location_max + 1];
  crash_put(message.t,
            std::string_view(location, format_code_location(pc, location, sizeof location)));

  crash_put(out, "Call stack:\r\n");
  stack_walk_input walk{};
  walk.pc = pc;
  walk.sp = sp;
  walk.fp = fp;
  if (!find_stack_region(sp, walk.region_start, walk.region_end))
    walk.region_start = walk.region_end = 0;
  module_entry module;
  walk.guess = !address_in_program_code(pc) && find_module(pc, module);
  walk.in_program_code = in_program_code;
  walk.on_frame = add_message_frame;
  walk.frame_context = &message;
  static repeat_fold_state folding;  // too large for comfort on the signal stack
  folding = repeat_fold_state{};
  stack_line_sink sink{sink_line, sink_text, &out};
  walk_stack(walk, folding, sink);

  crash_put(out, "Registers:\r\n");
  struct pair {
    const char* left;
    int left_index;
    const char* right;
    int right_index;
  };
  static const pair rows[] = {
      {"RAX", REG_RAX, "R8", REG_R8},   {"RBX", REG_RBX, "R9", REG_R9},
      {"RCX", REG_RCX, "R10", REG_R10}, {"RDX", REG_RDX, "R11", REG_R11},
      {"RSI", REG_RSI, "R12", REG_R12}, {"RDI", REG_RDI, "R13", REG_R13},
      {"RBP", REG_RBP, "R14", REG_R14}, {"RSP", REG_RSP, "R15", REG_R15},
  };
  for (const pair& p : rows) {
    write_register_value(out, p.left, static_cast<uint64_t>(m.gregs[p.left_index]));
    write_register_value(out, p.right, static_cast<uint64_t>(m.gregs[p.right_index]));
    crash_put(out, "\r\n");
  }

  if (fd >= 0) {
    // What is written so far survives a failure in the module list.
    crash_flush(out);
    ::fdatasync(fd);
    crash_put(out, "\r\nMemory modules:\r\n");
    for_each_module(
        [](void* context, const module_entry& mod) {
          crash_text& o = *static_cast<crash_text*>(context);
          crash_put_hex(o, mod.start, 16);
          crash_put(o, " to ");
          crash_put_hex(o, mod.end, 16);
          crash_put_char(o, ' ');
          crash_put(o, mod.path);
          crash_put(o, "\r\n");
          return true;
        },
        &out);
  }
  for (int i = 0; i < 100; ++i) crash_put_char(out, '-');
  crash_put(out, "\r\n");
  crash_flush(out);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }

  if (crash_settings.show_message) {
    crash_text err(report_buffer, sizeof report_buffer, 2);
    crash_put(err, "kerova: ");
    crash_put(err, std::string_view(message.text, message.t.length));
    crash_put_char(err, '\n');
    crash_flush(err);
  }
  ::_exit(exit_status);
}

// Page-fault error code bits of the x86-64 processor.
constexpr uint64_t fault_write = 0x2;
constexpr uint64_t fault_fetch = 0x10;

void crash_signal_handler(int signal, siginfo_t* info, void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  crash_event ev{};
  ev.registers = &uc->uc_mcontext;
  ev.fault_address = reinterpret_cast<uint64_t>(info->si_addr);
  uint64_t error_code = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  ev.access_kind = (error_code & fault_fetch)   ? ACCESS_EXECUTE
                   : (error_code & fault_write) ? ACCESS_WRITE
                                                : ACCESS_READ;
  switch (signal) {
    case SIGSEGV: {
      ev.code = EXCEPTION_ACCESS_VIOLATION;
      // A general protection fault (say a non-canonical address) names no access.
      if (info->si_code == SI_KERNEL) ev.access_kind = ACCESS_OTHER;
      uint64_t sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
      uint64_t start, end;
      // A fault just below the thread's stack, close to its stack pointer,
      // is the stack running out.
      if (ev.access_kind != ACCESS_EXECUTE && info->si_code != SI_KERNEL &&
          ev.fault_address + 65536 >= sp && find_stack_region(sp, start, end) &&
          ev.fault_address < start)
        ev.code = EXCEPTION_STACK_OVERFLOW;
      break;
    }
    case SIGBUS:
      ev.code = info->si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT
                                            : EXCEPTION_ACCESS_VIOLATION;
      break;
    case SIGFPE:
      ev.code = EXCEPTION_DIVIDE_BY_ZERO;
      break;
    case SIGILL:
      ev.code = info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG
                    ? EXCEPTION_PRIV_INSTRUCTION
                    : EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    default:
      ev.code = EXCEPTION_ABORT;
      break;
  }
  write_crash_report(ev);
}

// The calling thread's alternate stack, released when the thread ends.
struct alternate_stack {
  void* memory = nullptr;
  size_t size = 0;

  alternate_stack() {
    long page = ::sysconf(_SC_PAGESIZE);
    size = alternate_stack_size + static_cast<size_t>(page);
    memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                    -1, 0);
    if (memory == MAP_FAILED) {
      memory = nullptr;
      return;
    }
    // A guard page below, so that an overflow of the handler itself faults.
    ::mprotect(memory, static_cast<size_t>(page), PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(memory) + page;
    ss.ss_size = alternate_stack_size;
    ::sigaltstack(&ss, nullptr);
  }
  ~alternate_stack() {
    if (!memory) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    ::munmap(memory, size);
  }
  alternate_stack(const alternate_stack&) = delete;
  alternate_stack& operator=(const alternate_stack&) = delete;
};

}  // namespace

void install_thread_crash_stack() {
  thread_local alternate_stack stack;
  (void)stack;
}

void install_crash_handler(bool write_report, bool show_message) {
  crash_settings.write_report = write_report ? 1 : 0;
  crash_settings.show_message = show_message ? 1 : 0;
  install_thread_crash_stack();
  if (installed.exchange(true)) return;
  note_program_path();
  note_command_line();
  note_build_date();
  prepare_code_locations(program_path);

  struct sigaction action {};
  action.sa_sigaction = crash_signal_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A fault inside the handler then ends the process at once instead of
  // entering the handler again (where it would wait for itself).
  sigemptyset(&action.sa_mask);
  for (int s : crash_signals) sigaddset(&action.sa_mask, s);
  for (int s : crash_signals) ::sigaction(s, &action, nullptr);
}

void crash_report_failed_check(const char* what) {
  if (!installed.load()) {
    static const char prefix[] = "fatal: check failed: ";
    (void)!::write(2, prefix, sizeof prefix - 1);
    if (what) (void)!::write(2, what, crash_text_length(what));
    (void)!::write(2, "\n", 1);
    std::abort();
  }
  ucontext_t here;
  ::getcontext(&here);
  crash_event ev{};
  ev.code = EXCEPTION_FAILED_CHECK;
  ev.check_text = what;
  ev.registers = &here.uc_mcontext;
  write_crash_report(ev);
}

const char* crash_report_path() {
  if (!installed.load() && report_path[0] == 0) note_program_path();
  return report_path;
}
