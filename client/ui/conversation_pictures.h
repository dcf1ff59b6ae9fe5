// The Conversation window's side of the chat pictures: a picture a line
// shows that is not ready is fetched once per window life: from the
// client cache when it is there (on_chat_picture_arrived decodes it and
// posts 200), else asked of the server (REQUEST_TYPE_LOAD_CONTAINERS on
// channel 6 with reply class 12, whose arrival does the same). Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t CHAT_PICTURE_REPLY_CLASS = 12;
// Signatures remembered as fetched; past it the memory starts again.
inline constexpr size_t chat_pictures_fetched_max = 4096;

// The window met a picture that is not ready (called outside the table lock).
void want_chat_picture(const uint8_t sign[16]);
// How want_chat_picture fetches one the first time (tests replace it).
extern void (*fetch_chat_picture)(const uint8_t sign[16]);
void fetch_chat_picture_from_cache_or_server(const uint8_t sign[16]);
// The fetched signatures forgotten (a new window life, tests).
void forget_fetched_chat_pictures();
