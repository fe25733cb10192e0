// Palettes through the installed hueloom-rank: the forms of a palette rank
// alike, its mistakes end the run before anything is written, a queries
// file keeps comments and labels in every format, --palette-of reads a
// palette off an image and back, and --exclude leaves images out exactly.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "common/text.h"

#include "rank_run.h"
#include "test_support.h"

namespace {

using testing_support::pixelsImage;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;
using P = std::vector<std::pair<cv::Vec3b, int>>;

using testing_support::lines;

// TSV rows by query: (rank, distance, path) each.
using Rows = std::map<int, std::vector<std::vector<std::string>>>;
// Groups the rows by query number and keeps ranks and distances as text, so comparing two results
// is exact to the character. A query without results has no key in the map, which callers must
// allow for.
Rows tsvRows(const std::string& tsv) {
  Rows rows;
  const std::vector<std::string> all = lines(tsv);
  EXPECT_FALSE(all.empty());
  // An ASSERT cannot be used in a function that returns a value, so the check above records the
  // failure and this return keeps all[0] from being read in an empty vector.
  if (all.empty()) return rows;
  EXPECT_EQ(all[0], "query\trank\tdistance\tpath");
  for (std::size_t i = 1; i < all.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream split(all[i]);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    EXPECT_EQ(fields.size(), 4u) << all[i];
    // Skips a malformed row after reporting it, since the next line reads four fields.
    if (fields.size() != 4) continue;
    rows[std::stoi(fields[0])].push_back({fields[1], fields[2], fields[3]});
  }
  return rows;
}

// Pictures of known colours (B, G, R), 10 x 10 unless said.
class PaletteRun : public testing::Test {
 protected:
  // Pixel counts add up to each image's area, so shares can be read straight off: on a 10 x 10
  // image a count is a percent, while the 200 of 400 pixels in flag.png are 50%. The tests for
  // --palette-of and --exclude depend on these shares.
  void SetUp() override {
    const cv::Vec3b red(0, 0, 255), navy(128, 0, 0), white(255, 255, 255), grey(128, 128, 128),
        green(34, 139, 34), orange(0, 140, 255), sky(235, 206, 135), black(0, 0, 0);
    add("flag.png", pixelsImage(20, 20, P{{red, 200}, {navy, 200}}));
    add("snow.png", pixelsImage(10, 10, P{{white, 80}, {red, 20}}));
    add("grey.png", pixelsImage(10, 10, P{{grey, 100}}));
    add("forest.png", pixelsImage(10, 10, P{{green, 70}, {black, 30}}));
    add("sunset.png", pixelsImage(10, 10, P{{orange, 50}, {red, 30}, {navy, 20}}));
    add("beach.png", pixelsImage(10, 10, P{{sky, 45}, {white, 25}, {orange, 30}}));
    add("night.png", pixelsImage(10, 10, P{{black, 60}, {navy, 35}, {white, 5}}));
    // Holds the same pixels as flag.png, so the two tie at each distance. Tests that look at a top
    // result have to accept either of them first.
    add("copy of flag.png", pixelsImage(20, 20, P{{red, 200}, {navy, 200}}));
    writeFile(dir_.file("pics.txt"), testing_support::listText(names_));
  }
  // Writes the image and notes its name in one step, so names_ matches the files in the directory
  // and its size is the number of images a full ranking must list.
  void add(const std::string& name, const cv::Mat& image) {
    writeImage(dir_.file(name), image);
    names_.push_back(name);
  }
  std::string path() const { return dir_.path(); }
  TempDir dir_;
  std::vector<std::string> names_;
};

TEST_F(PaletteRun, FormsOfOnePaletteRankAlike) {
  // Left is the form under test, right its plain spelling. A colour without a percent takes what
  // is left, shared equally: "red;blue" is 50 and 50, and "red:30;blue" gives blue 70. A palette
  // whose percents are all given may stay below 100, as "0000ff:40" does.
  const std::pair<const char*, const char*> pairs[] = {
      {"#00f:40", "0000ff:40"},
      {"navy:60;white:40", "000080:60;ffffff:40"},
      {"Forest Green", "228b22:100"},
      {"0000ff:40%", "0000ff:40"},
      {"0000ff", "0000ff:100"},
      {"red;blue", "ff0000:50;0000ff:50"},
      {"red:30;blue", "ff0000:30;0000ff:70"},
      {"0000ff:40,ff0000:20", "0000ff:40;ff0000:20"},
  };
  std::vector<std::string> args{"-k", "0", "-f", "tsv"};
  // Puts the two forms of a pair next to each other, so pair i becomes queries 2i + 1 and 2i + 2.
  // The loop below steps by two and finds the pair again as q / 2: query 3 belongs to pair 1.
  for (const auto& [a, b] : pairs) args.insert(args.end(), {"-p", a, "-p", b});
  const RunResult r = rank(path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  const Rows rows = tsvRows(r.out);
  for (int q = 1; q <= 2 * static_cast<int>(std::size(pairs)); q += 2) {
    ASSERT_EQ(rows.count(q), 1u) << q;
    // With -k 0 there is no limit, so a query must list each image. Without this check two equally
    // shortened lists would count as alike.
    EXPECT_EQ(rows.at(q).size(), names_.size());
    EXPECT_EQ(rows.at(q), rows.at(q + 1)) << pairs[q / 2].first;
  }
  // The text format shows each palette as it was written.
  const RunResult text = rank(path(), {"-k", "1", "-p", "Forest Green", "-p", "#00f:40%"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> shown = lines(text.out);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[0], "query 1: palette Forest Green");
  // The path is what follows the last gap of two blanks. This works because the names used here
  // contain single blanks at most.
  EXPECT_EQ(shown[1].substr(shown[1].rfind("  ") + 2), "forest.png");
  EXPECT_EQ(shown[3], "query 2: palette #00f:40%");
}

TEST_F(PaletteRun, MistakesEndTheRunWithTheFixAndNoOutput) {
  writeFile(dir_.file("queries.txt"), "# kept\nsunset = orange, gold\n\nsea = nvy:40, white\n");
  // Without a blank after it, the # starts a hex colour and not a comment, which is the mix-up the
  // expected message explains.
  writeFile(dir_.file("hashes.txt"), "#sunset: warm tones\n");
  // Begins with a line feed because it is appended to a message that has not ended its line.
  // Mistakes in a queries file come without the usage text, so those two cases end their own line.
  const char usage[] =
      "\nusage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]\n"
      "Try 'hueloom-rank --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-p", "blu:50"},
       std::string("hueloom-rank: --palette \"blu:50\": \"blu\" is not a colour name; did you "
                   "mean \"blue\"?") +
           usage},
      {{"-p", "navy:60", "-p", "nvy:40"},
       std::string("hueloom-rank: --palette \"nvy:40\": \"nvy\" is not a colour name; did you "
                   "mean \"navy\"?") +
           usage},
      {{"-p", "0000ff:140"},
       std::string("hueloom-rank: --palette \"0000ff:140\": percent 140 is above 100; percents "
                   "run from 0 to 100") +
           usage},
      {{"-p", "red:80;blue:30"},
       std::string("hueloom-rank: --palette \"red:80;blue:30\": the percents add up to 110; "
                   "they may add up to 100 at most") +
           usage},
      {{"-p", "any bleu:40;white:30"},
       std::string("hueloom-rank: --palette \"any bleu:40;white:30\": \"bleu\" is not a "
                   "family of colours; did you mean \"blue\"?") +
           usage},
      {{"-p", "any:40"},
       std::string("hueloom-rank: --palette \"any:40\": \"any\" needs a family of colours "
                   "after it: any red, orange, yellow, green, blue, purple, pink, brown, grey, "
                   "black or white") +
           usage},
      {{"-p", "red", "-x", "any blue"},
       std::string("hueloom-rank: --exclude \"any blue\": \"any blue\" is a family of "
                   "colours, which only a palette takes") +
           usage},
      {{"-p", "red", "-x", "whit"},
       std::string("hueloom-rank: --exclude \"whit\": \"whit\" is not a colour name; did you "
                   "mean \"white\"?") +
           usage},
      {{"-q", "queries.txt"},
       "hueloom-rank: queries file \"queries.txt\", line 4: \"nvy\" is not a colour name; did "
       "you mean \"navy\"?\n"},
      {{"-q", "hashes.txt"},
       "hueloom-rank: queries file \"hashes.txt\", line 1: \"#sunset\" is not a hex colour: "
       "\"s\" is no hex digit (a comment line starts with \"# \")\n"},
      {{"--pallete", "red"},
       std::string("hueloom-rank: unknown option --pallete; did you mean --palette?") + usage},
      {{"-p", "red", "-s", "a.db", "-s", "b.db", "--prune"},
       std::string("hueloom-rank: -s given 2 times: the stores are only read; prune each alone") +
           usage},
  };
  // Status 2, empty standard output and the exact error text are checked together. The second case
  // has a valid palette before the wrong one, so it shows that no palette is ranked until the
  // others have been read.
  for (const auto& c : cases) {
    const RunResult r = rank(path(), c.args);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(PaletteRun, QueriesFileCommentsAndLabelsInEveryFormat) {
  // Holds a comment with and without leading blanks, an empty line, a line ending in CR LF and a
  // label with a byte that is not UTF-8. Only three lines are palettes, and these are numbered 1
  // to 3 without regard to the lines between.
  writeFile(dir_.file("queries.txt"),
            "# palettes for the living room\n"
            "\n"
            "sunset = orange:50, red:30, navy\n"
            "#ff0000:50\r\n"
            "   # a comment after blanks\n"
            "caf\xe9 = white:80, red\n");
  const std::vector<std::string> base{"-q", "queries.txt", "-k", "2"};
  std::map<std::string, RunResult> runs;
  for (const char* format : {"text", "tsv", "json", "html"}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), {"-f", format});
    runs[format] = rank(path(), args);
    ASSERT_EQ(runs[format].status, 0) << format << ": " << runs[format].err;
  }
  const std::vector<std::string> text = lines(runs["text"].out);
  // Three queries of one heading and two results make nine lines, and the empty lines between
  // queries make eleven. The headings therefore stand at 0, 4 and 8.
  ASSERT_EQ(text.size(), 11u) << runs["text"].out;
  EXPECT_EQ(text[0], "query 1: palette sunset = orange:50, red:30, navy");
  EXPECT_EQ(text[1].substr(text[1].rfind("  ") + 2), "sunset.png");
  // The carriage return at the end of this line in the file must be gone, or it would show up here
  // as part of the palette.
  EXPECT_EQ(text[4], "query 2: palette #ff0000:50");
  // Only the label is quoted and escaped, and the palette after the equals sign stays as written.
  EXPECT_EQ(text[8], "query 3: palette \"caf\\xe9\" = white:80, red");
  EXPECT_EQ(text[9].substr(text[9].rfind("  ") + 2), "snow.png");

