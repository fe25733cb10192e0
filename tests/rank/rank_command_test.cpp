// hueloom-rank's command line and palette texts: tables of good and bad
// cases, and the line reader behind the list and the queries file.
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rank/command_line.h"
#include "rank/run.h"
#include "test_support.h"

namespace {

using Hueloom::Palette;
using Hueloom::parsePalette;
using Hueloom::parseRankCommand;
using Hueloom::RankCommand;

// The texts of a command's palettes, in order.
std::vector<std::string> texts(const std::vector<Palette>& palettes) {
  // Palettes are compared by their kept text, so a test can write its expectation as the words
  // typed on the command line.
  std::vector<std::string> t;
  for (const Palette& p : palettes) t.push_back(p.text);
  return t;
}

// A palette's items as (0xRRGGBB, percent), in order.
std::vector<std::pair<int, int>> items(const Palette& palette) {
  // Pairs already compare with == and print readably in a failed EXPECT_EQ, so a test can write
  // its expected items as {{0x0000ff, 40}}. The order stays as stored, because item order is part
  // of what the tests check.
  std::vector<std::pair<int, int>> i;
  for (const Hueloom::PaletteItem& item : palette.items) i.emplace_back(item.rgb, item.percent);
  return i;
}

// All that one call of parseRankCommand gives back, with both streams captured. The command is
// meaningful only when status says that the run goes on, hence the ASSERT_EQ on status before its
// fields are read.
struct Parsed {
  // kRunGoesOn when there is a command to run, otherwise the exit status: 0 after help or version,
  // 2 after a bad command line.
  int status;
  RankCommand command;
  std::string out, err;
};

// Puts the program's name in front as argv[0], so args holds just what a user would type after it.
// The argv pointers borrow from args, which outlives the call.
Parsed parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"hueloom-rank"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out, err;
  p.status = parseRankCommand(static_cast<int>(argv.size()), argv.data(), &p.command, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Every rejected command line ends with these two lines, right after its own message line.
const char kUsageLines[] =
    "usage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]\n"
    "Try 'hueloom-rank --help' for more information.\n";

TEST(RankCommand, BadCommandLinesNameTheArgumentAndExit2) {
  const struct {
    std::vector<std::string> args;
    // The bare message: the loop adds the "hueloom-rank: " in front and the usage lines behind, so
    // a row changes only when its own words do.
    std::string message;
  } cases[] = {
      {{}, "no query: give a QUERY_IMAGE, --palette or --queries"},
      {{"--bogus", "a.png"}, "The following argument was not expected: --bogus"},
      {{"a.png", "-k"}, "--top: 1 required N missing"},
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
      {{"a.png", "-d"}, "--distance: 1 required NAME missing"},
      {{"a.png", "-e", "-f", "tsv"},
       "--explain: the tsv format has no place for flows; use text, json or html"},
      {{"-l", "a.txt", "-l", "b.txt", "a.png"}, "--list: At Most 1 required but received 2"},
      {{"-p", "ff0000"}, "--palette \"ff0000\": item \"ff0000\" is not colour:percent"},
      {{"-p", "0000ff:40", "-p", "fff:40"},
       "--palette \"fff:40\": colour \"fff\" is not RRGGBB, 0xRRGGBB or #RRGGBB (6 hex digits)"},
      {{"-p", "0000ff:101"},
       "--palette \"0000ff:101\": percent \"101\" is not a whole number from 0 to 100"},
      {{"-l", "-", "-q", "-"},
       "standard input (-) can be read once: as the list, the queries file or a query image"},
      {{"-l", "-", "-"},
       "standard input (-) can be read once: as the list, the queries file or a query image"},
      {{"-p", "ff0000:50", "--prune"}, "--prune needs --store FILE"},
      {{"--prune"}, "--prune needs --store FILE"},
      {{"-s", "a.db", "-s", "b.db"}, "--store: At Most 1 required but received 2"},
      {{"-s", "-", "a.png"},
       "--store \"-\": a store is a file, not standard input (./- names a file called -)"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 2) << c.message;
    // The whole text is compared, so a second message or a missing line end fails too. Standard
    // output must stay empty, as a caller may be piping it.
    EXPECT_EQ(p.err, "hueloom-rank: " + c.message + "\n" + kUsageLines);
    EXPECT_EQ(p.out, "");
  }
}

TEST(RankCommand, GoodCommandLines) {
  // Query images, palettes and options are mixed on purpose: each kind must be gathered in its own
  // order, whatever stands between. Long options appear both here and below with "=", short ones
  // with a separate value.
  Parsed p = parse({"a.png", "-p", "0000ff:40", "b.png", "--palette=ffffff:1", "-q", "q.txt",
                    "-l", "-", "-k", "3", "-k", "0", "-f", "tsv", "-j", "7"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"a.png", "b.png"}));
  // Each palette read once, here.
  EXPECT_EQ(texts(p.command.palettes), (std::vector<std::string>{"0000ff:40", "ffffff:1"}));
  // An assertion, not an expectation: the next line indexes the second palette, which would be out
  // of range if fewer were parsed.
  ASSERT_EQ(p.command.palettes.size(), 2u);
  EXPECT_EQ(items(p.command.palettes[1]), (std::vector<std::pair<int, int>>{{0xffffff, 1}}));
  EXPECT_EQ(p.command.queriesFile, "q.txt");
  EXPECT_EQ(p.command.listFile, "-");
  EXPECT_EQ(p.command.top, 0u);  // the last --top counts
  EXPECT_EQ(p.command.format, "tsv");
  EXPECT_EQ(p.command.jobs, 7u);
  EXPECT_FALSE(p.command.explain);
  // No -d was given, so this is the default distance.
  EXPECT_EQ(p.command.distance, Hueloom::Distance::kPerceptual);
  p = parse({"a.png", "-d", "perceptual", "--distance=rgb"});
  // The literal value, where the other checks use kRunGoesOn: both stand for the same outcome, so
  // a new value for the constant has to be made here as well.
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.command.distance, Hueloom::Distance::kRgb);  // the last counts

