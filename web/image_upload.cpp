// Pictures uploaded from the message editor: checked, fitted into
// 2500 x 2000, kept as they came or as JPEG, stored once per content and
// given a link number that belongs to the uploader until a message uses it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/little_endian.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "image/image.h"
#include "image/image_writer.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/image_upload.h"
#include "web/parameters.h"
#include "web/reply.h"
#include "web/visitor.h"

namespace {

// The most pixels an uploaded frame may announce: a larger one is refused
// from its header, before anything is allocated for it.
constexpr uint64_t UPLOAD_PIXEL_BUDGET = 40000000;

// One budget of memory for every upload decode in flight: a decode takes
// its estimate before it starts and waits while the budget cannot hold it.
// The estimate is what the decoder holds (about five bytes a pixel of the
// announced frame, measured on 40-Mpixel pictures), the fitted copy and
// the encoded JPEG.
constexpr uint64_t UPLOAD_DECODE_BYTES_PER_PIXEL = 5;
constexpr uint32_t UPLOAD_DECODE_WAIT_SECONDS = 60;

std::mutex budget_lock;
std::condition_variable budget_freed;
uint64_t budget_in_use = 0;
uint64_t budget_peak = 0;
uint64_t budget_bytes = 0;  // 0 until read from the settings

uint64_t decode_budget() {
  if (budget_bytes == 0) {
    std::string text;
    read_setting(settings_keys::server_web_decode_budget_mb, text);
    unsigned long long mb = std::strtoull(text.c_str(), nullptr, 10);
    if (mb == 0) mb = std::strtoull(settings_keys::server_web_decode_budget_mb.default_value, nullptr, 10);
    budget_bytes = uint64_t(mb) << 20;
  }
  return budget_bytes;
}

uint64_t decode_estimate(uint32_t width, uint32_t height, size_t file_bytes) {
  uint32_t w = 0, h = 0;
  fit_image_size(width, height, w, h);
  return uint64_t(width) * height * UPLOAD_DECODE_BYTES_PER_PIXEL + uint64_t(w) * h * 4 +
         2 * uint64_t(file_bytes);
}

// The estimate taken from the budget for as long as it lives. taken is
// false when the estimate alone is above the budget, or the budget did not
// free enough within UPLOAD_DECODE_WAIT_SECONDS.
struct decode_reservation {
  uint64_t bytes = 0;
  bool taken = false;
  explicit decode_reservation(uint64_t estimate) {
    std::unique_lock<std::mutex> lock(budget_lock);
    const uint64_t budget = decode_budget();
    if (estimate > budget) return;
    if (!budget_freed.wait_for(lock, std::chrono::seconds(UPLOAD_DECODE_WAIT_SECONDS),
                               [&] { return budget_in_use + estimate <= budget; }))
      return;
    budget_in_use += estimate;
    if (budget_in_use > budget_peak) budget_peak = budget_in_use;
    bytes = estimate;
    taken = true;
  }
  ~decode_reservation() {
    if (!taken) return;
    {
      std::lock_guard<std::mutex> lock(budget_lock);
      budget_in_use -= bytes;
    }
    budget_freed.notify_all();
  }
};

const char too_large_page[] =
    "<html><head><title>ERROR</title></head><body><h1>too large</h1></body></html>";
const char illegal_image_page[] =
    "<html><head><title>ERROR</title></head><body><h1>illegal image</h1></body></html>";

}  // namespace

void fit_image_size(uint32_t width, uint32_t height, uint32_t& out_width, uint32_t& out_height) {
  out_width = width;
  out_height = height;
  if (width <= UPLOAD_MAX_WIDTH && height <= UPLOAD_MAX_HEIGHT) return;
  if (uint64_t(width) * UPLOAD_MAX_HEIGHT >= uint64_t(height) * UPLOAD_MAX_WIDTH) {
    out_width = UPLOAD_MAX_WIDTH;
    out_height = uint32_t((uint64_t(height) * UPLOAD_MAX_WIDTH + width / 2) / width);
  } else {
    out_height = UPLOAD_MAX_HEIGHT;
    out_width = uint32_t((uint64_t(width) * UPLOAD_MAX_HEIGHT + height / 2) / height);
  }
  if (out_width == 0) out_width = 1;
  if (out_height == 0) out_height = 1;
}

bool read_image_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height) {
  width = height = 0;
  image_stream stream;
  if (decode_received_image(bytes, stream) < 0) return false;
  image_reader_read_info(stream, width, height);
  return image_reader_close(stream) >= 0;
}

