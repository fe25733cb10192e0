// hueloom-rank's formats: the text layout, TSV and JSON parsed back and
// compared with the report they were written from, and the page of a report.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gendescriptor.h"
#include "rank/output/formats.h"
#include "rank/search/explain.h"
#include "test_support.h"

namespace {

using Hueloom::Match;
using Hueloom::QueryKind;
using Hueloom::RankedQuery;
using Hueloom::Results;
using testing_support::occurrences;

// The distance given to image 9, which weighs nothing. The writers treat it specially: text and
// TSV print inf, while JSON, which has no infinity, carries null.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The descriptor of makeReport's images and queries.
std::vector<int> reportDescriptor() {
  // The bins are #1010f0 (7), #f01010 (448) and #101010 (0), with shares adding up to 100. The two
  // equal shares of 40 are there to pin the order of ties: bin 7 must come before bin 448.
  std::vector<int> d(kBins, 0);
  d[7] = 40;
  d[448] = 40;
  d[0] = 20;
  return d;
}

// makeReport's eleven images: one that weighs nothing (9), one not
// searched (8), the others reportDescriptor().
const Hueloom::Collection& reportImages() {
  // Static, because makeReport stores a pointer to it in the Results it returns by value. The
  // collection has to outlive those reports and their copies.
  static const Hueloom::Collection images = [] {
    Hueloom::Collection c;
    // The index here is the one used for Results::paths and Match::image, so images must be added
    // in the order of the paths in makeReport.
    for (std::size_t i = 0; i < 11; ++i)
      c.add(i == 9 ? std::vector<int>(kBins, 0) : reportDescriptor(), i != 8);
    return c;
  }();
  return images;
}

// Paths that every format must carry unchanged or escape: blanks, a tab, a
// line feed, a carriage return, a backslash, a quote, non-UTF-8 bytes.
Results makeReport() {
  // Builds three queries that cover the shapes a writer meets: an image with nine matches, an
  // image that could not be read and so has no descriptor or matches, and a palette with one
  // match. That makes ten results, a total the TSV and HTML tests rely on.
  Results r;
  r.paths = {"plain.png",        " lead blank.png", "tab\there.png",  "line\nfeed.png",
             "cr\r.png",         "back\\slash.png", "\"quoted\".png", "latin1-\xe9t\xe9.png",
             "not searched.png", "zero.png",        "caf\xc3\xa9.png"};
  r.collection = &reportImages();
  const std::vector<int> d = reportDescriptor();
  RankedQuery image;
  image.number = 1;
  image.kind = QueryKind::kImage;
  image.source = "query \xff.png";
  image.descriptor = d;
  // 34.397232 and 387.97916 have more digits than the text layout shows, so they tell its rounding
  // from the full value in TSV and JSON. The 1.5 after 387.97916 would move if a writer sorted by
  // distance.
  const float distances[] = {0, 0, 12.8f, 34.397232f, 100, 150.5f, 387.97916f, 1.5f, kInf};
  // Skips 8, the image that was not searched, so from the ninth match on an image's index and its
  // rank no longer run in step.
  const std::uint32_t ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 9};
  for (int k = 0; k < 9; ++k) image.matches.push_back(Match{ids[k], distances[k]});
  // Rank order is the writer's input order; distances here need not grow.
  RankedQuery unread;
  unread.number = 2;
  unread.kind = QueryKind::kImage;
  unread.source = "missing.png";
  RankedQuery palette;
  palette.number = 3;
  palette.kind = QueryKind::kPalette;
  palette.source = "0000ff:40; #ff0000:40";
  palette.descriptor = d;
  palette.matches = {Match{10, 0.32f}};
  r.queries = {image, unread, palette};
  return r;
}

// Drops the writer's success flag and keeps only the text. The test of failed streams calls the
// writers directly, because it needs that flag.
std::string write(Hueloom::ReportWriter writer, const Results& r) {
  std::ostringstream out;
  writer(out, r);
  return out.str();
}