  // A flag and a repeated option take no query image with them.
  p = parse({"-p", "0000ff:40", "q.png", "-e", "r.png", "-f", "html"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(texts(p.command.palettes), (std::vector<std::string>{"0000ff:40"}));
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"q.png", "r.png"}));
  EXPECT_TRUE(p.command.explain);
  EXPECT_EQ(p.command.format, "html");

  // The smallest command with a query, to show the defaults of what it leaves out.
  p = parse({"-p", "0000ff:40"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn);
  EXPECT_EQ(p.command.listFile, "pics.txt");
  EXPECT_EQ(p.command.top, 10u);
  EXPECT_EQ(p.command.format, "text");
  // Zero stands for "not given": the table above shows that -j 0 is refused, so a user cannot ask
  // for it.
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
  // Kept as typed. Shortening it to "-" would turn it into the name that is refused as standard
  // input.
  EXPECT_EQ(p.command.storeFile, "./-");

  // "--" ends the options; "-" is a query image (standard input).
  p = parse({"--", "-k.png", "-"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn) << p.err;
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"-k.png", "-"}));
  // A --top beyond any collection means every image.
  p = parse({"a.png", "-k", "99999999999999999999999"});
  ASSERT_EQ(p.status, Hueloom::kRunGoesOn);
  // The 23 digits exceed even a 64-bit size_t, whose largest value has 20. The number is held at
  // the maximum, neither refused as malformed nor wrapped round to some small count.
  EXPECT_EQ(p.command.top, std::numeric_limits<std::size_t>::max());
}

