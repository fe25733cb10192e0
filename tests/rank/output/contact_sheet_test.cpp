// The contact sheet's rules for links and text, and the page they make.
// What the page shows is tested in a browser (contact_sheet_browser_test).
#include "rank/output/contact_sheet.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gendescriptor.h"
#include "test_support.h"

namespace {

using Hueloom::fileHref;
using Hueloom::htmlAttribute;
using Hueloom::htmlText;
using testing_support::TempDir;

TEST(FileHref, RelativeInTheWorkingDirectoryAbsoluteOtherwise) {
  struct Case {
    std::string path, cwd;
    bool inCwd;
    std::string href;
  } cases[] = {
      {"images/sea.jpg", "/home/u/photos", true, "images/sea.jpg"},
      {"images/sea.jpg", "/home/u/photos", false, "file:///home/u/photos/images/sea.jpg"},
      {"images/sea.jpg", "/home/u/photos/", false, "file:///home/u/photos/images/sea.jpg"},
      {"sea.jpg", "/", false, "file:///sea.jpg"},
      {"/srv/pics/a.png", "/home/u", true, "file:///srv/pics/a.png"},
      {"/srv/pics/a.png", "/home/u", false, "file:///srv/pics/a.png"},
      {"../a.png", "/home/u", true, "../a.png"},
      // Leading slashes would otherwise make a host of the first name.
      {"//evil.example/a.png", "/home/u", true, "file:///evil.example/a.png"},
      // A scheme, a query, a fragment, a backslash: all just bytes of a name.
      {"javascript:alert(1).png", "/home/u", true, "javascript%3Aalert%281%29.png"},
      {"data:text/html,x", "/home/u", true, "data%3Atext/html%2Cx"},
      {"a b?c#d%e\\f.png", "/w", true, "a%20b%3Fc%23d%25e%5Cf.png"},
      {"\"'<>&.png", "/w", true, "%22%27%3C%3E%26.png"},
      {"caf\xc3\xa9 \xff.png", "/w", false, "file:///w/caf%C3%A9%20%FF.png"},
      {"line\nfeed\r.png", "/w", true, "line%0Afeed%0D.png"},
      {"", "/w", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileHref(c.path, c.cwd, c.inCwd), c.href)
        << "path " << c.path << ", cwd " << c.cwd << ", in cwd " << c.inCwd;
  }
}

TEST(HtmlText, EscapesMarkupAndShowsWhatWouldHide) {
  const std::string e = "<span class=\"esc\">";
  const std::string x = "</span>";
  struct Case {
    std::string text, content, attribute;
  } cases[] = {
      {"<img src=x onerror=alert(1)>.png", "&lt;img src=x onerror=alert(1)&gt;.png",
       "&lt;img src=x onerror=alert(1)&gt;.png"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d", "a&quot;b&#39;c&amp;d"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8"},
      {"x.png\r", "x.png" + e + "\\r" + x, "x.png\\r"},
      {std::string("a\0b\x7f\t\n", 6),
       "a" + e + "\\x00" + x + "b" + e + "\\x7f" + x + e + "\\t" + x + e + "\\n" + x,
       "a\\x00b\\x7f\\t\\n"},
      // Hueloom::quoted()'s escapes, in spans: not UTF-8 (a stray byte, an overlong
      // '/', a surrogate, a cut sequence), a direction override, a space
      // that is no blank.
      {"\xff", e + "\\xff" + x, "\\xff"},
      {"\xc0\xaf", e + "\\xc0" + x + e + "\\xaf" + x, "\\xc0\\xaf"},
      {"\xed\xa0\x80", e + "\\xed" + x + e + "\\xa0" + x + e + "\\x80" + x, "\\xed\\xa0\\x80"},
      {"ab\xe2\x82", "ab" + e + "\\xe2" + x + e + "\\x82" + x, "ab\\xe2\\x82"},
      // A right-to-left override would show "gnp.exe" as "exe.png".
      {"evil\xe2\x80\xaegnp.exe", "evil" + e + "\\u{202e}" + x + "gnp.exe", "evil\\u{202e}gnp.exe"},
      {"no\xc2\xa0"
       "break",
       "no" + e + "\\u{00a0}" + x + "break", "no\\u{00a0}break"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(htmlText(c.text), c.content) << "text " << c.text;
    EXPECT_EQ(htmlAttribute(c.text), c.attribute) << "text " << c.text;
  }
}

// Every text of the report, hostile, anywhere it goes.
TEST(WriteContactSheet, NoTextOfTheInputBecomesMarkup) {
  const std::string evil = "\"><b id=evil onmouseover='x'>&amp;</b>";
  Hueloom::Results report;
  report.workingDirectory = "/w" + evil;
  report.explained = true;
  report.paths = {"result" + evil + ".png"};
  std::vector<int> result(kBins, 0);
  result[6] = 100;
  Hueloom::Collection images;
  images.add(result, true);
  report.collection = &images;
  Hueloom::Thumbnail missing;
  missing.reason = "reason" + evil;
  report.thumbnails.push_back(missing);
  Hueloom::RankedQuery image;
  image.number = 1;
  image.kind = Hueloom::QueryKind::kImage;
  image.source = "query" + evil + ".png";
  image.descriptor.assign(kBins, 0);
  image.descriptor[7] = 100;
  image.thumbnail = 0;
  image.matches = {Hueloom::Match{0, 32}};
  image.flows = {Hueloom::explainMatch(image.descriptor, false, result,
                                       Hueloom::GroundDistance::of(Hueloom::Distance::kRgb))
                     .flows};
  image.thumbnails = {0};
  // A query image that could not be decoded shows why.
  Hueloom::RankedQuery unread;
  unread.number = 2;
  unread.kind = Hueloom::QueryKind::kImage;
  unread.source = "unread" + evil + ".png";
  unread.note = "note" + evil;
  Hueloom::RankedQuery palette = image;
  palette.number = 3;
  palette.kind = Hueloom::QueryKind::kPalette;
  palette.source = "0000ff:100" + evil;
  palette.palette = {{0x0000ff, 100}};
  palette.label = "label" + evil;
  report.queries = {image, unread, palette};

  std::ostringstream out;
  ASSERT_TRUE(Hueloom::writeContactSheet(report, out));
  const std::string html = out.str();
  EXPECT_EQ(html.find("<b id"), std::string::npos);
  EXPECT_EQ(html.find("onmouseover='"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("script-src 'none'"), std::string::npos);
  // Each text is there, escaped, as often as it is used.
  EXPECT_NE(html.find("result&quot;&gt;&lt;b id=evil"), std::string::npos);
  EXPECT_NE(html.find("cannot decode the query image: note&quot;&gt;&lt;b id=evil"),
            std::string::npos);
  EXPECT_NE(html.find("<h2>Query 3 <span class=\"label\">label&quot;&gt;&lt;b id=evil"),
            std::string::npos);

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(Hueloom::writeContactSheet(report, broken));
}

// A palette's flows start at the colour the user gave, the one that set
// the bin in the query's descriptor: of two in one bin the greater.
TEST(WriteContactSheet, PaletteFlowsStartAtTheColourThatSetTheBin) {
  Hueloom::Results report;
  report.explained = true;
  report.paths = {"image.png"};
  std::vector<int> image(kBins, 0);
  image[6] = 100;
  Hueloom::Collection images;
  images.add(image, true);
  report.collection = &images;
  Hueloom::RankedQuery q;
  q.number = 1;
  q.kind = Hueloom::QueryKind::kPalette;
  q.source = "0000ff:70;0000e0:30";
  q.palette = {{0x0000ff, 70}, {0x0000e0, 30}};  // both bin 7; 0x0000ff sets it
  q.descriptor = Hueloom::describePalette(q.palette);
  ASSERT_EQ(q.descriptor[7], 70);
  q.matches = {Hueloom::Match{0, 32}};
  report.distance = Hueloom::Distance::kRgb;
  q.flows = {
      Hueloom::explainMatch(q.descriptor, true, image, Hueloom::GroundDistance::of(report.distance))
          .flows};
  report.queries = {q};
  std::ostringstream out;
  ASSERT_TRUE(Hueloom::writeContactSheet(report, out));
  const std::string html = out.str();
  EXPECT_NE(html.find("fill=\"#0000ff\"><title>query colour #0000ff (bin centre #1010f0)"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("query colour #0000e0"), std::string::npos);
  EXPECT_NE(html.find("Ranked by the rgb distance"), std::string::npos);
}

// The page names the distance that ranked it, and draws a palette's other
// colours as a node of their own.
TEST(WriteContactSheet, NamesItsDistanceAndDrawsAPalettesOtherColours) {
  Hueloom::Results report;
  report.explained = true;
  report.paths = {"blue.png"};
  std::vector<int> image(kBins, 0);
  image[7] = 100;
  Hueloom::Collection images;
  images.add(image, true);
  report.collection = &images;
  Hueloom::RankedQuery q;
  q.number = 1;
  q.kind = Hueloom::QueryKind::kPalette;
  q.source = "0000ff:50";
  q.palette = {{0x0000ff, 50}};
  q.descriptor = Hueloom::describePalette(q.palette);
  const Hueloom::MatchExplanation e = Hueloom::explainMatch(
      q.descriptor, true, image, Hueloom::GroundDistance::of(report.distance));
  q.matches = {Hueloom::Match{0, e.distance}};
  q.flows = {e.flows};
  report.queries = {q};
  std::ostringstream out;
  ASSERT_TRUE(Hueloom::writeContactSheet(report, out));
  const std::string html = out.str();
  EXPECT_NE(html.find("Ranked by the perceptual distance (the CIEDE2000"), std::string::npos);
  EXPECT_NE(html.find("<title>other colours: the palette&#39;s unasked share</title>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<title>other colours to #1010f0: 50% of the query moved 30</title>"),
            std::string::npos)
      << html;
}

// Each result shows its image's palette by name, the six heaviest colours
// and the rest in one line.
TEST(WriteContactSheet, ResultsShowTheirPalettesByName) {
  Hueloom::Results report;
  report.paths = {"eight.png"};
  std::vector<int> image(kBins, 0);
  for (int rgb : {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff, 0xffffff, 0x000000})
    image[static_cast<std::size_t>(colourBin(rgb))] = 12;
  image[static_cast<std::size_t>(colourBin(0xff0000))] = 16;
  Hueloom::Collection images;
  images.add(image, true);
  report.collection = &images;
  Hueloom::RankedQuery q;
  q.number = 1;
  q.kind = Hueloom::QueryKind::kPalette;
  q.source = "red";
  q.palette = {{0xff0000, 100}};
  q.descriptor = Hueloom::describePalette(q.palette);
  q.matches = {Hueloom::Match{0, 1}};
  report.queries = {q};
  std::ostringstream out;
  ASSERT_TRUE(Hueloom::writeContactSheet(report, out));
  const std::string html = out.str();
  EXPECT_NE(html.find("<ul class=\"chips named\" aria-label=\"the image's palette\"><li>"
                      "<svg class=\"chip\" viewBox=\"0 0 1 1\"><title>#e50000</title>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<span class=\"name\">red</span><span class=\"pct\">16%</span>"),
            std::string::npos);
  EXPECT_EQ(testing_support::occurrences(html, "<span class=\"name\">"), 6u);
  EXPECT_NE(html.find("<li class=\"more\">+ 2 colours, 24%</li></ul>"), std::string::npos);
}

}  // namespace
