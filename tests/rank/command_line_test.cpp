// hueloom-rank's command line and palette texts: tables of good and bad
// cases, and the line reader behind the list and the queries file.
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/reporter.h"
#include "common/text.h"
#include "rank/command_line.h"
#include "rank/run.h"
#include "test_support.h"

namespace {

using Hueloom::Palette;
using Hueloom::parseRankCommand;
using Hueloom::RankCommand;

// The texts of a command's palettes, in order.
std::vector<std::string> texts(const std::vector<Palette>& palettes) {
  std::vector<std::string> t;
  for (const Palette& p : palettes) t.push_back(p.text);
  return t;
}

// A palette's items as (0xRRGGBB, percent), in order.
std::vector<std::pair<int, int>> items(const Palette& palette) {
  std::vector<std::pair<int, int>> i;
  for (const Hueloom::PaletteItem& item : palette.items) i.emplace_back(item.rgb, item.percent);
  return i;
}

struct Parsed {
  int status;
  RankCommand command;
  std::string out, err;
};

Parsed parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"hueloom-rank"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out;
  Hueloom::RecordingReporter reporter;
  p.status =
      parseRankCommand(static_cast<int>(argv.size()), argv.data(), &p.command, out, reporter);
  p.out = out.str();
  p.err = reporter.text();
  return p;
}

const char kUsageLines[] =
    "usage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]\n"
    "Try 'hueloom-rank --help' for more information.\n";

TEST(RankCommand, BadCommandLinesNameTheArgumentAndExit2) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no query: give a QUERY_IMAGE, --palette or --queries"},
      {{"--bogus", "a.png"}, "unknown option --bogus"},
      {{"--pallete", "red"}, "unknown option --pallete; did you mean --palette?"},
      {{"--formt=json", "a.png"}, "unknown option --formt; did you mean --format?"},
      {{"-palette", "red"},
       "--palette \"alette\": \"alette\" is not a colour; give a CSS "
       "colour name (navy), RRGGBB, #RRGGBB or #RGB"},
      {{"-z", "a.png"}, "unknown option -z"},
      {{"a.png", "-k"}, "--top needs a value (N)"},
      {{"-p"}, "--palette needs a value (TEXT)"},
      {{"-p", "red", "-x"}, "--exclude needs a value (COLOUR[:PCT])"},
      {{"a.png", "-k", "-1"}, "--top \"-1\": not a whole number (0 means every image)"},
      {{"a.png", "-k", "ten"}, "--top \"ten\": not a whole number (0 means every image)"},
      {{"a.png", "-k", "1.5"}, "--top \"1.5\": not a whole number (0 means every image)"},
      {{"a.png", "-j", "0"}, "--jobs \"0\": not a whole number from 1 to 1024"},
      {{"a.png", "-j", "1025"}, "--jobs \"1025\": not a whole number from 1 to 1024"},
      {{"a.png", "-j", "two"}, "--jobs \"two\": not a whole number from 1 to 1024"},
      {{"a.png", "-f", "xml"}, "--format \"xml\": not one of text, tsv, json, html"},
      {{"a.png", "-f", "JSON"}, "--format \"JSON\": not one of text, tsv, json, html"},
      {{"a.png", "-d", "cielab"}, "--distance \"cielab\": not one of perceptual, rgb"},
      {{"a.png", "--distance", "RGB"}, "--distance \"RGB\": not one of perceptual, rgb"},
      {{"a.png", "-d"}, "--distance needs a value (NAME)"},
      {{"a.png", "-e", "-f", "tsv"},
       "--explain: the tsv format has no place for flows; use text, json or html"},
      {{"-l", "-", "-l", "-", "a.png"},
       "standard input (-) can be read once: as the list, the queries file or a query image"},
      {{"-p", "0000ff:40", "-p", "fff:40"},
       "--palette \"fff:40\": \"fff\": three hex digits are a colour after '#' (#fff); or "
       "give six (ffffff)"},
      {{"-p", "0000ff:101"},
       "--palette \"0000ff:101\": percent 101 is above 100; percents run from 0 to 100"},
      {{"-p", "red", "-x", "blu:10"},
       "--exclude \"blu:10\": \"blu\" is not a colour name; did you mean \"blue\"?"},
      {{"-p", "red", "-x", "white:200"},
       "--exclude \"white:200\": percent 200 is above 100; percents run from 0 to 100"},
      {{"-x", "white"}, "no query: give a QUERY_IMAGE, --palette or --queries"},
      {{"-s", "a.db", "-x", "white"}, "--exclude leaves images out of rankings; give a query"},
      {{"--palette-of"}, "--palette-of needs an IMAGE"},
      {{"--palette-of", "a.png", "-p", "red"},
       "--palette-of prints palettes and ranks nothing; it takes no --palette"},
      {{"--palette-of", "a.png", "-l", "list.txt"},
       "--palette-of prints palettes and ranks nothing; it takes no --list"},
      {{"--palette-of", "a.png", "-k", "3"},
       "--palette-of prints palettes and ranks nothing; it takes no --top"},
      {{"--palette-of", "a.png", "-x", "red"},
       "--palette-of prints palettes and ranks nothing; it takes no --exclude"},
      {{"--palette-of", "a.png", "-d", "rgb"},
       "--palette-of prints palettes and ranks nothing; it takes no --distance"},
      {{"--palette-of", "a.png", "-f", "tsv"}, "--palette-of writes text or json, not tsv"},
      {{"-l", "-", "-q", "-"},
       "standard input (-) can be read once: as the list, the queries file or a query image"},
      {{"-l", "-", "-"},
       "standard input (-) can be read once: as the list, the queries file or a query image"},
      {{"-p", "ff0000:50", "--prune"}, "--prune needs --store FILE"},
      {{"--prune"}, "--prune needs --store FILE"},
      {{"-s", "a.db", "-s", "b.db"}, "--store may be given once"},
      {{"-s", "-", "a.png"},
       "--store \"-\": a store is a file, not standard input (./- names a file called -)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 2) << c.message;
    EXPECT_EQ(p.err, "hueloom-rank: " + c.message + "\n" + kUsageLines);
    EXPECT_EQ(p.out, "");
  }
}

