// The entry information of the domains the client has open: the current
// domain's rights, the target domain's look, and the colour replies.
#pragma once

#include <cstdint>
#include <span>

int treat_event_domain_enter_info_changed(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_get_kerova_colors(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_get_domain_colors(uint8_t ch, int32_t session, std::span<const uint8_t> job);
