// What the scripts of worn objects do to the wearer's client: take worn
// items off, restrict the wearer, keep values in the inventory.
#pragma once

#include <cstdint>
#include <span>

int treat_event_unwear_simple_containers(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_block_worn_attachment(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_save_data_in_inventory(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_load_data_from_inventory(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_unwear_object(uint8_t ch, int32_t session, std::span<const uint8_t> job);
