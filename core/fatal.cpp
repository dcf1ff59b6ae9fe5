#include "core/fatal.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

[[noreturn]] void fatal_check_failed(const char* what) {
  // Plain write(2): the check may have failed anywhere, even with locks held.
  static const char prefix[] = "fatal: check failed: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  if (what) (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, "\n", 1);
  std::abort();
}
