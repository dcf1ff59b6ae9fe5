// The random source of the padding and the prime search.
#pragma once

#include <cstddef>

// Fills the buffer from the system's cryptographic generator; a failing
// generator stops the process.
void rsa_random_bytes(void* buffer, size_t size);
