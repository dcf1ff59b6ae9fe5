#include "platform/wsys/wsys.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/wsys/headless.h"
#include "platform/wsys/wsys_trace.h"

namespace {
std::atomic<const wsys_backend*> current{nullptr};
std::atomic<wsys_message_handler> message_handler{nullptr};
std::atomic<void (*)()> wake_hook{nullptr};
std::atomic<wsys_file_dialog_runner> file_dialog_runner{nullptr};
}

void wsys_set_message_handler(wsys_message_handler handler) { message_handler = handler; }

int64_t wsys_deliver(wsys_window window, wsys_message& message) {
  wsys_message_handler h = message_handler.load();
  return h ? h(window, message) : 0;
}

void wsys_set_backend(const wsys_backend* backend) { current = backend; }

void wsys_set_wake(void (*wake)()) { wake_hook = wake; }

void wsys_wake() {
  if (void (*w)() = wake_hook.load()) w();
}

const wsys_backend& wsys_current() {
  const wsys_backend* b = current.load();
  return b ? *b : headless_backend();
}

void wsys_set_file_dialog_runner(wsys_file_dialog_runner runner) { file_dialog_runner = runner; }

int wsys_run_file_dialog_runner(const wsys_file_dialog_request& request, std::u16string& chosen) {
  wsys_file_dialog_runner r = file_dialog_runner.load();
  return r ? r(request, chosen) : -1;
}

namespace {
std::atomic<void (*)(const char*)> trace_writer{nullptr};
}

void wsys_set_trace(void (*writer)(const char* line)) { trace_writer = writer; }

void wsys_trace(const char* format, ...) {
  void (*w)(const char*) = trace_writer.load();
  if (!w) return;
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  w(line);
}
