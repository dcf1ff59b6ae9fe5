#include "core/entry.h"

#include <cstdio>

// Replaced by the real entry (self check, role choice) as it lands.
int program_main(int, char**) {
  std::fputs("kerova: no role can run yet\n", stderr);
  return 255;
}
