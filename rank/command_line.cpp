#include "rank/command_line.h"

#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include <CLI/CLI.hpp>

#include "rank/rank_output.h"
#include "utils.h"

namespace Hueloom {

namespace {

const char kUsage[] = "usage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]";

// --jobs above this would start more worker processes than any machine
// this runs on has CPUs for; it is a typing slip, not a wish.
constexpr unsigned long kMaxJobs = 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool isDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole number of decimal digits only; values past the range saturate.
unsigned long long wholeNumber(const std::string& digits) {
  unsigned long long value = 0;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<unsigned long long>::max() - d) / 10)
      return std::numeric_limits<unsigned long long>::max();
    value = value * 10 + d;
  }
  return value;
}

bool parseColour(const std::string& field, int* colour) {
  std::string digits = field;
  if (!digits.empty() && digits[0] == '#') {
    digits.erase(0, 1);
  } else if (digits.size() > 1 && digits[0] == '0' &&
             (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
  }
  if (digits.size() != 6) return false;
  for (char c : digits)
    if (!isHexDigit(c)) return false;
  *colour = static_cast<int>(std::strtol(digits.c_str(), nullptr, 16));
  return true;
}

// A bad command line: its message on err, and its exit status.
int usageError(std::ostream& err, const std::string& message) {
  err << usageMessage(message) << '\n';
  return 2;
}

const char kDescription[] =
    "Ranks every image of a list by its colour distance to each query image\n"
    "and palette, exactly, nearest first. The distance is the Earth Mover's\n"
    "Distance between 512-bin colour histograms, its ground distance between\n"
    "bins perceptual (CIEDE2000, capped) by default, or hueloom's RGB one.\n";

const char kFooter[] =
    "Queries are numbered from 1: the query images in argument order, then the\n"
    "--palette options, then the lines of the --queries file that hold a ':'.\n"
    "A palette is colour:percent items separated by ';', e.g.\n"
    "0000ff:40;0000c0:60; a colour is RRGGBB, 0xRRGGBB or #RRGGBB (quote a '#'\n"
    "in the shell), a percent a whole number from 0 to 100. Percentages are the\n"
    "shares asked for: short of 100, the rest is 'other colours' (not with\n"
    "--distance rgb, which keeps hueloom's palettes).\n"
    "'-' as the list, the queries file or a query image reads standard input;\n"
    "one of them at most.\n"
    "\n"
    "With --store, descriptors are kept in a SQLite file between runs and only\n"
    "new and changed images are decoded; the results are the same as without.\n"
    "--store FILE with no query only updates the store (index ahead).\n"
    "\n"
    "Formats: text (aligned columns, for people); tsv (a header line, then\n"
    "query, rank, distance, path); json (JSON Lines, one object per query);\n"
    "html (a contact sheet: one self-contained page with thumbnails, to\n"
    "save as a file: hueloom-rank -f html -o sheet.html ...). With -o FILE\n"
    "the results replace FILE only once they are complete.\n"
    "\n"
    "Exit status: 0 done; 1 the list cannot be read, the store cannot be used\n"
    "(or, indexing ahead, not written), a query image cannot be decoded, or\n"
    "the output cannot be written; 2 a bad command line or queries file.\n"
    "See man hueloom-rank for the formats in full.";

}  // namespace

std::string usageMessage(const std::string& message) {
  return "hueloom-rank: " + message + '\n' + kUsage +
         "\nTry 'hueloom-rank --help' for more information.";
}

bool parsePalette(const std::string& text, Palette* palette, std::string* error) {
  std::vector<std::string> itemTexts;
  split(text, ';', itemTexts);
  std::map<int, int> read;
  std::vector<int> order;  // colours at their first place
  for (const std::string& raw : itemTexts) {
    const std::string item = trimmed(raw);
    if (item.empty()) continue;
    std::vector<std::string> fields;
    split(item, ':', fields);
    if (fields.size() != 2) {
      *error = "item " + ::quoted(item) + " is not colour:percent";
      return false;
    }
    const std::string colourField = trimmed(fields[0]);
    const std::string percentField = trimmed(fields[1]);
    int colour = 0;
    if (!parseColour(colourField, &colour)) {
      *error = "colour " + ::quoted(colourField) +
               " is not RRGGBB, 0xRRGGBB or #RRGGBB (6 hex digits)";
      return false;
    }
    if (!isDigits(percentField) || wholeNumber(percentField) > 100) {
      *error = "percent " + ::quoted(percentField) +
               " is not a whole number from 0 to 100";
      return false;
    }
    if (read.count(colour) == 0) order.push_back(colour);
    read[colour] = static_cast<int>(wholeNumber(percentField));
  }
  if (read.empty()) {
    *error = "no colour:percent item";
    return false;
  }
  palette->text = text;
  palette->items.clear();
  for (int colour : order) palette->items.push_back(PaletteItem{colour, read[colour]});
  return true;
}

