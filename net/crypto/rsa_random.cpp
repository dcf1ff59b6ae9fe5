// The padding seeds and prime candidates come straight from the kernel's
// generator.
#include "net/crypto/rsa_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void rsa_random_bytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("error: getrandom failed\n", stderr);
      std::abort();
    }
    p += n;
    size -= size_t(n);
  }
}