bool prepare_uploaded_image(std::vector<uint8_t>& bytes) {
  if (bytes.size() < 3) return false;
  uint32_t width = 0, height = 0;
  if (!read_image_size(bytes, width, height) || uint64_t(width) * height > UPLOAD_PIXEL_BUDGET)
    return false;
  pixel_image pixels;
  if (decode_image_file_to_pixels(bytes, pixels, UPLOAD_PIXEL_BUDGET) < 0) return false;
  if (pixels.width > UPLOAD_MAX_WIDTH || pixels.height > UPLOAD_MAX_HEIGHT) {
    uint32_t w = 0, h = 0;
    fit_image_size(pixels.width, pixels.height, w, h);
    if (replace_with_converted_image(pixels, w, h, 0xFF000000, true, true, true) < 0) return false;
  }
  image_write_options options;
  options.format = IMAGE_FORMAT_JPEG;
  options.quality = 80;
  std::vector<uint8_t> jpeg;
  if (encode_image(pixels, options, jpeg) < 0) return false;
  const bool gif = bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F';
  const bool png = bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N';
  if ((gif && bytes.size() <= UPLOAD_KEPT_GIF_BYTES) || (png && bytes.size() <= UPLOAD_KEPT_PNG_BYTES))
    return true;
  if (jpeg.size() <= bytes.size()) bytes = std::move(jpeg);
  return true;
}

void upload_picture(uint32_t handler, const http_request& request, std::string& reply) {
  reply.clear();
  std::vector<uint8_t> bytes;
  // Read where the spooled body holds it: a copy in a file of its own would
  // take the body's size on disk a second time.
  int r = read_post_parameter_file(request, "thefile", UPLOAD_MAX_BYTES, bytes);
  if (r > 0) {
    reply = too_large_page;
    return;
  }
  if (r < 0) return;
  {
    uint32_t announced_width = 0, announced_height = 0;
    if (bytes.size() < 3 || !read_image_size(bytes, announced_width, announced_height) ||
        uint64_t(announced_width) * announced_height > UPLOAD_PIXEL_BUDGET) {
      reply = illegal_image_page;
      return;
    }
    // Decodes in flight share one budget: this one waits for its share, and
    // one that the whole budget could not hold is too large.
    decode_reservation reservation(decode_estimate(announced_width, announced_height, bytes.size()));
    if (!reservation.taken) {
      reply = too_large_page;
      return;
    }
    if (!prepare_uploaded_image(bytes)) {
      reply = illegal_image_page;
      return;
    }
  }
  uint32_t width = 0, height = 0;
  if (!read_image_size(bytes, width, height)) return;
  char side[65];
  get_post_parameter(request, "side", side, sizeof side, "");
  uint64_t seq = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "upload_picture()");
    purge_stale_upload();
    uint8_t signature[16];
    store_forum_image(bytes, signature);
    uint8_t link[forum_link_table::row_size] = {};
    forum_link_table::set_typ(link, forum_link_row::UPLOADED);
    store_i64(link + forum_link_row::upload_time, get_unique_time_stamp());
    std::memcpy(link + forum_link_row::signature, signature, 16);
    store_i64(link + forum_link_row::uploader, visitor_of(handler).group_user);
    seq = insert_forum_link(link);
    transaction.commit_or_stop("upload_picture()");
  }
  const std::string url = "/img/" + std::to_string(seq) + ".jpg";
  if (side[0] == '1') {
    reply = "<!DOCTYPE html><head><script>function ld() {  opener.oDiv.focus();  opener.oCol.value = '" +
            std::to_string(seq) + "';  opener.oDiv.style.cssText = 'background-image:url(" + url +
            ")';  window.close(); } </script></head><body onload=ld()>";
  } else {
    reply =
        "<!DOCTYPE html><head><script>function createFragment(htmlStr) { var frag = "
        "document.createDocumentFragment(),  temp = document.createElement('div'); temp.innerHTML "
        "= htmlStr; while(temp.firstChild)  { frag.appendChild(temp.firstChild); } return frag; } "
        "function ld() {  opener.oDiv.focus();  var sel = opener.getSelection();  if (sel!=null)  "
        "{   var rng = sel.getRangeAt(0);   if (rng!=null){ rng.deleteContents(); "
        "rng.insertNode(createFragment('<IMG src=" +
        url + " width=" + std::to_string(width) + " height=" + std::to_string(height) +
        ">')); opener.getSelection().removeAllRanges(); }  } window.close(); } "
        "</script></head><body onload=ld()>";
  }
  end_page(handler, reply);
}

uint64_t upload_decode_peak_for_tests() {
  std::lock_guard<std::mutex> lock(budget_lock);
  return budget_peak;
}

void set_upload_decode_budget_for_tests(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(budget_lock);
  budget_bytes = bytes;
  budget_peak = 0;
}

uint64_t upload_decode_estimate(uint32_t width, uint32_t height, size_t file_bytes) {
  return decode_estimate(width, height, file_bytes);
}
