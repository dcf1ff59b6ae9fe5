// The posted-HTML filter: what it keeps, what it removes, and the escapes
// and scheme, style and image-source checks that keep scripts and remote
// resources out of stored messages.
#include <gtest/gtest.h>

#include <string>

#include "web/html_filter.h"

namespace {

// Forum image n is usable (it becomes link 100 + n) unless n is 13.
std::string filter(const std::string& text) {
  return filter_posted_html(text, [](uint64_t n, uint64_t& new_n) {
    new_n = 100 + n;
    return n != 13;
  });
}

struct filter_case {
  const char* in;
  const char* out;
};

TEST(HtmlFilter, KeepsTheWhitelistAndRemovesTheRest) {
  const filter_case cases[] = {
      {"<b>bold</b>", "<b>bold</b>"},
      {"<B>bold</B>", "bold"},
      {"<script>alert(1)</script>", "alert(1)"},
      {"a < b", "a &lt; b"},
      {"a > b", "a &gt; b"},
      {"x<br/>y<br />z", "x<br/>y<br/>z"},
      {"<h1>Title</h1>", "Title"},
      {"one   \r\n two", "one two"},
      {"keep<!-- gone", "keep"},
      {"a<!-- c -->b<![CDATA[x]]>c<!DOCTYPE html>d", "abcd"},
      {"<font color=red face='Comic Sans MS' size=\"4\">t</font>",
       "<font color='red' face='Comic Sans MS' size='4'>t</font>"},
      {"<div align=center onclick=evil()>c</div>", "<div align='center'>c</div>"},
      {"<img src=/img/7.jpg width=10>", "<img src='/img/107.jpg' width='10'>"},
      {"<img src=/img/13.jpg>", "<img>"},
      {"<img src=/icon12.gif class=emoticon>", "<img src='/icon12.gif' class='emoticon'>"},
      {"<img src=http://evil/x.png>", "<img>"},
      {"<a href=http://example.com/page target=_blank>l</a>",
       "<a href='http://example.com/page' target='_blank'>l</a>"},
      {"<span style='color:red'>s</span>", "<span style='color:red'>s</span>"},
      {"<span style='background:url(http://evil/x)'>s</span>", "<span>s</span>"},
      {"\xc3\xa9t\xc3\xa9 & co", "\xc3\xa9t\xc3\xa9 & co"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter(c.in), c.out) << c.in;
}

TEST(HtmlFilter, KeptValuesCannotLeaveTheirQuotes) {
  const filter_case cases[] = {
      {"<font face=\"a'onmouseover='alert(1)\">x</font>",
       "<font face='a&#39;onmouseover=&#39;alert(1)'>x</font>"},
      {"<font face='\"><script>alert(1)</script>'>x",
       "<font face='&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;'>x"},
      {"<a href=\"/x'><img src=x onerror=alert(1)>\">l</a>",
       "<a href='/x&#39;&gt;&lt;imgsrc=xonerror=alert(1)&gt;'>l</a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter(c.in), c.out) << c.in;
}

TEST(HtmlFilter, TagsEndWhereTheBrowserEndsThem) {
  const filter_case cases[] = {
      // A slash is no end of an allowed tag: the browser would read on.
      {"<b/onclick=alert(1)>x</b>", "<b>x</b>"},
      {"<img/src=/img/1.jpg/onerror=alert(1)>", "<img>"},
      {"<img src=/img/1.jpg/x.jpg>", "<img>"},
      {"</b onclick=x>t", "</b>t"},
      {"i </3 you", "i 3 you"},
      {"<img/src=/icon1.gif/onerror=alert(1)>", "<img>"},
      {"<svg/onload=alert(1)>", ""},
      {"<b<img src=x onerror=alert(1)>>t", "<b>&gt;t"},
      // An opening at the very end is closed, so page text cannot join it.
      {"text <b", "text <b>"},
      {"<img src=/icon1.gif", "<img src='/icon1.gif'>"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter(c.in), c.out) << c.in;
}

TEST(HtmlFilter, LinkSchemesAreTestedAfterDecoding) {
  struct link_case {
    const char* href;
    bool allowed;
  } cases[] = {
      {"http://a.example/", true},
      {"HTTPS://a.example/", true},
      {"mailto:someone@example.com", true},
      {"/domain5/messages.html?a=1", true},
      {"page.html#top", true},
      {"?q=a:b", true},
      {"//cdn.example/x", true},
      {"javascript:alert(1)", false},
      {"JaVaScRiPt:alert(1)", false},
      {"jav&#x09;ascript:alert(1)", false},
      {"jav\tascript:alert(1)", false},
      {"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)", false},
      {"&#x6A;avascript&colon;alert(1)", false},
      {"\x01javascript:alert(1)", false},
      {"vbscript:msgbox(1)", false},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"data&colon;text/html,x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_target_allowed(c.href), c.allowed) << c.href;
    const std::string out = filter(std::string("<a href='") + c.href + "'>x</a>");
    EXPECT_EQ(out.find("href") != std::string::npos, c.allowed) << c.href << " -> " << out;
  }
  EXPECT_EQ(filter("<a href='ht&#116;p://a.example/?x=1&amp;y=2'>x</a>"),
            "<a href='http://a.example/?x=1&amp;y=2'>x</a>")
      << "what the browser follows is what was checked";
  // Removing a control byte must not make a new reference: the stored text
  // is written with its '&' escaped.
  EXPECT_EQ(filter("<a href=\"jav&#\x14" "09;ascript:alert(1)\">x</a>"),
            "<a href='jav&amp;#09;ascript:alert(1)'>x</a>");
  EXPECT_EQ(filter("<font face='&quot;&#39;&lt;x&unknown;'>f</font>"),
            "<font face='&quot;&#39;&lt;x&amp;unknown;'>f</font>");
}

TEST(HtmlFilter, StylesLoadNothing) {
  const char* refused[] = {
      "background:url(//evil.example/x.png)",
      "background:URL( /img/1.jpg )",
      "background:u&#114;l(//evil.example/)",
      "background:u\\72l(//evil.example/)",
      "background-image:image-set('x.png' 1x)",
      "list-style:url(x)",
      "x:expression(alert(1))",
      "behavior:url(x.htc)",
      "-moz-binding:url(x.xml#y)",
      "@import 'x.css'",
      "background:u/**/rl(x)",
      "color:red;background:ur\nl(x)",
  };
  for (const char* s : refused) {
    EXPECT_FALSE(style_value_allowed(s)) << s;
    EXPECT_EQ(filter(std::string("<span style='") + s + "'>t</span>"), "<span>t</span>") << s;
  }
  for (const char* s : {"color:red", "font-weight:bold; text-align:center", "font-size:12px"})
    EXPECT_TRUE(style_value_allowed(s)) << s;
}

// Styles that would let a message leave its box or paint over the page
// lose those declarations; the rest of the style stays.
TEST(HtmlFilter, StylesStayInsideTheMessage) {
  struct style_case {
    const char* in;
    const char* out;  // "" when the style attribute goes
  };
  const style_case cases[] = {
      {"position:fixed;top:0;left:0;width:100%;height:100%;z-index:2147483647;background:#fff",
       "width:100%;height:100%;background:#fff"},
      {"position:absolute", ""},
      {"position: Sticky", ""},
      {"POSITION:FIXED !important", ""},
      {"posi/**/tion:fixed;color:red", "color:red"},
      {"position:relative", "position:relative"},
      {"position:static;color:red", "position:static;color:red"},
      {"z-index:10", ""},
      {"inset:0", ""},
      {"top:-100px", ""},
      {"transform:translate(-500px,-500px)", ""},
      {"-webkit-transform:scale(40)", ""},
      {"translate:10px", ""},
      {"scale:50", ""},
      {"rotate:45deg", ""},
      {"margin:-50px", ""},
      {"margin-top: -2em; color: blue", " color: blue"},
      {"margin-left:calc(0px - 9999px)", ""},
      {"margin:0 0 0 40px", "margin:0 0 0 40px"},
      {"text-indent:-9999px", ""},
      {"margin:var(--x)", ""},
      {"box-shadow:0 0 0 9999px #000", ""},
      {"text-shadow:0 0 0 red", ""},
      {"font-family:'Times New Roman';font-weight:bold",
       "font-family:'Times New Roman';font-weight:bold"},
      {"font-family:\"a;position:fixed\"", "font-family:\"a;position:fixed\""},
      {"color:red;", "color:red;"},
      {"color:red;;float:left", "color:red;;float:left"},
      {"color", ""},
      {"color:rgb(1,2,3);display:none", "color:rgb(1,2,3);display:none"},
  };
  for (const style_case& c : cases) {
    EXPECT_EQ(filter_style_value(c.in), c.out) << c.in;
    if (std::string_view(c.in).find('"') != std::string_view::npos) continue;
    std::string written;
    for (const char* p = c.out; *p; ++p) written += *p == '\'' ? std::string("&#39;") : std::string(1, *p);
    std::string html = std::string("<div style=\"") + c.in + "\">t</div>";
    EXPECT_EQ(filter(html), *c.out ? "<div style='" + written + "'>t</div>" : "<div>t</div>") << c.in;
  }
  // Entities hide nothing: the decoded text is what is checked and written.
  EXPECT_EQ(filter("<span style='position&colon;fixed;color:red'>t</span>"),
            "<span style='color:red'>t</span>");
  EXPECT_EQ(filter("<span style='z&#45;index:9'>t</span>"), "<span>t</span>");
}

TEST(HtmlFilter, CharacterReferences) {
  EXPECT_EQ(decode_character_references("&#106;&#x61;&#X76;a"), "java");
  EXPECT_EQ(decode_character_references("a&colon;b&Tab;c&NewLine;d"), "a:b\tc\nd");
  EXPECT_EQ(decode_character_references("&#106"), "j") << "without the semicolon too";
  EXPECT_EQ(decode_character_references("&unknown; & &#;"), "&unknown; & &#;");
  EXPECT_EQ(decode_character_references("&#0;"), "\xef\xbf\xbd");
}

}  // namespace
