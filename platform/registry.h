// The current user's stored values: one small file per value under
// $XDG_CONFIG_HOME/kerova/, readable by this user only. The key path
// Software\Kerova is that folder itself; other key paths become subfolders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The file that holds a value, or "" when the key path or name cannot name one (".", "..", '/',
// NUL).
std::string registry_value_file(std::string_view key_path, std::string_view value_name);
// Writes the value (mode 0600) through a temporary file and rename; 0 or a file code.
int registry_store_value(std::string_view key_path, std::string_view value_name,
                         std::span<const uint8_t> data);
// Reads the value into out; its size, -2 when absent, another negative code on failure.
int registry_load_value(std::string_view key_path, std::string_view value_name,
                        std::vector<uint8_t>& out);
