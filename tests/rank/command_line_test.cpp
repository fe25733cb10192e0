// hueloom-rank's command line and palette texts: tables of good and bad
// cases.
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/reporter.h"
#include "common/text.h"
#include "rank/command_line.h"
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
  // Plain pairs let EXPECT_EQ compare whole palettes and print both sides on a mismatch, without
  // asking PaletteItem for an equality operator.
  std::vector<std::pair<int, int>> i;
  for (const Hueloom::PaletteItem& item : palette.items) i.emplace_back(item.rgb, item.percent);
  return i;
}

// All that one parse leaves behind. The tests read command only once status is known to be empty;
// after an error or a help text they look at status, out and err instead.
struct Parsed {
  std::optional<int> status;  // nullopt: the run goes on
  RankCommand command;
  std::string out, err;
};

// Runs the parser in-process on args given without the program name, so a case lists just what a
// user would type after it. Output and errors are captured apart, which lets a test check that a
// message went to the right one of the two.
Parsed parse(const std::vector<std::string>& args) {
  // Slot 0 is the program name, as in main's argv; the arguments under test start at index 1.
  std::vector<const char*> argv{"hueloom-rank"};
  // These pointers borrow from the strings in args, which the caller keeps alive until parse
  // returns. Taking args by reference and copying nothing is enough for that.
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out;
  Hueloom::RecordingReporter reporter;
  // status is taken from the return value, while command is filled through the pointer. Both out
  // and reporter must be read after this call, as the next lines do.
  p.status =
      parseRankCommand(static_cast<int>(argv.size()), argv.data(), &p.command, out, reporter);
  p.out = out.str();
  p.err = reporter.text();
  return p;
}

// The tail that follows the message of each usage error in the table below. It is compared
// literally, so changing the parser's usage text means changing it here too.
const char kUsageLines[] =
    "usage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]\n"
    "Try 'hueloom-rank --help' for more information.\n";

// Each row must be refused with its exact message. The rows come in families: misspelt or
// single-dash options with a suggestion, missing values, values out of range, and options that
// can't go together. Ranges are probed just outside their ends: --jobs runs from 1 to 1024, so 0
// and 1025 are rows; --shard wants 1 <= K <= N, so 0/4 and 5/4 are. Names of formats and distances
// are case-sensitive, hence the rows for JSON and RGB. A missing value is reported under the long
// name even if the short one was typed: -k gives "--top needs a value (N)".
TEST(RankCommand, BadCommandLinesNameTheArgumentAndExit2) {
  // The message is the bare sentence; the loop adds the program name in front and the usage lines
  // behind. A new row therefore needs neither.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no query: give a QUERY_IMAGE, --palette or --queries"},
      {{"--bogus", "a.png"}, "unknown option --bogus"},
      {{"--pallete", "red"}, "unknown option --pallete; did you mean --palette?"},
      {{"--formt=json", "a.png"}, "unknown option --formt; did you mean --format?"},
      {{"-palette", "red"}, "-palette: a long option takes two dashes; did you mean --palette?"},
      {{"-palette=red"}, "-palette: a long option takes two dashes; did you mean --palette?"},
      {{"a.png", "-store", "a.db"},
       "-store: a long option takes two dashes; did you mean --store?"},
      {{"a.png", "-e=1"}, "-e takes no value"},
      {{"a.png", "-k=5"},
       "-k=5: a short option's value follows it without '=': -k 5, -k5 or "
       "--top=5"},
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
      {{"-s", "a.db", "-s", "b.db"},
       "-s given 2 times: the stores are only read, so give a query (each is updated alone: -s "
       "FILE with no query)"},
      {{"-s", "a.db", "-s", "b.db", "-l", "x.txt", "-p", "red"},
       "-s given 2 times: the stores are the collection, read only, and take no --list (index "
       "each list or shard into one store: -l LIST --shard K/N -s FILE)"},
      {{"-s", "a.db", "-s", "-", "-p", "red"},
       "--store \"-\": a store is a file, not standard input (./- names a file called -)"},
      {{"--shard", "0/4", "-p", "red"},
       "--shard \"0/4\": not K/N, whole numbers with 1 <= K <= N (e.g. 3/64)"},
      {{"--shard", "5/4", "-p", "red"},
       "--shard \"5/4\": not K/N, whole numbers with 1 <= K <= N (e.g. 3/64)"},
      {{"--shard", "a/b", "-p", "red"},
       "--shard \"a/b\": not K/N, whole numbers with 1 <= K <= N (e.g. 3/64)"},
      {{"--shard", "3", "-p", "red"},
       "--shard \"3\": not K/N, whole numbers with 1 <= K <= N (e.g. 3/64)"},
      {{"--shard", "1/2/3", "-p", "red"},
       "--shard \"1/2/3\": not K/N, whole numbers with 1 <= K <= N (e.g. 3/64)"},
      {{"--merge", "a.tsv", "-p", "red"},
       "--merge merges results files and reads nothing else; it takes no --palette"},
      {{"--merge", "a.tsv", "--", "b.png"},
       "--merge takes no QUERY_IMAGE: the queries are its files' (\"b.png\")"},
      {{"--merge", "-"}, "--merge: a results file is a file, not standard input"},
      {{"-s", "-", "a.png"},
       "--store \"-\": a store is a file, not standard input (./- names a file called -)"},
  };
  for (const auto& c : cases) {
    // The EXPECT checks below don't stop the loop, so one run reports every bad row; the trace
    // tells which row a failure belongs to.
    SCOPED_TRACE(c.message);
    const Parsed p = parse(c.args);
    // An empty optional compares unequal to 2, so a row that the parser wrongly accepts fails here
    // without being dereferenced.
    EXPECT_EQ(p.status, 2) << c.message;
    // The whole text is compared, not searched, so a second message for the same command line
    // would fail the row as well.
    EXPECT_EQ(p.err, "hueloom-rank: " + c.message + "\n" + kUsageLines);
    EXPECT_EQ(p.out, "");
  }
}