// Distances are right-aligned to the widest one of their own query: 387.979 sets seven columns for
// query 1, while query 3 needs only four. A backslash alone does not cause quoting, but a leading
// blank, a control character, a leading quote or a byte that is not UTF-8 does.
TEST(RankText, HeadingsAlignedColumnsAndQuotedOddPaths) {
  const Results r = makeReport();
  EXPECT_EQ(write(Hueloom::writeText, r),
            "query 1: image \"query \\xff.png\"\n"
            "1        0  plain.png\n"
            "2        0  \" lead blank.png\"\n"
            "3     12.8  \"tab\\there.png\"\n"
            "4  34.3972  \"line\\nfeed.png\"\n"
            "5      100  \"cr\\r.png\"\n"
            "6    150.5  back\\slash.png\n"
            "7  387.979  \"\\\"quoted\\\".png\"\n"
            "8      1.5  \"latin1-\\xe9t\\xe9.png\"\n"
            "9      inf  zero.png\n"
            "\n"
            "query 2: image missing.png\n"
            "\n"
            "query 3: palette 0000ff:40; #ff0000:40\n"
            "1  0.32  caf\xc3\xa9.png\n");
}

TEST(RankText, RankColumnWidensPastNine) {
  Results r;
  for (int i = 0; i < 10; ++i) {
    r.paths.push_back("p" + std::to_string(i));
  }
  RankedQuery q;
  q.number = 1;
  q.source = "000000:1";
  for (std::uint32_t i = 0; i < 10; ++i) q.matches.push_back(Match{i, 5});
  r.queries = {q};
  const std::string text = write(Hueloom::writeText, r);
  // The search starts at a line feed so that the blank before 9 is seen as padding at the start of
  // a line, lining the 9 up with the last digit of 10.
  EXPECT_NE(text.find("\n 9  5  p8\n10  5  p9\n"), std::string::npos) << text;
}

// Undoes the TSV escapes: t, n and r after a backslash become the control characters, and another
// character stands for itself, which turns a doubled backslash into one.
std::string tsvUnescape(const std::string& field) {
  std::string s;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      s += field[i];
      continue;
    }
    // at() throws if a field ends in a lone backslash, so a broken escape fails the test instead
    // of passing as a NUL character.
    const char c = field.at(++i);
    s += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return s;
}

TEST(RankTsv, ParsesBackToTheReport) {
  const Results r = makeReport();
  // Splitting at line feeds and tabs is sound only because the writer escapes both inside paths. A
  // raw one would change the number of lines or fields and fail the checks below.
  std::istringstream in(write(Hueloom::writeTsv, r));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "query\trank\tdistance\tpath");
  std::size_t rows = 0;
  for (const RankedQuery& q : r.queries) {
    for (std::size_t k = 0; k < q.matches.size(); ++k, ++rows) {
      ASSERT_TRUE(std::getline(in, line));
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
      ASSERT_EQ(fields.size(), 4u) << line;
      EXPECT_EQ(fields[0], std::to_string(q.number));
      EXPECT_EQ(fields[1], std::to_string(k + 1));
      // strtof reads "inf" back as infinity, so the plain equality below also holds for image 9
      // and needs no case of its own.
      const float d = std::strtof(fields[2].c_str(), nullptr);
      EXPECT_EQ(d, q.matches[k].distance) << fields[2];
      EXPECT_EQ(fields[2], Hueloom::shortestFloat(q.matches[k].distance));
      EXPECT_EQ(tsvUnescape(fields[3]), r.paths[q.matches[k].image]);
    }
  }
  // Nine rows from the first query, none from the unread one and one from the palette. In TSV a
  // query without results leaves no trace.
  EXPECT_EQ(rows, 10u);
  EXPECT_FALSE(std::getline(in, line));
}

std::string fromHex(const std::string& hex) {
  std::string s;
  // Reads two digits a byte, so "e9" gives the single byte 0xe9. A last odd digit is ignored, and
  // a pair that does not start with a hex digit makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return s;
}

// The path as JSON carries it: the text, or its bytes when not UTF-8.
std::string jsonText(const nlohmann::json& object, const std::string& key) {
  // The _hex key has to be asked for first: when it exists, the plain key holds replacement
  // characters and no longer equals the path. The contains() test is also needed because reading a
  // missing key from a const object is not allowed.
  if (object.contains(key + "_hex")) return fromHex(object[key + "_hex"].get<std::string>());
  return object[key].get<std::string>();
}

