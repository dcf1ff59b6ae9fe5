// The non-page answers of the site: the emoticon picker and its icons,
// images of the world's image containers, uploaded forum images and the
// site files stored by the website page jobs.
#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/resources.h"
#include "core/trace.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "emoticons/emoticons.h"
#include "image/image.h"
#include "image/image_writer.h"
#include "image/texture.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/web.h"
#include "web/visitor.h"

std::string emoticon_picker_page() {
  std::string page =
      "<!DOCTYPE html><head><script>function createFragment(htmlStr) { var frag = "
      "document.createDocumentFragment(),  temp = document.createElement('div'); temp.innerHTML "
      "= htmlStr; while(temp.firstChild)  { frag.appendChild(temp.firstChild); } return frag; } "
      "function ins(nr) {  opener.oDiv.focus();  var sel = opener.getSelection();  if "
      "(sel!=null)  {   var rng = sel.getRangeAt(0);   if (rng!=null){ "
      "rng.setStart(rng.endContainer, rng.endOffset); rng.insertNode(createFragment('<IMG "
      "src=/icon' + nr + '.gif class=emoticon>')); rng.setStart(rng.endContainer, "
      "rng.endOffset); }  }} </script></head><body><center><table border=0 cellspacing=0 "
      "cellpadding=0>";
  for (int i = 0; i < emoticon_index.count; i++) {
    if (i % 16 == 0) page += "<tr>";
    const std::string id = std::to_string(emoticon_index.ids[i]);
    page += "<td><a href=javascript:ins(" + id + ")><img src=/icon" + id + ".gif class=emoticon></a>";
  }
  page += "</table></center></body></html>";
  return page;
}

std::vector<uint8_t> emoticon_icon_gif(uint32_t n) {
  std::vector<uint8_t> out;
  const int cells = emoticon_cell_count();
  const int per_row = emoticon_cells_per_row();
  if (emoticon_sheet.empty() || per_row <= 0 || n >= uint32_t(cells)) return out;
  const uint32_t x0 = EMOTICON_CELL * (n % uint32_t(per_row));
  const uint32_t y0 = EMOTICON_CELL * (n / uint32_t(per_row));
  if (x0 + EMOTICON_CELL > emoticon_sheet.width || y0 + EMOTICON_CELL > emoticon_sheet.height)
    return out;
  pixel_image icon;
  allocate_pixel_image(icon, EMOTICON_CELL, EMOTICON_CELL);
  for (uint32_t y = 0; y < EMOTICON_CELL; y++)
    for (uint32_t x = 0; x < EMOTICON_CELL; x++) {
      uint32_t p = emoticon_sheet.pixel(x0 + x, y0 + y);
      if ((p & 0xFFFFFF) == 0x3E3E3E) p &= 0xFFFFFF;
      icon.set_pixel(x, y, p);
    }
  image_write_options options;
  options.format = IMAGE_FORMAT_GIF;
  options.colours = 256;
  options.alpha_mode = 1;
  if (encode_image(icon, options, out) < 0) out.clear();
  return out;
}

bool container_image_for_web(const std::vector<uint8_t>& content, std::vector<uint8_t>& out) {
  out.clear();
  if (content.size() < 17) return false;
  // Not an image container: nothing to show (a stored row of the wrong kind
  // is no reason to stop the server).
  if ((content[0] & 0x0F) != 1) return false;
  const uint8_t alpha = content[6];
  const std::span<const uint8_t> file(content.data() + IMAGE_BLOB_HEADER, content.size() - IMAGE_BLOB_HEADER);
  pixel_image image;
  if (content[12]) {
    static const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
    if (alpha == 0 || std::memcmp(file.data(), png, 4) == 0) {
      out.assign(file.begin(), file.end());
      return true;
    }
    if (decode_image_file_to_pixels(file, image) < 0) return false;
  } else {
    const uint32_t width = load_u16(content.data() + 2), height = load_u16(content.data() + 4);
    if (width == 0 || height == 0 || file.size() != size_t(width) * height * 4) return false;
    allocate_pixel_image(image, width, height);
    std::memcpy(image.data(), file.data(), file.size());
  }
  if (encode_image_as_png(image, alpha > 2 ? 2 : alpha, out) < 0) {
    out.clear();
    return false;
  }
  return true;
}

std::vector<uint8_t> forum_image_for_visitor(uint64_t n, uint32_t handler) {
  std::vector<uint8_t> bytes;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "send_forum_image()");
  uint8_t link[forum_link_table::row_size];
  if (forum_link_usable(handler, n, link)) bytes = read_forum_image(link + forum_link_row::signature);
  transaction.commit_or_stop("send_forum_image()");
  return bytes;
}

