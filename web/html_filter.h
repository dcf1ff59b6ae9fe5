// The filter every posted message passes before it is stored: only a few
// tags and attributes survive, every kept attribute is written between
// single quotes with its quotes and angle brackets escaped, links keep only
// relative, http, https and mailto targets, styles cannot load anything
// nor leave the message's box, and images show only forum images and
// emoticon icons. The discussion page later shows the result as it is. No
// database access of its own: forum images go through the caller's hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Called for an image source "/img/N.jpg": true with the number of the new
// link the message gets, false to drop the source.
using forum_image_hook = std::function<bool(uint64_t n, uint64_t& new_n)>;

// The text up to its first zero byte, filtered.
std::string filter_posted_html(std::string_view text, const forum_image_hook& image);

// The parts of the filter that tests hold against browsers' rules.
// A link target after entities are decoded and control bytes removed:
// relative, or with one of the schemes http, https and mailto.
bool link_target_allowed(std::string_view value);
// A style that names no resource (url(), image(), @import, expression,
// escapes and the like), after entities are decoded.
bool style_value_allowed(std::string_view value);
// The declarations of a style (entities decoded) that keep the element
// inside the message: known properties only, no positioning other than
// static and relative, no negative margins or indents; comments removed.
// The whole text when every declaration stays, "" when none does.
std::string filter_style_value(std::string_view value);
// Character references of an attribute value decoded as a browser does
// (decimal, hexadecimal and the common names; the rest kept as written).
std::string decode_character_references(std::string_view value);
