// The small requests that only record or set a value: statistics
// keep-alives (channel 1), the client's activity bits (channel 4) and the
// web server's setting byte (channel 6, administrators only).
#pragma once

#include <atomic>
#include <cstdint>

// A keep-alive is counted when the sender's clock is within 6 hours.
constexpr int64_t KEEP_ALIVE_CLOCK_WINDOW = 216000000000LL;

// The web server's setting byte, set by REQUEST_TYPE_CHANGE_SETTINGS.
extern std::atomic<uint8_t> web_server_setting;
