#include "platform/host.h"

#include <climits>
#include <unistd.h>

std::string host_computer_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}