// The output is one JSON object per line, one line per query, including the unread query, whose
// results array is empty. Reading a line at a time therefore also checks that no raw line feed
// from a path reaches the output.
TEST(RankJson, ParsesBackToTheReport) {
  const Results r = makeReport();
  std::istringstream in(write(Hueloom::writeJson, r));
  std::string line;
  for (const RankedQuery& q : r.queries) {
    ASSERT_TRUE(std::getline(in, line));
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["query"], q.number);
    EXPECT_EQ(j["kind"], q.kind == QueryKind::kImage ? "image" : "palette");
    EXPECT_EQ(jsonText(j, "source"), q.source);
    const auto& results = j["results"];
    ASSERT_EQ(results.size(), q.matches.size());
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      const auto& res = results[k];
      const Match& m = q.matches[k];
      EXPECT_EQ(res["rank"], k + 1);
      if (std::isinf(m.distance)) {
        EXPECT_TRUE(res["distance"].is_null());
      } else {
        EXPECT_EQ(static_cast<float>(res["distance"].get<double>()), m.distance);
      }
      EXPECT_EQ(jsonText(res, "path"), r.paths[m.image]);
      // Non-zero bins as centres, largest share first, equal shares by bin.
      nlohmann::json colours = nlohmann::json::array();
      // Image 9 has no weight in any bin, so its list of colours must be there but empty.
      if (m.image != 9)
        colours = nlohmann::json::array({nlohmann::json::array({"#1010f0", 40}),
                                         nlohmann::json::array({"#f01010", 40}),
                                         nlohmann::json::array({"#101010", 20})});
      EXPECT_EQ(res["colours"], colours);
      EXPECT_FALSE(res.contains("flow")) << "not explained";
    }
  }
  EXPECT_FALSE(std::getline(in, line));
  // The distance is std::to_chars' text, not the library's own.
  EXPECT_NE(write(Hueloom::writeJson, r).find("\"distance\":34.397232,"), std::string::npos);
  // A whole number is written without a fraction: 0, not 0.0. The comma keeps the search from
  // matching a longer number.
  EXPECT_NE(write(Hueloom::writeJson, r).find("\"distance\":0,"), std::string::npos);
  EXPECT_NE(write(Hueloom::writeJson, r)
                .find("\"path\":\"latin1-\xef\xbf\xbdt\xef\xbf\xbd.png\","
                      "\"path_hex\":"),
            std::string::npos);
}

// Two properties are checked on 10000 values: the text reads back to the same float, and no digit
// could be spared. The fixed seed gives the same sequence from the generator on each run, so a
// failure can be repeated.
TEST(RankOutput, ShortestFloatReadsBackAndIsNoLongerThanNeeded) {
  EXPECT_EQ(Hueloom::shortestFloat(0), "0");
  EXPECT_EQ(Hueloom::shortestFloat(32), "32");
  EXPECT_EQ(Hueloom::shortestFloat(34.397232f), "34.397232");
  EXPECT_EQ(Hueloom::shortestFloat(kInf), "inf");
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(0, 400);
  for (int i = 0; i < 10000; ++i) {
    const float x = any(rng);
    const std::string s = Hueloom::shortestFloat(x);
    ASSERT_EQ(std::strtof(s.c_str(), nullptr), x) << s;
    // One significant digit less no longer reads back.
    std::string digits;
    // Collects the significant digits by skipping the point and leading zeros, so 0.32 gives "32".
    // Their count sets the precision for the shorter try: 34.397232 has eight digits and is tried
    // again with seven.
    for (char ch : s)
      if (ch >= '0' && ch <= '9' && !(digits.empty() && ch == '0')) digits += ch;
    char shorter[400];
    std::snprintf(shorter, sizeof shorter, "%.*g", static_cast<int>(digits.size()) - 1,
                  static_cast<double>(x));
    // With one digit there is nothing to drop: %g takes a precision of 0 as 1 and would print the
    // same number again.
    if (digits.size() > 1) {
      ASSERT_NE(std::strtof(shorter, nullptr), x) << s << " vs " << shorter;
    }
  }
}

