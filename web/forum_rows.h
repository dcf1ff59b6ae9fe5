// The forum's stored rows beyond their keys: where each field of TOPIC,
// DISCUSSION, MESSAGE, SIGNALED, MSG_DATA, FORUM_LINK, FORUM_IMAGE and the
// site files WSBU and WSBC lies in its row. Dates are 14-character UTC texts
// "YYYYMMDDhhmmss" (first byte 0: none), compared as text.
#pragma once

#include <cstdint>

#include "tables/discussion_table.h"
#include "tables/forum_image_table.h"
#include "tables/forum_link_table.h"
#include "tables/message_table.h"
#include "tables/msg_data_table.h"
#include "tables/signaled_table.h"
#include "tables/topic_table.h"
#include "tables/wsbc_table.h"
#include "tables/wsbu_table.h"

constexpr uint32_t FORUM_DATE_SIZE = 14;

// A panel: 80 UTF-16 units of name, the messages of all its discussions,
// the time of its latest message and its two access levels.
namespace topic_row {
constexpr uint32_t name = 12, name_units = 80, message_count = 172, last_message_dtf = 176,
                   view_level = 190, post_level = 191;
}
static_assert(topic_row::post_level < topic_table::row_size);

// A discussion: numbered in its domain; dtf is the time of its latest message.
namespace discussion_row {
constexpr uint32_t topic_id = 8, dtf = 12, subject = 26, subject_units = 80, author = 186,
                   message_count = 194, closed = 198;
}
static_assert(discussion_row::subject + 2 * discussion_row::subject_units == discussion_row::author);
static_assert(discussion_row::closed < discussion_table::row_size);

// A message: 1 .. message_count of its discussion; rows leave only with the
// discussion or the domain.
namespace message_row {
constexpr uint32_t topic = 12, author = 16, posted_dtf = 24, msg_id = 38, signaled = 46,
                   signaled_by = 47, report_note = 55, report_note_size = 160, signaled_dtf = 215,
                   deleted = 229, deleted_by = 230, background_kind = 238, background_colour = 242,
                   background_image = 246;
}
static_assert(message_row::report_note + message_row::report_note_size == message_row::signaled_dtf);
static_assert(message_row::background_image + 8 <= message_table::row_size);

namespace signaled_row {
constexpr uint32_t dtf = 12, topic_id = 26;
}
static_assert(signaled_row::topic_id + 4 <= signaled_table::row_size);

// Message texts in pages of 484 bytes; the whole length in every page.
namespace msg_data_row {
constexpr uint32_t page = 8, text_length = 12, text = 16, text_page = 484;
}
static_assert(msg_data_row::text + msg_data_row::text_page == msg_data_table::row_size);

// Links of uploaded images: typ 0 uploaded (link holds the upload time),
// 2 used by the message {domain, discussion, message_nr}, 255 a marker.
namespace forum_link_row {
constexpr uint32_t link_domain = 9, link_discussion = 13, link_message = 17, upload_time = 9,
                   signature = 25, uploader = 41, panel = 49;
constexpr uint8_t UPLOADED = 0, IN_MESSAGE = 2, MARKER = 255;
}
static_assert(forum_link_row::panel + 4 <= forum_link_table::row_size);

// Uploaded images in pages of 32768 bytes; page 0 holds the reference count
// and the image's size.
namespace forum_image_row {
constexpr uint32_t page = 16, reference_count = 20, image_size = 24, data = 28, data_page = 32768;
}
static_assert(forum_image_row::data + forum_image_row::data_page == forum_image_table::row_size);

// Site files: the stamp and size in the WSBU row's data, the content in
// WSBC pieces of 8192 bytes.
namespace site_file_row {
constexpr uint32_t url_size = 80, stamp = 88, size = 96;
constexpr uint32_t piece_page = 8, piece_size = 12, piece_data = 16, piece_bytes = 8192;
}
static_assert(site_file_row::size + 4 == wsbu_table::row_size);
static_assert(site_file_row::piece_data + site_file_row::piece_bytes == wsbc_table::row_size);