bool read_site_file(std::string_view name, std::vector<uint8_t>& out) {
  out.clear();
  uint8_t u[wsbu_table::row_size] = {};
  std::memcpy(u, name.data(), std::min<size_t>(name.size(), site_file_row::url_size));
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "send_site_file()");
  if (!db_found(db_retrieve(server_tables[server_row::WSBU], u, db_equal, "url"),
                "send_site_file() : db_retrieve(WSBU)"))
    return false;
  const uint32_t size = load_u32(u + site_file_row::size);
  out.reserve(size);
  std::vector<uint8_t> piece(wsbc_table::row_size);
  for (uint32_t page = 0; out.size() < size; page++) {
    std::fill(piece.begin(), piece.end(), 0);
    wsbc_table::set_nr(piece.data(), wsbu_table::nr_of(u));
    wsbc_table::set_page(piece.data(), page);
    if (!db_found(db_retrieve(server_tables[server_row::WSBC], piece, db_equal, "PRIMARY"),
                  "send_site_file() : db_retrieve(WSBC)"))
      fatal_check_failed("send_site_file() : a piece of a stored site file is missing");
    const size_t n = std::min<size_t>(site_file_row::piece_bytes, size - out.size());
    out.insert(out.end(), piece.begin() + site_file_row::piece_data,
               piece.begin() + site_file_row::piece_data + n);
  }
  transaction.commit_or_stop("send_site_file()");
  return true;
}

int64_t highest_site_file_nr() {
  uint8_t r[wsbu_table::row_size] = {};
  if (!db_found(db_retrieve(server_tables[server_row::WSBU], r, db_last, "nr"),
                "website pages : db_retrieve(WSBU nr)"))
    return 0;
  return std::max<int64_t>(0, wsbu_table::nr_of(r));
}

void insert_site_file(const uint8_t* url, int64_t nr, const uint8_t* stamp,
                      std::span<const uint8_t> content) {
  uint8_t r[wsbu_table::row_size] = {};
  std::memcpy(r, url, site_file_row::url_size);
  wsbu_table::set_nr(r, nr);
  std::memcpy(r + site_file_row::stamp, stamp, 8);
  store_u32(r + site_file_row::size, uint32_t(content.size()));
  db_expect(db_insert(server_tables[server_row::WSBU], r), "website pages : db_insert(WSBU)");
  std::vector<uint8_t> piece(wsbc_table::row_size);
  for (uint32_t page = 0; size_t(page) * site_file_row::piece_bytes < content.size(); page++) {
    std::fill(piece.begin(), piece.end(), 0);
    wsbc_table::set_nr(piece.data(), nr);
    wsbc_table::set_page(piece.data(), page);
    wsbc_table::set_size(piece.data(), uint32_t(content.size()));
    const size_t at = size_t(page) * site_file_row::piece_bytes;
    const size_t n = std::min<size_t>(site_file_row::piece_bytes, content.size() - at);
    std::memcpy(piece.data() + site_file_row::piece_data, content.data() + at, n);
    db_expect(db_insert(server_tables[server_row::WSBC], piece), "website pages : db_insert(WSBC)");
  }
}

namespace {

// One default file from its resource, unless a file of that name is
// stored; inside the caller's transaction. The numbers lie below the
// mirrored sequence: a mirror never asks for them, and a page put later
// under the same name replaces the default as it would any page.
bool store_default_site_file(const char* name, int resource, int64_t nr) {
  uint8_t u[wsbu_table::row_size] = {};
  std::memcpy(u, name, std::strlen(name));
  if (db_found(db_retrieve(server_tables[server_row::WSBU], u, db_equal, "url"),
               "store_default_site_files() : db_retrieve(WSBU)"))
    return false;
  const embedded_resource* r = find_resource(resource, RESOURCE_TYPE_OWN);
  if (!r) {
    trace_printf("error: store_default_site_files() : the program holds no resource %d\n",
                 resource);
    return false;
  }
  std::memset(u, 0, sizeof u);
  std::memcpy(u, name, std::strlen(name));
  const uint8_t stamp[8] = {};
  insert_site_file(u, nr, stamp, {r->data, r->size});
  return true;
}

}  // namespace

void store_default_site_files() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "store_default_site_files()");
  int stored = 0;
  stored += store_default_site_file("en.html", 7201, -3);
  stored += store_default_site_file("fr.html", 7202, -2);
  stored += store_default_site_file("de.html", 7203, -1);
  transaction.commit_or_stop("store_default_site_files()");
  trace_printf("info: %d default site files stored\n", stored);
}
