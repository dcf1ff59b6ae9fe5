// Query and POST parameters, and the index of spooled multipart bodies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "web/http.h"
#include "web/http_handler.h"
#include "web/parameters.h"

namespace {

struct query_request {
  url_parts url{};
  http_request request;
  explicit query_request(const std::string& target) {
    url_parts base{};
    EXPECT_EQ(parse_url("http://H", base), 0);
    base.port = 80;
    EXPECT_EQ(resolve_request_url(target, base, url), 0) << target;
    request.url = &url;
  }
};

std::string query(const std::string& target, const char* name, int* result = nullptr) {
  query_request q(target);
  char out[32];
  int r = get_query_parameter(q.request, name, out, sizeof out, "DEF");
  if (result) *result = r;
  return out;
}

std::string post(const std::string& body, const char* name, size_t size = 32) {
  http_request r;
  r.kind = HTTP_URLENCODED;
  r.post_data.assign(body.begin(), body.end());
  r.post_data.push_back(0);
  std::string out(size, 'x');
  get_post_parameter(r, name, out.data(), size, "DEF");
  return out.c_str();
}

TEST(WebParameters, QueryParameters) {
  int r = 0;
  EXPECT_EQ(query("/p?a=1&b=x%41+y", "b", &r), "xA y");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(query("/p?a=1&b=x%41+y", "B", &r), "DEF");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(query("/p?a=1&b=x%41+y", "c", &r), "DEF");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(query("/p?a=%4", "a"), "%4");
  EXPECT_EQ(query("/p?a=1#b=2", "b"), "DEF");
  EXPECT_EQ(query("/p", "a", &r), "DEF");
  EXPECT_EQ(r, -1);
  // Cut to the buffer, always terminated.
  EXPECT_EQ(query("/p?long=" + std::string(100, 'z'), "long").size(), 31u);
}

TEST(WebParameters, UrlEncodedPostParameters) {
  EXPECT_EQ(post("Code=QRS1&x=1", "code"), "QRS1");
  EXPECT_EQ(post("xcode=1&code=2", "code"), "2");
  EXPECT_EQ(post("xcode=1", "code"), "DEF");
  EXPECT_EQ(post("a=b+c%21&d=e", "a"), "b c!");
  EXPECT_EQ(post("a=12345678", "a", 4), "123");
  EXPECT_EQ(post("a=x\x01y", "a"), "x");
}

TEST(WebParameters, PathExtensionAndContentTypes) {
  struct {
    const char* path;
    const char* type;
  } cases[] = {{"/default.html", "text/html"},
               {"/x.JPG", "image/jpeg"},
               {"/file.tar.gz", "application/x-zip"},
               {"/dir.x2/page", "text/html"},
               {"/a.apk", "application/vnd.android.package"},
               {"/a.css", "text/css"},
               {"/noext", "text/html"},
               {"/a.unknown", "text/html"},
               {"/a.Tiff", "image/tiff"}};
  for (const auto& c : cases)
    EXPECT_EQ(content_type_for(get_path_extension(c.path)), c.type) << c.path;
}

TEST(WebParameters, QuotedAttributes) {
  std::string v;
  ASSERT_TRUE(get_quoted_attribute("form-data; name=\"file\"; filename=\"p.jpg\"", "name", v));
  EXPECT_EQ(v, "file");
  ASSERT_TRUE(get_quoted_attribute("form-data; filename=\"p.jpg\"; name=\"file\"", "name", v));
  EXPECT_EQ(v, "file");
  ASSERT_TRUE(get_quoted_attribute("form-data; name=\"file\"; filename=\"p.jpg\"", "filename", v));
  EXPECT_EQ(v, "p.jpg");
  EXPECT_FALSE(get_quoted_attribute("form-data; x=\"name=\"", "name", v));
  EXPECT_FALSE(get_quoted_attribute("form-data; name=\"unterminated", "name", v));
}

struct spooled {
  std::string file;
  http_request request;
  web_server_config config;
  int result = 0;
  explicit spooled(const std::string& body) {
    file = "parameters_test_" + std::to_string(getpid()) + ".post.temp";
    std::ofstream(file, std::ios::binary) << body;
    request.kind = HTTP_MULTIPART;
    request.temp_file_name = file;
    request.config = &config;
    result = setup_part_list(file, config, request.parts);
  }
  ~spooled() { unlink(file.c_str()); }
};

std::string multipart(const std::string& sep, const std::string& image) {
  return "--" + sep + "\r\nContent-Disposition: form-data; name=\"userid\"\r\n\r\nDupont\r\n--" +
         sep +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.jpg\"\r\nContent-Type: "
         "image/jpeg\r\n\r\n" +
         image + "\r\n--" + sep + "\r\nContent-Disposition: form-data; name=\"empty\"; "
                                  "filename=\"e.jpg\"\r\n\r\n\r\n--" +
         sep + "--\r\n";
}

TEST(WebParameters, MultipartPartsAndFiles) {
  std::string image;
  for (int i = 0; i < 200000; i++) image += char(i * 7 + (i >> 9));
  spooled s(multipart("----WebKitFormBoundary7MA4YWxkTrZu0gW", image));
  ASSERT_EQ(s.result, 0);
  ASSERT_EQ(s.request.parts.size(), 4u);
  EXPECT_FALSE(s.request.parts[3].has_name);

  char out[16];
  get_post_parameter(s.request, "USERID", out, sizeof out, "DEF");
  EXPECT_STREQ(out, "Dupont");
  // A value as long as the buffer is cut, and still terminated.
  char small[4];
  get_post_parameter(s.request, "userid", small, sizeof small, "DEF");
  EXPECT_STREQ(small, "Dup");
  get_post_parameter(s.request, "file", out, sizeof out, "DEF");
  EXPECT_EQ(std::memcmp(out, image.data(), sizeof out - 1), 0);

  std::string copy = s.file + ".copy";
  ASSERT_EQ(copy_post_parameter_to_file(s.request, "file", copy), 0);
  std::ifstream in(copy, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, image);
  unlink(copy.c_str());

  std::string none = s.file + ".none";
  EXPECT_EQ(copy_post_parameter_to_file(s.request, "empty", none), -1);
  EXPECT_NE(access(none.c_str(), F_OK), 0) << "an empty part creates no file";
  EXPECT_EQ(copy_post_parameter_to_file(s.request, "missing", none), -1);

  // Read in place from the spooled body, within a limit.
  struct {
    const char* name;
    uint64_t limit;
    int result;
  } reads[] = {{"file", image.size(), 0}, {"file", image.size() - 1, 1}, {"empty", 100, -1}, {"missing", 100, -1}};
  for (const auto& r : reads) {
    std::vector<uint8_t> bytes = {1};
    EXPECT_EQ(read_post_parameter_file(s.request, r.name, r.limit, bytes), r.result) << r.name << " " << r.limit;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), r.result == 0 ? image : "") << r.name;
  }
}

