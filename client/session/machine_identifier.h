// The machine identifier sent with every login response: 12 random bytes
// and their Adler-32, kept in PARAMETERS record 99 and in the user's stored
// value "Serial" so that a new inventory on the same computer keeps it; and
// the flag that says the client runs as a guest of a virtual machine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

constexpr uint32_t machine_identifier_size = 16;
using machine_identifier = std::array<uint8_t, machine_identifier_size>;

// Adler-32 of the first 12 bytes.
uint32_t serial_checksum(std::span<const uint8_t> bytes);
// Exactly 16 bytes whose last four are the little-endian checksum of the rest.
bool serial_is_valid(std::span<const uint8_t> bytes);

// Record 99, or the stored value, or a new identifier; all in one
// INVENTORY.DB transaction. 0, or the database code (the caller abandons
// the login).
[[nodiscard]] int get_machine_identifier(machine_identifier& id, uint8_t& guest);

// A process of a known guest agent runs. On Linux there is no program
// folder of the host's kind to look into, so only processes count.
bool detect_virtual_machine();
// Whether one of the names is a running process's name ("/proc/N/comm").
bool find_process(std::span<const std::string_view> names);
// Tests only: where the process names come from (nullptr: /proc).
void set_process_root_for_tests(const char* folder);