TEST(RankOutput, DisplayTextAndTsvFieldTables) {
  // The two columns follow different rules. Display text quotes and escapes what a reader could
  // not see or would misread, including an empty name and a zero-width space. A TSV field escapes
  // just tab, line feed, carriage return and backslash, and passes other bytes through, even a
  // NUL.
  const struct {
    std::string in, display, tsv;
  } cases[] = {
      {"a.png", "a.png", "a.png"},
      {"", "\"\"", ""},
      {"a b.png", "a b.png", "a b.png"},
      {"a.png ", "\"a.png \"", "a.png "},
      {"\"a", "\"\\\"a\"", "\"a"},
      {"a\"b", "a\"b", "a\"b"},
      {"a\tb\nc\rd\\e", "\"a\\tb\\nc\\rd\\\\e\"", "a\\tb\\nc\\rd\\\\e"},
      {std::string("a\0b", 3), "\"a\\x00b\"", std::string("a\0b", 3)},
      {"a\x7f", "\"a\\x7f\"", "a\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93.png", "caf\xc3\xa9 \xe2\x9c\x93.png",
       "caf\xc3\xa9 \xe2\x9c\x93.png"},
      {"zero\xe2\x80\x8bwidth", "\"zero\\u{200b}width\"", "zero\xe2\x80\x8bwidth"},
      {"latin1 \xe9", "\"latin1 \\xe9\"", "latin1 \xe9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hueloom::displayText(c.in), c.display) << c.in;
    EXPECT_EQ(Hueloom::tsvField(c.in), c.tsv) << c.in;
  }
}

// makeReport, explained: flows as explainMatch gives them for the first
// query and the palette (the infinite distance has none), and the second
// query without a descriptor.
Results explainedReport() {
  Results r = makeReport();
  // A name that spells the writer's own slots.
  r.paths[2] = "\"amount\":null,\"distance\":null.png";
  r.explained = true;
  // Fills flows in step with matches, so flows[k] belongs to matches[k] as the writers expect. The
  // unread query has no matches and so gets no flows. The distances stay those set in makeReport
  // and need not agree with the flows computed here.
  for (RankedQuery& q : r.queries) {
    q.flows.clear();
    for (const Match& m : q.matches)
      q.flows.push_back(Hueloom::explainMatch(q.descriptor, q.kind == QueryKind::kPalette,
                                              r.descriptor(m.image),
                                              Hueloom::GroundDistance::of(r.distance))
                            .flows);
  }
  return r;
}

// Spells a bin as the writers do, from its centre: bin 15 has green level 1 and blue level 7,
// which gives #1030f0. The buffer has room for exactly the sign, six digits and the closing NUL.
std::string binHex(int bin) {
  const cv::Vec3b c = binCentre(bin);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

TEST(RankText, ExplainedFlowsUnderEachMatchIndentedToTheDistances) {
  Results r;
  r.paths = {"a.png", "b.png"};
  RankedQuery q;
  q.number = 1;
  q.source = "0000ff:100";
  q.matches = {Match{0, 60.5f}, Match{1, kInf}};
  // Set by hand rather than computed, so the layout is tested alone. The amounts cover a whole
  // percent and a fraction, the distances a zero and one that needs rounding, and the second match
  // has an empty flow because its distance is infinite.
  q.flows = {{{7, 15, 60, 32}, {7, 7, 40, 0}, {6, 511, 0.5f, 387.9792f}}, {}};
  r.queries = {q};
  r.explained = true;
  // The percent sign of each amount ends in the column where the distance above it ends. Flow
  // distances are aligned among themselves, with 387.979 setting the width.
  EXPECT_EQ(write(Hueloom::writeText, r),
            "query 1: palette 0000ff:100\n"
            "1  60.5  a.png\n"
            "    60%  #1010f0 -> #1030f0       32\n"
            "    40%  #1010f0 -> #1010f0        0\n"
            "   0.5%  #1010d0 -> #f0f0f0  387.979\n"
            "2   inf  b.png\n");
}

// Each flow parses back to the report's, amounts and distances in the
// shortest float text; a query with an infinite distance has an empty flow.
TEST(RankJson, ExplainedResultsCarryTheirFlow) {
  const Results r = explainedReport();
  const std::string text = write(Hueloom::writeJson, r);
  std::istringstream in(text);
  std::string line;
  std::size_t flows = 0;
  for (const RankedQuery& q : r.queries) {
    ASSERT_TRUE(std::getline(in, line));
    const nlohmann::json j = nlohmann::json::parse(line);
    ASSERT_EQ(j["results"].size(), q.matches.size());
    for (std::size_t k = 0; k < q.matches.size(); ++k) {
      const auto& res = j["results"][k];
      EXPECT_EQ(res["rank"], k + 1);  // the slots did not shift
      EXPECT_EQ(jsonText(res, "path"), r.paths[q.matches[k].image]);
      ASSERT_TRUE(res["flow"].is_array());
      ASSERT_EQ(res["flow"].size(), q.flows[k].size());
      if (std::isinf(q.matches[k].distance)) {
        EXPECT_TRUE(res["distance"].is_null());
        EXPECT_TRUE(res["flow"].empty());
      }
      for (std::size_t f = 0; f < q.flows[k].size(); ++f, ++flows) {
        const Hueloom::ColourFlow& want = q.flows[k][f];
        const auto& got = res["flow"][f];
        EXPECT_EQ(got.size(), 4u);
        EXPECT_EQ(got["from"], binHex(want.fromBin));
        EXPECT_EQ(got["to"], binHex(want.toBin));
        EXPECT_EQ(static_cast<float>(got["amount"].get<double>()), want.amount);
        EXPECT_EQ(static_cast<float>(got["distance"].get<double>()), want.distance);
      }
    }
  }
  // Guards against a pass without work: if the flows were empty, the loop above would compare
  // nothing and still succeed.
  EXPECT_GE(flows, 10u);
  // The key order is pinned, and numbers are std::to_chars' text.
  const Hueloom::ColourFlow& f = r.queries[0].flows[0][0];
  // Searches the raw text, because the parsed object sorts its keys and turns numbers into
  // doubles, so neither key order nor number spelling could be seen there.
  EXPECT_NE(text.find("{\"from\":\"" + binHex(f.fromBin) + "\",\"to\":\"" + binHex(f.toBin) +
                      "\",\"amount\":" + Hueloom::shortestFloat(f.amount) +
                      ",\"distance\":" + Hueloom::shortestFloat(f.distance) + "}"),
            std::string::npos)
      << text;
}

// The page shows what the report holds: each query's results, its palette
// in the text's order, a query image's note, and a placeholder where no
// thumbnail was made.
TEST(RankHtml, ThePageOfTheReport) {
  // Starts from the explained report and adds what only a page shows: a note for the unread query,
  // the palette's colours, the working directory for links, and thumbnails.
  Results r = explainedReport();
  r.queries[1].note = "No such file or directory";
  r.queries[2].palette = {{0x0000ff, 40}, {0xff0000, 40}};
  r.workingDirectory = "/photos";
  r.thumbnails.resize(1);
  r.thumbnails[0].reason = "not a regular file";
  // Points the nine results of the first query at the one thumbnail entry, which holds a reason in
  // place of a picture, so that reason appears nine times. The palette query gets no indices, and
  // its single result falls back to the general placeholder.
  r.queries[0].thumbnails.assign(r.queries[0].matches.size(), 0);
  const std::string page = write(Hueloom::writeHtml, r);
  EXPECT_EQ(occurrences(page, "<section class=\"query\""), 3u);
  EXPECT_EQ(occurrences(page, "<li class=\"result\""), 10u);
  EXPECT_EQ(occurrences(page, "not a regular file"), 9u);
  EXPECT_EQ(occurrences(page, "no thumbnail was made"), 1u);  // the palette's result
  EXPECT_NE(page.find("cannot decode the query image: No such file or directory; it has no "
                      "results"),
            std::string::npos);
  const std::size_t blue = page.find("<code>#0000ff</code>"),
                    red = page.find("<code>#ff0000</code>");
  // Both must be found before they are compared: npos is the largest position, so a missing red
  // would make the order check pass.
  ASSERT_NE(blue, std::string::npos);
  ASSERT_NE(red, std::string::npos);
  EXPECT_LT(blue, red);
  EXPECT_EQ(occurrences(page, "<svg class=\"flow\""), 9u);  // all but the infinite distance
  EXPECT_EQ(occurrences(page, "nothing moved"), 1u);
  EXPECT_NE(page.find("href=\"file:///photos/plain.png\""), std::string::npos);
}

// A writer given a stream that has already failed must return false and write nothing. The second,
// fresh stream shows that the same writer and report succeed otherwise, so the refusal comes from
// the stream.
TEST(RankOutput, WritersStopAtAFailedStream) {
  const Results r = explainedReport();
  for (auto writer :
       {Hueloom::writeText, Hueloom::writeTsv, Hueloom::writeJson, Hueloom::writeHtml}) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(writer(out, r));
    EXPECT_EQ(out.str(), "");
    std::ostringstream good;
    EXPECT_TRUE(writer(good, r));
    EXPECT_NE(good.str(), "");
  }
  // An unknown name gives null rather than a default writer, so callers have to test the result.
  // The list of names and the lookup must agree, which the loop below checks for each listed name.
  EXPECT_EQ(Hueloom::findWriter("xml"), nullptr);
  for (const std::string& name : Hueloom::formatNames())
    EXPECT_NE(Hueloom::findWriter(name), nullptr) << name;
  EXPECT_EQ(Hueloom::formatNames(), (std::vector<std::string>{"text", "tsv", "json", "html"}));
  EXPECT_FALSE(Hueloom::formatExplains("tsv"));
  EXPECT_TRUE(Hueloom::formatExplains("html"));
}

}  // namespace