  // TSV stays its four columns; the same results as the text.
  const Rows rows = tsvRows(runs["tsv"].out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at(1)[0][2], "sunset.png");
  EXPECT_EQ(rows.at(3)[0][2], "snow.png");

  const std::vector<std::string> json = lines(runs["json"].out);
  ASSERT_EQ(json.size(), 3u);
  const auto first = nlohmann::json::parse(json[0]), second = nlohmann::json::parse(json[1]),
             third = nlohmann::json::parse(json[2]);
  // JSON splits what the text shows as one: the label gets its own key and source holds just the
  // palette. An unlabelled query has no label key at all, rather than an empty one.
  EXPECT_EQ(first["label"], "sunset");
  EXPECT_EQ(first["source"], "orange:50, red:30, navy");
  EXPECT_FALSE(second.contains("label"));
  EXPECT_EQ(second["source"], "#ff0000:50");
  EXPECT_EQ(third["label"], "caf\xef\xbf\xbd");
  // The bytes of the label in hex, 63 61 66 e9, so a reader can recover what the replacement
  // character in label hides.
  EXPECT_EQ(third["label_hex"], "636166e9");
  EXPECT_EQ(third["results"][0]["path"], "snow.png");

  const std::string& page = runs["html"].out;
  EXPECT_NE(page.find("<h2>Query 1 <span class=\"label\">sunset</span>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Query 3 <span class=\"label\">caf<span class=\"esc\">\\xe9</span>"
                      "</span>"),
            std::string::npos);
  // Every picture shows its palette, named as the colour survey names its
  // bins: the flag is red and royal (blue); its copy is named on its card.
  EXPECT_EQ(testing_support::occurrences(page, "<ul class=\"chips named\""), 5u);
  EXPECT_NE(page.find("<span class=\"name\">royal</span><span class=\"pct\">50%</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"copies\">also <a href=\""), std::string::npos);
}