// Accepted command lines and the fields they fill. Several cases are the counterpart of a row in
// the table above, differing by one detail, so a rule that grows too strict shows up here and one
// that grows too loose shows up there.
TEST(RankCommand, GoodCommandLines) {
  Parsed p = parse({"a.png", "-p", "0000ff:40", "b.png", "--palette=ffffff:1", "-q", "q.txt", "-l",
                    "-", "-k", "3", "-k", "0", "-f", "tsv", "-j", "7"});
  // ASSERT rather than EXPECT: if the parser refused the line, the field checks would only add
  // noise, and the streamed error says why it refused.
  ASSERT_FALSE(p.status.has_value()) << p.err;
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"a.png", "b.png"}));
  // Each palette read once, here.
  EXPECT_EQ(texts(p.command.palettes), (std::vector<std::string>{"0000ff:40", "ffffff:1"}));
  // Guards the index on the next line; with fewer palettes, reading element 1 would be undefined
  // behaviour.
  ASSERT_EQ(p.command.palettes.size(), 2u);
  EXPECT_EQ(items(p.command.palettes[1]), (std::vector<std::pair<int, int>>{{0xffffff, 1}}));
  EXPECT_EQ(p.command.queriesFile, "q.txt");
  EXPECT_EQ(p.command.lists, std::vector<std::string>{"-"});
  EXPECT_EQ(p.command.top, 0u);  // the last --top counts
  EXPECT_EQ(p.command.format, "tsv");
  // -j 7 and its value are two arguments here; --palette=ffffff:1 above shows the joined long
  // form.
  EXPECT_EQ(p.command.jobs, 7u);
  EXPECT_FALSE(p.command.explain);
  EXPECT_EQ(p.command.distance, Hueloom::Distance::kPerceptual);
  // The short and the long form write the same field, so the order on the line decides between
  // them, whichever form is used.
  p = parse({"a.png", "-d", "perceptual", "--distance=rgb"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  EXPECT_EQ(p.command.distance, Hueloom::Distance::kRgb);  // the last counts

  // A flag and a repeated option take no query image with them.
  p = parse({"-p", "0000ff:40", "q.png", "-e", "r.png", "-f", "html"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  EXPECT_EQ(texts(p.command.palettes), (std::vector<std::string>{"0000ff:40"}));
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"q.png", "r.png"}));
  EXPECT_TRUE(p.command.explain);
  // --explain is accepted with html, while the table has it refused with tsv, which has no place
  // for flows.
  EXPECT_EQ(p.command.format, "html");

  // Only a palette is given, so the checks below pin the default of each field they read.
  p = parse({"-p", "0000ff:40"});
  ASSERT_FALSE(p.status.has_value());
  EXPECT_TRUE(p.command.lists.empty());  // pics.txt, or the store's images
  EXPECT_FALSE(p.command.nullSeparated || p.command.verbose || p.command.quiet);
  EXPECT_EQ(p.command.top, 10u);
  EXPECT_EQ(p.command.format, "text");
  // Zero can't be typed, since --jobs refuses values below 1; it can only mean that the option was
  // not given.
  EXPECT_EQ(p.command.jobs, 0u);
  EXPECT_EQ(p.command.storeFile, "");
  EXPECT_FALSE(p.command.prune);

  // A store and no query: the run only updates the store.
  p = parse({"--store=photos.db", "--prune", "-l", "list.txt"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  EXPECT_EQ(p.command.storeFile, "photos.db");
  // --prune passes because a store is named; alone or with only a palette it is an error in the
  // table.
  EXPECT_TRUE(p.command.prune);
  EXPECT_TRUE(p.command.images.empty() && p.command.palettes.empty());
  p = parse({"-s", "./-", "-p", "0000ff:40"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  // The path is kept as typed. A bare "-" is refused as a store, and "./-" is the spelling that
  // reaches a file of that name.
  EXPECT_EQ(p.command.storeFile, "./-");

  // Lists and folders join in order, each -l taking one; the flags of
  // what a run says.
  p = parse({"-l", "a.txt", "q.png", "-l", "photos/", "-0", "-v", "--quiet", "-l", "-"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  // Standard input appears once among the lists, which is allowed; a second "-" anywhere would be
  // refused.
  EXPECT_EQ(p.command.lists, (std::vector<std::string>{"a.txt", "photos/", "-"}));
  EXPECT_EQ(p.command.images, std::vector<std::string>{"q.png"});
  // --verbose and --quiet together are no error, and the parser records both without choosing one.
  EXPECT_TRUE(p.command.nullSeparated && p.command.verbose && p.command.quiet);
  p = parse({"--null", "--verbose", "-p", "0000ff:40"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  EXPECT_TRUE(p.command.nullSeparated && p.command.verbose);

  // Exclusions, in order, the percent 5 unless given; --palette-of takes
  // the images as QUERY_IMAGE arguments.
  p = parse({"-p", "red", "-x", "White", "--exclude=#00f:20%"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  ASSERT_EQ(p.command.exclusions.size(), 2u);
  // Colour names ignore case, unlike format and distance names: "White" gives 0xffffff.
  EXPECT_EQ(p.command.exclusions[0].rgb, 0xffffff);
  EXPECT_EQ(p.command.exclusions[0].percent, 5);
  // After '#', three digits double up: 00f becomes 0000ff. The '%' after the number is optional,
  // so "20%" and "20" both give 20.
  EXPECT_EQ(p.command.exclusions[1].rgb, 0x0000ff);
  EXPECT_EQ(p.command.exclusions[1].percent, 20);
  p = parse({"--palette-of", "a.png", "-f", "json", "b.png", "-j", "2"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  EXPECT_TRUE(p.command.paletteOf);
  // --palette-of takes no value of its own: a.png lands in images just like b.png, in the order
  // typed.
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"a.png", "b.png"}));
  // A labelled palette keeps its label apart from its text.
  p = parse({"-p", "sea = navy, white"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  // The comma separates colours inside one palette, so this stays a single entry; spaces around
  // '=' belong to neither label nor text.
  ASSERT_EQ(p.command.palettes.size(), 1u);
  EXPECT_EQ(p.command.palettes[0].label, "sea");
  EXPECT_EQ(p.command.palettes[0].text, "navy, white");

  // "--" ends the options; "-" is a query image (standard input).
  p = parse({"--", "-k.png", "-"});
  ASSERT_FALSE(p.status.has_value()) << p.err;
  // Without "--", "-k.png" would be taken as -k with the joined value ".png", as in -k5.
  EXPECT_EQ(p.command.images, (std::vector<std::string>{"-k.png", "-"}));
  // A --top beyond any collection means every image.
  p = parse({"a.png", "-k", "99999999999999999999999"});
  ASSERT_FALSE(p.status.has_value());
  // The number has 23 digits, more than a 64-bit size can hold, and is clamped to the largest
  // value instead of being refused or wrapping round to a small count.
  EXPECT_EQ(p.command.top, std::numeric_limits<std::size_t>::max());
}

TEST(RankCommand, HelpAndVersionOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    // The unknown option comes after the help flag and must not be reported: help ends the parse
    // with status 0.
    const Parsed p = parse({flag, "--bogus"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    // Only the presence of each word is checked, so the help text can be reworded or laid out
    // anew, but dropping an option from it fails.
    for (const char* option :
         {"--list", "--palette", "--queries", "--top", "--format", "--jobs", "--explain", "html",
          "--store", "--prune", "--null", "--verbose", "--quiet", "--exclude", "--palette-of",
          "--help", "--version", "QUERY_IMAGE", "Exit status"})
      EXPECT_NE(p.out.find(option), std::string::npos) << option;
  }
  const Parsed p = parse({"-V"});
  EXPECT_EQ(p.status, 0);
  // Compared whole: the version output is exactly one line, with nothing before or after it.
  EXPECT_EQ(p.out, std::string("hueloom-rank ") + HUELOOM_VERSION + "\n");
}

}  // namespace
