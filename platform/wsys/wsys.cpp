#include "platform/wsys/wsys.h"

#include <atomic>

#include "platform/wsys/headless.h"

namespace {
std::atomic<const wsys_backend*> current{nullptr};
}

void wsys_set_backend(const wsys_backend* backend) { current = backend; }

const wsys_backend& wsys_current() {
  const wsys_backend* b = current.load();
  return b ? *b : headless_backend();
}
