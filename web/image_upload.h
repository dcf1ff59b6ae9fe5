// The memory budget that the decodes of all image uploads in flight share
// (the setting "web_decode_budget_mb"): a decode takes its estimate from it
// before it starts, waits while it cannot, and an upload whose estimate the
// whole budget cannot hold gets the "too large" page.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t upload_decode_estimate(uint32_t width, uint32_t height, size_t file_bytes);
// Tests: the highest sum of estimates in flight, and the budget in bytes
// (0: read from the settings again); setting it clears the peak.
uint64_t upload_decode_peak_for_tests();
void set_upload_decode_budget_for_tests(uint64_t bytes);
