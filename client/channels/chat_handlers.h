// The channel-3 handlers of the chat lines the server relays: each job's
// length is checked against its layout (a job that does not fit is traced
// and returns -1, which disconnects the session), only the server's session
// is heard, and the line goes to the pending chat queue (client/ui/chat_lines.h).
#pragma once

#include <cstdint>
#include <span>

using chat_job = std::span<const uint8_t>;

int treat_event_receive_chat_line(uint8_t channel, int32_t session, chat_job job);
int treat_event_receive_chat_line_from_object(uint8_t channel, int32_t session, chat_job job);
int treat_event_receive_chat_line_from_attachment(uint8_t channel, int32_t session, chat_job job);
int treat_event_receive_chat_flooding_complaint(uint8_t channel, int32_t session, chat_job job);
