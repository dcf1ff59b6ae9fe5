// The kernel's cryptographic random source, one caller at a time: the login,
// key generation, job encryption and scripts draw from several threads.
#pragma once

#include <cstdint>
#include <span>

// Fills buf from getrandom(2) under the source's lock; 0, or -1 when the
// kernel cannot give the bytes.
int random_fill(std::span<uint8_t> buf);