TEST_F(PaletteRun, PaletteOfImagesOfKnownColours) {
  RunResult r = rank(path(), {"--palette-of", "flag.png", "snow.png", "grey.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The colours printed need not be the pixels' own: ff0000 comes back as e50000 and 000080 as
  // 0c1793. The largest share comes first, and the palette is in the form that -p and a queries
  // file accept.
  EXPECT_EQ(r.out,
            "e50000:50;0c1793:50  red, royal  flag.png\n"
            "ffffff:80;e50000:20  white, red  snow.png\n"
            "929591:100  grey  grey.png\n");
  r = rank(path(), {"--palette-of", "-f", "json", "flag.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both sides are parsed, so key order and spacing do not matter here. The check of the non-UTF-8
  // name further down compares raw text and pins them.
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({
      "path": "flag.png", "palette": "e50000:50;0c1793:50",
      "colours": [{"colour": "#e50000", "percent": 50, "name": "red"},
                  {"colour": "#0c1793", "percent": 50, "name": "royal"}]})"));
  // A name that is not UTF-8: escaped in text, with path_hex in JSON.
  writeImage(dir_.file("caf\xe9.png"), pixelsImage(10, 10, P{{cv::Vec3b(128, 128, 128), 100}}));
  r = rank(path(), {"--palette-of", "caf\xe9.png"});
  EXPECT_EQ(r.out, "929591:100  grey  \"caf\\xe9.png\"\n");
  r = rank(path(), {"--palette-of", "-f", "json", "caf\xe9.png"});
  EXPECT_EQ(r.out,
            "{\"path\":\"caf\xef\xbf\xbd.png\",\"path_hex\":\"636166e92e706e67\",\"palette\":"
            "\"929591:100\",\"colours\":[{\"colour\":\"#929591\",\"percent\":100,"
            "\"name\":\"grey\"}]}\n");
  // An image that cannot be decoded: a warning, status 1, the rest given;
  // standard input is an image too.
  r = rank(path(), {"--palette-of", "missing.png", "-"},
           testing_support::readFile(dir_.file("grey.png")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "warning: cannot decode image \"missing.png\": No such file or directory; "
            "it has no palette\n");
  EXPECT_EQ(r.out, "929591:100  grey  -\n");
}

// An image's palette, fed back as it is printed, finds the image first
// (with its copy, which is as near).
TEST_F(PaletteRun, PaletteOfReadBackFindsTheImage) {
  std::vector<std::string> args{"--palette-of"};
  args.insert(args.end(), names_.begin(), names_.end());
  const RunResult palettes = rank(path(), args);
  ASSERT_EQ(palettes.status, 0) << palettes.err;
  const std::vector<std::string> printed = lines(palettes.out);
  // The test relies on position from here on: printed line i belongs to names_[i] and becomes
  // query i + 1. A missing line would shift the later ones, so the test stops.
  ASSERT_EQ(printed.size(), names_.size());
  std::string queries;
  // Keeps the part before the first gap of two blanks, such as "e50000:50;0c1793:50", and drops
  // the colour names and the path.
  for (const std::string& line : printed) queries += line.substr(0, line.find("  ")) + "\n";
  writeFile(dir_.file("queries.txt"), queries);
  // Two results are asked for so that both flag.png and its copy fit in the list.
  const RunResult found = rank(path(), {"-q", "queries.txt", "-k", "2", "-f", "tsv"});
  ASSERT_EQ(found.status, 0) << found.err;
  const Rows rows = tsvRows(found.out);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const auto& results = rows.at(static_cast<int>(i + 1));
    const std::set<std::string> copies{"flag.png", "copy of flag.png"};
    if (copies.count(names_[i]) != 0) {
      // Compared as a set, because the order of two equal images is not what this test is about.
      // The next check asks that their distances are the same text.
      EXPECT_EQ(std::set<std::string>({results[0][2], results[1][2]}), copies);
      EXPECT_EQ(results[0][1], results[1][1]);
    } else {
      EXPECT_EQ(results[0][2], names_[i]) << printed[i];
    }
  }
}

// With --exclude an image that holds too much of a colour never appears,
// and the rest is the ranking without it, order and distances alike.
TEST_F(PaletteRun, ExcludeLeavesOutExactly) {
  const std::vector<std::string> queries{"-p",         "white", "-p", "red:50;navy", "-p",
                                         "#87ceeb:40", "-k",    "0",  "-f",          "tsv"};
  // The ranking without --exclude is the baseline from which each case's expected result is built,
  // so no distances have to be written into the test.
  const RunResult all = rank(path(), queries);
  ASSERT_EQ(all.status, 0) << all.err;
  // The cases list the images that must go. A limit counts as exceeded only above its value: with
  // white:30 beach.png stays at 25%, and with 0% even the 5% in night.png is too much. Repeated
  // options each apply, so the fifth case drops images for red above 25% or black above 50%. The
  // last case leaves the ranking whole.
  const struct {
    std::vector<std::string> exclude;
    std::set<std::string> out;
  } cases[] = {
      // snow (80% white) and beach (25%) hold more than 5% white; night
      // holds 5%, which is not more.
      {{"-x", "white"}, {"snow.png", "beach.png"}},
      {{"-x", "white:30"}, {"snow.png"}},
      {{"-x", "#fff:0%"}, {"snow.png", "beach.png", "night.png"}},
      {{"-x", "red:25", "-x", "black:50"},
       {"flag.png", "copy of flag.png", "sunset.png", "night.png"}},
      {{"-x", "lime"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = queries;
    args.insert(args.end(), c.exclude.begin(), c.exclude.end());
    const RunResult some = rank(path(), args);
    ASSERT_EQ(some.status, 0) << some.err;
    // Takes the full ranking, removes the excluded images and numbers the rest anew from 1.
    // Distances are carried over as text, so an exclusion that changed one in its last digit would
    // fail.
    const Rows without = tsvRows(all.out), with = tsvRows(some.out);
    for (const auto& [query, rows] : without) {
      std::vector<std::vector<std::string>> expected;
      for (const auto& row : rows)
        if (c.out.count(row[2]) == 0)
          expected.push_back({std::to_string(expected.size() + 1), row[1], row[2]});
      const auto got = with.find(query);
      // A query with no rows left would be absent from the map, and that has to compare equal to
      // an empty expectation.
      EXPECT_EQ(got == with.end() ? decltype(expected)() : got->second, expected)
          << c.exclude.back() << ", query " << query;
    }
    // How many it left out, in the summary of -v and on the contact sheet.
    std::vector<std::string> told = args;
    told.push_back("-v");
    // Counts images, not results: the run has three queries, but an image left out of all of them
    // is told once.
    const std::string count = std::to_string(c.out.size());
    EXPECT_NE(rank(path(), told).err.find(", " + count + " excluded by --exclude\n"),
              std::string::npos)
        << c.exclude.back();
    std::vector<std::string> sheet = args;
    sheet.insert(sheet.end(), {"-f", "html", "-o", "sheet.html"});
    ASSERT_EQ(rank(path(), sheet).status, 0);
    EXPECT_NE(testing_support::readFile(dir_.file("sheet.html"))
                  .find(" · " + Hueloom::plural(c.out.size(), "image", "images") +
                        " left out by --exclude · "),
              std::string::npos)
        << c.exclude.back();
  }
}

}  // namespace

namespace {

// A sky-like gradient with a sun, and the same picture resized as a
// wallpaper package ships it.
cv::Mat skyPicture(int cols, int rows, bool note) {
  // The ranges are chosen to fit a byte without wrapping: over 96 rows blue falls from 255 to 160
  // and green rises from 120 to 215, and over 160 columns red goes from 40 to 79.
  cv::Mat big(96, 160, CV_8UC3);
  for (int y = 0; y < big.rows; ++y)
    for (int x = 0; x < big.cols; ++x)
      big.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(255 - y), static_cast<uchar>(120 + y),
                                          static_cast<uchar>(40 + x / 4));
  cv::circle(big, {120, 30}, 14, cv::Scalar(40, 200, 250), cv::FILLED);
  // Drawn before the resize, like the sun, so the note is the one difference between the two
  // pictures at the same size.
  if (note) cv::rectangle(big, {20, 60}, {44, 84}, cv::Scalar(30, 30, 200), cv::FILLED);
  cv::Mat out;
  // Area averaging mixes neighbouring pixels when shrinking, which shifts some weight between bins
  // as in a real resized copy. The size is given as width, then height, and is not held to 160:96,
  // so 96 x 96 squeezes the picture.
  cv::resize(big, out, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
  return out;
}

// One picture at three sizes shows once, with its sizes; a near picture
// (the same with a small red note) and the same picture at another aspect
// stay apart. --all-copies shows each, JSON marks the copies, TSV lists all.
TEST(CopiesRun, APictureAtSeveralSizesShowsOnce) {
  TempDir dir;
  writeImage(dir.file("sky/sky.png"), skyPicture(160, 96, false));
  writeImage(dir.file("sky/sky_80x48.png"), skyPicture(80, 48, false));
  writeImage(dir.file("sky/sky_40x24.png"), skyPicture(40, 24, false));
  writeImage(dir.file("sky/sky-note.png"), skyPicture(160, 96, true));
  // Named like a size of sky.png and showing the same scene, but square. It must stay apart for
  // its aspect ratio although its name fits the family.
  writeImage(dir.file("sky/sky_96x96.png"), skyPicture(96, 96, false));
  const std::vector<std::string> base{"-p", "any blue:60;any orange:10", "-k", "0", "-l", "sky"};
  RunResult r = rank(dir.path(), base);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> text = lines(r.out);
  std::vector<std::string> shown, also;
  // Sorts the lines into results and notes about copies. A result line gives the path after its
  // last gap of two blanks, and a note is kept from "also" onwards.
  for (const std::string& line : text) {
    if (line.rfind("query", 0) == 0) continue;
    if (line.find("also ") != std::string::npos)
      also.push_back(line.substr(line.find("also ")));
    else
      shown.push_back(line.substr(line.rfind("  ") + 2));
  }
  // The family of three shows as whichever of them ranks first.
  const std::set<std::string> family{"sky/sky.png", "sky/sky_80x48.png", "sky/sky_40x24.png"};
  // Five files give three entries: one for the family of three, one for the picture with the note
  // and one for the square picture.
  ASSERT_EQ(shown.size(), 3u) << r.out;
  std::string first;
  // Finds the family member that ranked first. The set comparison below then fails if another
  // member is shown too, so this loop need not check for a second one.
  for (const std::string& path : shown)
    if (family.count(path) != 0) first = path;
  ASSERT_FALSE(first.empty()) << r.out;
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
            (std::set<std::string>{first, "sky/sky-note.png", "sky/sky_96x96.png"}));
  ASSERT_EQ(also.size(), 1u) << r.out;
  // A folded copy is named by its size and file name without the folder. Both remaining members
  // must appear in the single note.
  const std::map<std::string, std::string> named{{"sky/sky.png", "160\u00d796 sky.png"},
                                                 {"sky/sky_80x48.png", "80\u00d748 sky_80x48.png"},
                                                 {"sky/sky_40x24.png", "40\u00d724 sky_40x24.png"}};
  for (const std::string& path : family) {
    if (path == first) continue;
    EXPECT_NE(also[0].find(named.at(path)), std::string::npos) << also[0];
  }

  std::vector<std::string> args = base;
  args.push_back("--all-copies");
  r = rank(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  // One heading and the five files, each on its own line.
  EXPECT_EQ(lines(r.out).size(), 6u) << r.out;
  EXPECT_EQ(r.out.find("also"), std::string::npos);

  args = base;
  args.insert(args.end(), {"-f", "json"});
  r = rank(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto line = nlohmann::json::parse(r.out);
  std::map<std::string, int> rankOf;
  // Ranks are collected in a first pass, so the pass below can look up the rank of the family's
  // first member wherever it stands in the list.
  for (const auto& result : line["results"])
    rankOf[result["path"].get<std::string>()] = result["rank"].get<int>();
  ASSERT_EQ(rankOf.size(), 5u);
  for (const auto& result : line["results"]) {
    const std::string path = result["path"];
    SCOPED_TRACE(path);
    ASSERT_TRUE(result.contains("size"));
    if (family.count(path) != 0 && path != first) {
      // In JSON copyOf is the rank of the first copy, counted from 1, not an index into the array.
      EXPECT_EQ(result["copyOf"], rankOf.at(first));
    } else {
      EXPECT_FALSE(result.contains("copyOf"));
    }
  }
  for (const auto& result : line["results"])
    if (result["path"] == "sky/sky_40x24.png") {
      EXPECT_EQ(result["size"], nlohmann::json::array({40, 24}));
    }
  // Shards' JSON merged shows the copies as one run does.
  writeFile(dir.file("shard.json"), r.out);
  const RunResult merged = rank(dir.path(), {"--merge", "shard.json", "-f", "text"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  // Merging has only the JSON to go by, so equal text shows that the sizes and copy marks written
  // there are enough to fold the copies in the same way.
  EXPECT_EQ(merged.out, rank(dir.path(), base).out);

  args = base;
  args.insert(args.end(), {"-f", "tsv"});
  r = rank(dir.path(), args);
  // TSV has no column to mark a copy, so it lists the five files as separate rows even without
  // --all-copies.
  EXPECT_EQ(tsvRows(r.out)[1].size(), 5u);
}

}  // namespace
