// Random bytes for keys, paddings and secrets, straight from the kernel's
// source (platform/random.h), so that the crypto library needs nothing of
// the window system.
#pragma once

#include <cstddef>

// Fills buffer; a failure of the source is a failed check, as for
// random_bytes (core/os_services.h).
void crypto_random_bytes(void* buffer, size_t n);