int parseRankCommand(int argc, const char* const* argv, RankCommand* command,
                     std::ostream& out, std::ostream& err) {
  CLI::App app(kDescription, "hueloom-rank");
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.set_version_flag("-V,--version", std::string("hueloom-rank ") + HUELOOM_VERSION,
                       "Show the version and exit");
  app.footer(kFooter);
  std::string top = "10", jobs, format = "text", distance = "perceptual";
  std::vector<std::string> palettes;
  app.add_option("-l,--list", command->listFile,
                 "The image list, one path per line as in pics.txt "
                 "(default pics.txt; - reads standard input)")
      ->type_name("FILE");
  app.add_option("-p,--palette", palettes,
                 "A palette query, colour:percent items separated by ';' "
                 "(repeatable)")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  app.add_option("-q,--queries", command->queriesFile,
                 "Palette queries, one per line (lines without ':' are "
                 "ignored)")
      ->type_name("FILE");
  app.add_option("-k,--top", top, "Results per query (default 10; 0: every image)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-f,--format", format, "text (default), tsv, json or html")
      ->type_name("FMT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-d,--distance", distance,
                 "perceptual (default: colour differences as people see them, "
                 "CIEDE2000) or rgb (hueloom's distance)")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-o,--output", command->outputFile,
                 "Write the results to FILE, whole or not at all, instead of "
                 "standard output")
      ->type_name("FILE");
  app.add_flag("-e,--explain", command->explain,
               "Show the flow behind each distance: which share of each query "
               "colour moved to which image colour, and how far (text, json, "
               "html)");
  app.add_option("-j,--jobs", jobs,
                 "Workers for decoding and threads for the search (default: "
                 "the CPUs this process may run on)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-s,--store", command->storeFile,
                 "Keep descriptors in FILE, a SQLite database, and decode only "
                 "new and changed images; with no query, only update it")
      ->type_name("FILE");
  app.add_flag("--prune", command->prune,
               "Remove the store's entries of files that no longer exist "
               "(with --store)");
  app.add_option("QUERY_IMAGE", command->images, "Query images")
      ->type_name("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    return usageError(err, e.what());
  }

  if (!isDigits(top))
    return usageError(err, "--top " + ::quoted(top) +
                               ": not a whole number (0 means every image)");
  const unsigned long long k = wholeNumber(top);
  command->top = k > std::numeric_limits<std::size_t>::max()
                     ? std::numeric_limits<std::size_t>::max()
                     : static_cast<std::size_t>(k);
  if (!jobs.empty()) {
    if (!isDigits(jobs) || wholeNumber(jobs) < 1 || wholeNumber(jobs) > kMaxJobs)
      return usageError(err, "--jobs " + ::quoted(jobs) + ": not a whole number from 1 to " +
                                 std::to_string(kMaxJobs));
    command->jobs = static_cast<unsigned>(wholeNumber(jobs));
  }
  if (findWriter(format) == nullptr) {
    std::string names;
    for (const std::string& name : formatNames()) names += (names.empty() ? "" : ", ") + name;
    return usageError(err, "--format " + ::quoted(format) + ": not one of " + names);
  }
  command->format = format;
  if (!parseDistance(distance, &command->distance)) {
    std::string names;
    for (const std::string& name : distanceNames()) names += (names.empty() ? "" : ", ") + name;
    return usageError(err, "--distance " + ::quoted(distance) + ": not one of " + names);
  }
  if (command->explain && !formatExplains(format))
    return usageError(err, "--explain: the " + format +
                               " format has no place for flows; use text, json or html");
  command->palettes.clear();
  for (const std::string& text : palettes) {
    Palette palette;
    std::string error;
    if (!parsePalette(text, &palette, &error))
      return usageError(err, "--palette " + ::quoted(text) + ": " + error);
    command->palettes.push_back(std::move(palette));
  }
  int fromInput = command->listFile == "-";
  fromInput += command->queriesFile == "-";
  for (const std::string& image : command->images)
    if (image == "-") {
      ++fromInput;
      break;
    }
  if (fromInput > 1)
    return usageError(err, "standard input (-) can be read once: as the list, "
                           "the queries file or a query image");
  if (command->prune && command->storeFile.empty())
    return usageError(err, "--prune needs --store FILE");
  if (command->storeFile == "-")
    return usageError(err, "--store \"-\": a store is a file, not standard input "
                           "(./- names a file called -)");
  const bool noQuery = command->images.empty() && command->palettes.empty() &&
                       command->queriesFile.empty();
  if (noQuery && command->storeFile.empty())
    return usageError(err, "no query: give a QUERY_IMAGE, --palette or --queries");
  // Standard output by its two names: written as it is, not replaced.
  if (command->outputFile == "-" || command->outputFile == "/dev/stdout")
    command->outputFile.clear();
  if (noQuery && !command->outputFile.empty())
    return usageError(err, "--output: no query, so no results to write "
                           "(--store without a query only updates the store)");
  return kRunGoesOn;
}

}  // namespace Hueloom
