// The kernel's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

// Fills buf from getrandom(2); 0, or -1 when the kernel cannot give the bytes.
int random_fill(std::span<uint8_t> buf);