TEST(RankCommand, HelpAndVersionOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    // The unknown option behind the flag must not turn the request for help into an error with
    // status 2.
    const Parsed p = parse({flag, "--bogus"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    // Only these words are looked for, so the help can be reworded freely as long as each stays in
    // it.
    for (const char* option : {"--list", "--palette", "--queries", "--top", "--format",
                               "--jobs", "--explain", "html", "--store", "--prune", "--help",
                               "--version", "QUERY_IMAGE", "Exit status"})
      EXPECT_NE(p.out.find(option), std::string::npos) << option;
  }
  const Parsed p = parse({"-V"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, std::string("hueloom-rank ") + HUELOOM_VERSION + "\n");
}

TEST(Palette, TextsGoodAndBad) {
  // Items in the text's order, each colour once: at its first place, with
  // its later percent.
  const struct {
    // A std::string, not a char pointer, so that the last row can carry a NUL: its explicit length
    // of 9 counts the eight visible characters and the NUL, which the error then shows as \x00.
    std::string text;
    std::vector<std::pair<int, int>> items;  // empty: bad
    // Without the --palette "..." part that the command line puts in front of the same fault.
    std::string error;
  } cases[] = {
      {"0000ff:40;0000c0:60", {{0x0000ff, 40}, {0x0000c0, 60}}, ""},
      {"0000c0:60;0000ff:40", {{0x0000c0, 60}, {0x0000ff, 40}}, ""},
      {"#FF8000:50", {{0xff8000, 50}}, ""},
      {"0xff8000:50;0X0a0B0c:0", {{0xff8000, 50}, {0x0a0b0c, 0}}, ""},
      {" 0000ff : 40 ;\t00ff00:100\r", {{0x0000ff, 40}, {0x00ff00, 100}}, ""},
      {";;0000ff:40;", {{0x0000ff, 40}}, ""},
      {"0000ff:40;0000ff:10", {{0x0000ff, 10}}, ""},  // the later percent
      {"0000ff:40;ff0000:5;0000ff:10", {{0x0000ff, 10}, {0xff0000, 5}}, ""},
      {"0000ff:007", {{0x0000ff, 7}}, ""},
      {"", {}, "no colour:percent item"},
      {" ; ;", {}, "no colour:percent item"},
      {"0000ff", {}, "item \"0000ff\" is not colour:percent"},
      {"0000ff:1:2", {}, "item \"0000ff:1:2\" is not colour:percent"},
      {"ff:40", {}, "colour \"ff\" is not RRGGBB, 0xRRGGBB or #RRGGBB (6 hex digits)"},
      {"0000fff:40", {}, "colour \"0000fff\" is not RRGGBB, 0xRRGGBB or #RRGGBB (6 hex digits)"},
      {"00 0ff:40", {}, "colour \"00 0ff\" is not RRGGBB, 0xRRGGBB or #RRGGBB (6 hex digits)"},
      {"#0x0000ff:40", {}, "colour \"#0x0000ff\" is not RRGGBB, 0xRRGGBB or #RRGGBB (6 hex digits)"},
      {"00000g:40", {}, "colour \"00000g\" is not RRGGBB, 0xRRGGBB or #RRGGBB (6 hex digits)"},
      {"0000ff:", {}, "percent \"\" is not a whole number from 0 to 100"},
      {"0000ff:50%", {}, "percent \"50%\" is not a whole number from 0 to 100"},
      {"0000ff:-5", {}, "percent \"-5\" is not a whole number from 0 to 100"},
      {"0000ff:+5", {}, "percent \"+5\" is not a whole number from 0 to 100"},
      {"0000ff:4.5", {}, "percent \"4.5\" is not a whole number from 0 to 100"},
      {"0000ff:99999999999999999999999", {},
       "percent \"99999999999999999999999\" is not a whole number from 0 to 100"},
      {std::string("0000ff:4\0", 9), {}, "percent \"4\\x00\" is not a whole number from 0 to 100"},
  };
  for (const auto& c : cases) {
    // A recognisable value that no row produces, so a palette half written before the fault was
    // found shows up below.
    const Palette before{"before", {{1, 1}}};
    Palette palette = before;
    std::string error;
    const bool ok = parsePalette(c.text, &palette, &error);
    // An empty item list marks a bad row, which works because a good text has at least one item.
    EXPECT_EQ(ok, !c.items.empty()) << c.text;
    if (ok) {
      // The text is kept verbatim, blanks and repeated colours included, while the items are the
      // cleaned-up reading. For "0000ff:40;ff0000:5;0000ff:10" the text keeps three entries and
      // the items are two: 0000ff at 10, then ff0000 at 5.
      EXPECT_EQ(palette.text, c.text);
      EXPECT_EQ(items(palette), c.items) << c.text;
    } else {
      EXPECT_EQ(error, c.error) << c.text;
      EXPECT_EQ(palette.text, before.text) << "changed on failure";
      EXPECT_EQ(items(palette), items(before)) << "changed on failure";
    }
  }
}

TEST(ReadLines, LineFeedsOnlyAndTheSystemsReason) {
  testing_support::TempDir dir;
  const struct {
    std::string content;
    // Only \n is removed: a \r and blanks stay in the line, and an empty line counts as one. A
    // final \n ends the last line without starting another, so "a\n" is one line.
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\n b \n", {"a\r", "", " b "}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    testing_support::writeFile(dir.file("list"), c.content);
    // Filled beforehand to show that a successful read replaces the old lines instead of adding to
    // them; the empty file must leave none.
    std::vector<std::string> lines{"old"};
    std::string error;
    ASSERT_TRUE(Hueloom::readLines(dir.file("list"), &lines, &error));
    EXPECT_EQ(lines, c.lines);
  }
  std::vector<std::string> lines;
  std::string error;
  EXPECT_FALSE(Hueloom::readLines(dir.file("none"), &lines, &error));
  EXPECT_EQ(error, "No such file or directory");
  // On Linux a directory can be opened for reading and fails only at the read itself, so this
  // covers a different failure from the missing file above.
  EXPECT_FALSE(Hueloom::readLines(dir.path(), &lines, &error));
  EXPECT_EQ(error, "Is a directory");
}

// The hunt's endless inputs: -l /dev/zero and -q /dev/zero read until
// memory ran out and ended in std::bad_alloc. A line has a bound, and so
// has what all lines cost; each fault names its line, and nothing is kept.
TEST(ReadLines, BoundedLinesAndBoundedTotal) {
  testing_support::TempDir dir;
  // The line feed is not counted: 65536 bytes and a \n pass, 65537 bytes fail.
  const std::size_t kLine = 64 * 1024;  // the bound on a line
  // What a line costs beyond its bytes: its string and a descriptor.
  const std::size_t cost = sizeof(std::string) + 512 * sizeof(int);
  const struct {
    std::string path;     // "" for the file made of content
    std::string content;
    std::size_t bound;    // on the lines' cost; 0: the run's own
    std::string error;    // "" when read
  } cases[] = {
      {"/dev/zero", "", 0, "line 1 is longer than 65536 bytes"},
      {"", std::string(kLine, 'a') + "\n" + std::string(kLine, 'b'), 0, ""},
      {"", "a\n" + std::string(kLine + 1, 'b') + "\nc\n", 0,
       "line 2 is longer than 65536 bytes"},
      // The last line, without a line feed, is bounded too.
      {"", "a\n" + std::string(kLine + 1, 'b'), 0, "line 2 is longer than 65536 bytes"},
      {"", "ab\ncd\nef\n", 3 * (cost + 2), ""},
      {"", "ab\ncd\nef\n", 3 * (cost + 2) - 1,
       "line 3: the lines up to it need more than 0 MiB of memory, more than this run "
       "may hold"},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    if (path.empty()) {
      path = dir.file("list");
      testing_support::writeFile(path, c.content);
    }
    std::vector<std::string> lines{"old"};
    std::string error;
    // /dev/zero has neither a line feed nor an end, so that row returns only if the bound is
    // checked while reading, not once a line is complete.
    EXPECT_EQ(Hueloom::readLines(path, &lines, &error, c.bound), c.error.empty())
        << c.error;
    // Checked after a success too: the error string must then still be empty.
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{"old"});
    }
  }
}

}  // namespace