TEST(RankCommand, GoodCommandLines) {
  Parsed p = parse({"a.png", "-p", "0000ff:40", "b.png", "--palette=ffffff:1", "-q", "q.txt", "-l",
                    "-", "-k", "3", "-k", "0", "-f", "tsv", "-j", "7"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"a.png", "b.png"}));
  // Each palette read once, here.
  EXPECT_EQ(texts(p.command.palettes), (std::vector<std::string>{"0000ff:40", "ffffff:1"}));
  ASSERT_EQ(p.command.palettes.size(), 2u);
  EXPECT_EQ(items(p.command.palettes[1]), (std::vector<std::pair<int, int>>{{0xffffff, 1}}));
  EXPECT_EQ(p.command.queriesFile, "q.txt");
  EXPECT_EQ(p.command.lists, std::vector<std::string>{"-"});
  EXPECT_EQ(p.command.top, 0u);  // the last --top counts
  EXPECT_EQ(p.command.format, "tsv");
  EXPECT_EQ(p.command.jobs, 7u);
  EXPECT_FALSE(p.command.explain);
  EXPECT_EQ(p.command.distance, Hueloom::Distance::kPerceptual);
  p = parse({"a.png", "-d", "perceptual", "--distance=rgb"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.command.distance, Hueloom::Distance::kRgb);  // the last counts

  // A flag and a repeated option take no query image with them.
  p = parse({"-p", "0000ff:40", "q.png", "-e", "r.png", "-f", "html"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(texts(p.command.palettes), (std::vector<std::string>{"0000ff:40"}));
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"q.png", "r.png"}));
  EXPECT_TRUE(p.command.explain);
  EXPECT_EQ(p.command.format, "html");

  p = parse({"-p", "0000ff:40"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn);
  EXPECT_TRUE(p.command.lists.empty());  // pics.txt, or the store's images
  EXPECT_FALSE(p.command.nullSeparated || p.command.verbose || p.command.quiet);
  EXPECT_EQ(p.command.top, 10u);
  EXPECT_EQ(p.command.format, "text");
  EXPECT_EQ(p.command.jobs, 0u);
  EXPECT_EQ(p.command.storeFile, "");
  EXPECT_FALSE(p.command.prune);

  // A store and no query: the run only updates the store.
  p = parse({"--store=photos.db", "--prune", "-l", "list.txt"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(p.command.storeFile, "photos.db");
  EXPECT_TRUE(p.command.prune);
  EXPECT_TRUE(p.command.images.empty() && p.command.palettes.empty());
  p = parse({"-s", "./-", "-p", "0000ff:40"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(p.command.storeFile, "./-");

  // Lists and folders join in order, each -l taking one; the flags of
  // what a run says.
  p = parse({"-l", "a.txt", "q.png", "-l", "photos/", "-0", "-v", "--quiet", "-l", "-"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(p.command.lists, (std::vector<std::string>{"a.txt", "photos/", "-"}));
  EXPECT_EQ(p.command.images, std::vector<std::string>{"q.png"});
  EXPECT_TRUE(p.command.nullSeparated && p.command.verbose && p.command.quiet);
  p = parse({"--null", "--verbose", "-p", "0000ff:40"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_TRUE(p.command.nullSeparated && p.command.verbose);

  // Exclusions, in order, the percent 5 unless given; --palette-of takes
  // the images as QUERY_IMAGE arguments.
  p = parse({"-p", "red", "-x", "White", "--exclude=#00f:20%"});
  ASSERT_EQ(p.status, -1) << p.err;
  ASSERT_EQ(p.command.exclusions.size(), 2u);
  EXPECT_EQ(p.command.exclusions[0].rgb, 0xffffff);
  EXPECT_EQ(p.command.exclusions[0].percent, 5);
  EXPECT_EQ(p.command.exclusions[1].rgb, 0x0000ff);
  EXPECT_EQ(p.command.exclusions[1].percent, 20);
  p = parse({"--palette-of", "a.png", "-f", "json", "b.png", "-j", "2"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_TRUE(p.command.paletteOf);
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"a.png", "b.png"}));
  // A labelled palette keeps its label apart from its text.
  p = parse({"-p", "sea = navy, white"});
  ASSERT_EQ(p.status, -1) << p.err;
  ASSERT_EQ(p.command.palettes.size(), 1u);
  EXPECT_EQ(p.command.palettes[0].label, "sea");
  EXPECT_EQ(p.command.palettes[0].text, "navy, white");

  // "--" ends the options; "-" is a query image (standard input).
  p = parse({"--", "-k.png", "-"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"-k.png", "-"}));
  // A --top beyond any collection means every image.
  p = parse({"a.png", "-k", "99999999999999999999999"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn);
  EXPECT_EQ(p.command.top, std::numeric_limits<std::size_t>::max());
}

TEST(RankCommand, HelpAndVersionOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    const Parsed p = parse({flag, "--bogus"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    for (const char* option :
         {"--list", "--palette", "--queries", "--top", "--format", "--jobs", "--explain", "html",
          "--store", "--prune", "--null", "--verbose", "--quiet", "--exclude", "--palette-of",
          "--help", "--version", "QUERY_IMAGE", "Exit status"})
      EXPECT_NE(p.out.find(option), std::string::npos) << option;
  }
  const Parsed p = parse({"-V"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, std::string("hueloom-rank ") + HUELOOM_VERSION + "\n");
}

TEST(ReadLines, LineFeedsOrNulBytesOnlyAndTheSystemsReason) {
  testing_support::TempDir dir;
  const std::string nul(1, '\0');
  const struct {
    std::string content;
    char end;
    std::vector<std::string> lines;
  } cases[] = {
      {"", '\n', {}},
      {"a\n", '\n', {"a"}},
      {"a\nb", '\n', {"a", "b"}},
      {"a\r\n\n b \n", '\n', {"a\r", "", " b "}},
      {"a" + nul + "b\n", '\n', {"a" + nul + "b"}},
      {"\xEF\xBB\xBF"
       "a\n",
       '\n',
       {"a"}},
      // find -print0: a line feed is a byte of a name, and so is a mark.
      {"", '\0', {}},
      {"a\nb" + nul + "c" + nul, '\0', {"a\nb", "c"}},
      {nul + nul + "d", '\0', {"", "", "d"}},
      {"\xEF\xBB\xBF"
       "a" +
           nul,
       '\0',
       {"\xEF\xBB\xBF"
        "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hueloom::quoted(c.content));
    testing_support::writeFile(dir.file("list"), c.content);
    std::vector<std::string> lines{"old"};
    std::string error;
    ASSERT_TRUE(Hueloom::readLines(dir.file("list"), &lines, &error, 0, c.end));
    EXPECT_EQ(lines, c.lines) << Hueloom::quoted(c.content);
  }
  std::vector<std::string> lines;
  std::string error;
  EXPECT_FALSE(Hueloom::readLines(dir.file("none"), &lines, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(Hueloom::readLines(dir.path(), &lines, &error));
  EXPECT_EQ(error, "Is a directory");
}

// The hunt's endless inputs: -l /dev/zero and -q /dev/zero read until
// memory ran out and ended in std::bad_alloc. A line has a bound, and so
// has what all lines cost; each fault names its line, and nothing is kept.
TEST(ReadLines, BoundedLinesAndBoundedTotal) {
  testing_support::TempDir dir;
  const std::size_t kLine = 64 * 1024;  // the bound on a line
  // What a line costs beyond its bytes: its string and a descriptor.
  const std::size_t cost = sizeof(std::string) + 512 * sizeof(int);
  const struct {
    std::string path;  // "" for the file made of content
    std::string content;
    std::size_t bound;  // on the lines' cost; 0: the run's own
    std::string error;  // "" when read
  } cases[] = {
      {"/dev/zero", "", 0, "line 1 is longer than 65536 bytes"},
      {"", std::string(kLine, 'a') + "\n" + std::string(kLine, 'b'), 0, ""},
      {"", "a\n" + std::string(kLine + 1, 'b') + "\nc\n", 0, "line 2 is longer than 65536 bytes"},
      // The last line, without a line feed, is bounded too.
      {"", "a\n" + std::string(kLine + 1, 'b'), 0, "line 2 is longer than 65536 bytes"},
      {"", "ab\ncd\nef\n", 3 * (cost + 2), ""},
      {"", "ab\ncd\nef\n", 3 * (cost + 2) - 1,
       "line 3: the lines up to it need more than 0 MiB of memory, more than this run "
       "may hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.path.empty() ? std::to_string(c.content.size()) + " bytes" : c.path) +
                 ", bound " + std::to_string(c.bound));
    std::string path = c.path;
    if (path.empty()) {
      path = dir.file("list");
      testing_support::writeFile(path, c.content);
    }
    std::vector<std::string> lines{"old"};
    std::string error;
    EXPECT_EQ(Hueloom::readLines(path, &lines, &error, c.bound), c.error.empty()) << c.error;
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{"old"});
    }
  }
}

}  // namespace