TEST(WebParameters, RefusedMultipartBodies) {
  std::string image = "abc";
  struct {
    std::string body;
    const char* why;
  } cases[] = {
      {multipart("123456", image), "separator line of 8 bytes"},
      {"--1234567\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--1234567--\r\n",
       "separator line of 9 bytes"},
      {"--0123456789\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--0123456789\r\n",
       "no closing --"},
      {"--0123456789\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n", "one separator"},
      {"--0123456789\r\nContent-Disposition: form-data\r\n\r\nx\r\n--0123456789--\r\n", "no name"},
      {"--0123456789\r\nContent-Disposition: form-data; name=\"a\"\r\nx--0123456789--\r\n",
       "header without its end"},
      {"no separator at all", "no CR"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    spooled s(c.body);
    EXPECT_EQ(s.result, -1) << c.why;
    EXPECT_TRUE(s.request.parts.empty()) << c.why;
  }
  spooled ok("--0123456789\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--0123456789--\r\n");
  EXPECT_EQ(ok.result, 0) << "a separator line of 12 bytes";
}

TEST(WebParameters, SeparatorAcrossTheWindowEdge) {
  // Parts placed so that separators straddle the 64 KB windows.
  std::string sep = "--XYZXYZXYZXYZXYZXYZ";
  for (size_t pad = 65500; pad < 65560; pad += 7) {
    std::string body = sep + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
    body += std::string(pad - body.size(), 'q');
    body += "\r\n" + sep + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nB\r\n" + sep + "--\r\n";
    spooled s(body);
    ASSERT_EQ(s.result, 0) << pad;
    ASSERT_EQ(s.request.parts.size(), 3u) << pad;
    char out[4];
    get_post_parameter(s.request, "b", out, sizeof out, "");
    EXPECT_STREQ(out, "B") << pad;
  }
}

}  // namespace
