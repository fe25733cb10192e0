/*
 * Turns the program's arguments into a RankCommand, or into the exit status the run ends with.
 * Options that need no reading are bound straight to the command's fields; the others arrive as
 * texts in OptionTexts and are checked and read by validateOptions. Each step returns nullopt to
 * go on or a status to stop, so only the first mistake is told. The order of the steps matters,
 * since later checks use fields that earlier ones set. A command returned with a status may be
 * half filled.
 */
#include "rank/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "common/reporter.h"
#include "common/text.h"
#include "rank/collection/file_format.h"
#include "rank/option_mistakes.h"
#include "rank/output/formats.h"

namespace Hueloom {

namespace {

// Only usageError writes this line; the usage line of --help is built by CLI11 from the declared
// options.
const char kUsage[] = "usage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]";

// --jobs above this would start more worker processes than any machine
// this runs on has CPUs for; it is a typing slip, not a wish.
constexpr unsigned long kMaxJobs = 1024;

// Signs, spaces, points and the empty text all fail, so "+5", " 5" and "" are refused. wholeNumber
// relies on this check: it subtracts '0' from each character without looking at it.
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
    // True when value * 10 + d would pass the largest value, found without computing it. With 64
    // bits the largest is 18446744073709551615: after the digits 1844674407370955161 a 5 still
    // fits exactly, while for a 6 the bound falls to 1844674407370955160 and the result saturates.
    if (value > (std::numeric_limits<unsigned long long>::max() - d) / 10)
      return std::numeric_limits<unsigned long long>::max();
    value = value * 10 + d;
  }
  return value;
}

const char kDescription[] =
    "Ranks every image of a collection (lists, folders, or its store) by its\n"
    "colour distance to each query image and palette, exactly, nearest first.\n"
    "The distance is the Earth Mover's Distance between 512-bin colour\n"
    "histograms, its ground distance between bins perceptual (CIEDE2000,\n"
    "capped) by default, or hueloom's RGB one.\n";

// Printed by --help after the options. It repeats rules that code elsewhere keeps, such as status
// 2 for a bad command line, so a change to one of them has to be made here as well.
const char kFooter[] =
    "Queries are numbered from 1: the query images in argument order, then the\n"
    "--palette options, then the palette lines of the --queries file.\n"
    "A palette is COLOUR or COLOUR:PERCENT items separated by ';' or ',', e.g.\n"
    "'navy:60;white:40' or '#1e90ff:40, ffffff'; a colour is a CSS colour name\n"
    "(any case) or else a name of the xkcd colour survey ('navy blue'), RRGGBB,\n"
    "#RRGGBB, 0xRRGGBB or #RGB (quote a '#' in the shell); 'any blue' is every\n"
    "colour people call blue (red, orange, yellow, green, blue, purple, pink,\n"
    "brown, grey, black, white); a percent a whole number from 0 to 100 ('40%'\n"
    "too); items without a percent share what the others leave of 100.\n"
    "Percentages are the shares asked for: short of 100, the rest is 'other\n"
    "colours' (not with --distance rgb, which keeps hueloom's palettes). In a\n"
    "queries file, 'NAME = PALETTE' labels a query, and blank lines and lines\n"
    "starting with '# ' are skipped.\n"
    "'-' as the list, the queries file or a query image reads standard input;\n"
    "one of them at most.\n"
    "\n"
    "A folder given with -l is walked: every file below it that is an image by\n"
    "its first bytes, in byte order of the paths, without names that start\n"
    "with '.', without following links to folders.\n"
    "--palette-of IMAGE... prints each image's palette, in a form --palette\n"
    "reads, with the colours' names, and ranks nothing.\n"
    "\n"
    "An image's colours are those a person sees: transparent pixels and a\n"
    "solid background (one colour covering nearly all of the border, and its\n"
    "pixels that reach the border) are left out, unless --background keep.\n"
    "\n"
    "With --store, descriptors are kept in a SQLite file between runs and only\n"
    "new and changed images are decoded; the results are the same as without.\n"
    "--store FILE with no query only updates the store (index ahead); with no\n"
    "-l and no pics.txt, the store's images are the collection. Ctrl-C keeps\n"
    "the images decoded so far in the store.\n"
    "\n"
    "Beyond one machine: --shard K/N keeps every N-th image of the collection\n"
    "from the K-th on, to index a library in N stores; -s given more than once\n"
    "searches those stores, read only, as one collection (in byte order of\n"
    "their paths); --merge FILE... merges the TSV or JSON Lines results of\n"
    "shards exactly, as if one run had ranked their union.\n"
    "\n"
    "--serve gathers the collection, prints an address to open in a browser\n"
    "(a live colour search page) and serves it, and a JSON API, until Ctrl-C;\n"
    "the folders of -l are watched for changes.\n"
    "\n"
    "Formats: text (aligned columns, for people); tsv (a header line, then\n"
    "query, rank, distance, path); json (JSON Lines, one object per query);\n"
    "html (a contact sheet: one self-contained page with thumbnails, to\n"
    "save as a file: hueloom-rank -f html -o sheet.html ...). With -o FILE\n"
    "the results replace FILE only once they are complete.\n"
    "\n"
    "Exit status: 0 done; 1 a list or folder cannot be read, the store cannot\n"
    "be used (or, indexing ahead, not written), a query image cannot be\n"
    "decoded, or the output cannot be written; 2 a bad command line or queries\n"
    "file; 130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP.\n"
    "See man hueloom-rank for the formats in full.";

}  // namespace

// Tells the message with the usage line and a hint below it, and returns 2, so that a check can
// tell a mistake and end the run in one return statement.
int usageError(Reporter& reporter, const std::string& message) {
  reporter.error(message + '\n' + kUsage + "\nTry 'hueloom-rank --help' for more information.");
  return 2;
}

namespace {

// What the command line gives as text, checked and read into the command
// once it is parsed.
struct OptionTexts {
  // The defaults are texts like the user's own and pass through the same checks. An empty jobs or
  // shard means that the option was not given, and leaves the command's own value as it is.
  std::string top = "10", jobs, format = "text", distance = "perceptual", background = "ignore",
              shard;
  // One text for each time the option was given, in the order of the command line, which is also
  // the order the palette queries are numbered in.
  std::vector<std::string> palettes, exclusions, stores;
  bool formats = false;  // --formats: list them, and end
};

// The options of the store and of shards: -s, --shard, --merge, --prune.
void declareStoreOptions(CLI::App& app, RankCommand* command, OptionTexts* texts) {
  // Kept as texts and not bound to the command, because a single store and several go to different
  // fields: checkShardStores decides which.
  app.add_option("-s,--store", texts->stores,
                 "Keep descriptors in FILE, a SQLite database, and decode only "
                 "new and changed images; with no query, only update it "
                 "(repeatable: several stores are searched, read only, as one "
                 "collection)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  app.add_option("--shard", texts->shard,
                 "Only the K-th of N slices of the collection: its images at "
                 "positions K, K+N, K+2N, ... (to index a library in N stores)")
      ->type_name("K/N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Without allow_extra_args(false), one --merge takes all the plain arguments that follow it, up
  // to the next option.
  app.add_option("--merge", command->mergeFiles,
                 "Merge the results (TSV or JSON Lines) that runs over shards "
                 "wrote for the same queries into the exact top k of their "
                 "union; reads nothing else")
      ->type_name("FILE...");
  app.add_flag("--prune", command->prune,
               "Remove the store's entries of files that no longer exist "
               "(with --store)");
}

// Every option and the positional arguments, each into command or texts.
void declareOptions(CLI::App& app, RankCommand* command, OptionTexts* texts) {
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.set_version_flag("-V,--version", std::string("hueloom-rank ") + HUELOOM_VERSION,
                       "Show the version and exit");
  // The app's help() appends this text.
  app.footer(kFooter);
  app.add_flag("--formats", texts->formats,
               "Show the image formats this build reads, each with the library "
               "that decodes it, and exit");
  // A vector option of CLI11 takes every plain argument that follows. With allow_extra_args(false)
  // each -l takes one, so that in "-l photos query.jpg" the second name stays a QUERY_IMAGE. The
  // other repeatable options that may stand before a query image, -p, -x and -s, are declared the
  // same way.
  app.add_option("-l,--list", command->lists,
                 "An image list, one path per line as in pics.txt, or a folder, "
                 "walked for every image below it (repeatable: the lists and "
                 "folders are joined in order; default pics.txt; - reads "
                 "standard input)")
      ->type_name("FILE|DIR")
      ->allow_extra_args(false);
  app.add_flag("-0,--null", command->nullSeparated,
               "List items end at NUL bytes, not line feeds (find -print0), so "
               "that any name can be listed");
  app.add_option("-p,--palette", texts->palettes,
                 "A palette query: COLOUR[:PERCENT] items separated by ';' "
                 "or ',', colours as CSS names, survey names, hex or 'any blue' "
                 "(repeatable)")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  // With no policy given, CLI11 refuses a second -q as a parse error, and a second --output
  // likewise.
  app.add_option("-q,--queries", command->queriesFile,
                 "Palette queries, one per line, NAME = PALETTE for a label; "
                 "blank lines and '# ' comments are skipped")
      ->type_name("FILE");
  app.add_option("-x,--exclude", texts->exclusions,
                 "Leave out the images in which more than PCT percent "
                 "(default 5) of the pixels are near COLOUR (repeatable)")
      ->type_name("COLOUR[:PCT]")
      ->allow_extra_args(false);
  app.add_flag("--palette-of", command->paletteOf,
               "Print the palette of each image given, its dominant colours "
               "with percents and names, and rank nothing");
  // With TakeLast a repeated option is no mistake: "-k 5 -k 20" asks for 20 results. So a script's
  // or an alias's setting can be overridden by adding the option again.
  app.add_option("-k,--top", texts->top, "Results per query (default 10; 0: every image)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-f,--format", texts->format, "text (default), tsv, json or html")
      ->type_name("FMT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-d,--distance", texts->distance,
                 "perceptual (default: colour differences as people see them, "
                 "CIEDE2000) or rgb (hueloom's distance)")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--background", texts->background,
                 "ignore (default: a solid background, one colour around nearly "
                 "all of an image's border, is left out of its colours, as "
                 "transparent pixels are) or keep (count it)")
      ->type_name("RULE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-o,--output", command->outputFile,
                 "Write the results to FILE, whole or not at all, instead of "
                 "standard output")
      ->type_name("FILE");
  app.add_flag("-e,--explain", command->explain,
               "Show the flow behind each distance: which share of each query "
               "colour moved to which image colour, and how far (text, json, "
               "html)");
  app.add_flag("--all-copies", command->allCopies,
               "Show every copy of a picture (one picture at several sizes) on "
               "its own line, not once with the others under it");
  app.add_option("-j,--jobs", texts->jobs,
                 "Workers for decoding and threads for the search (default: "
                 "the CPUs this process may run on)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  declareStoreOptions(app, command, texts);
  app.add_flag("-v,--verbose", command->verbose,
               "End with a summary line (images, from the store, decoded, left "
               "out) even when standard error is not a terminal, and tell every "
               "warning of a kind that repeats");
  app.add_flag("--quiet", command->quiet, "Show the warnings only as one line that counts them");
  // The value may be left out, so the text alone cannot tell whether --serve was given; checkServe
  // asks for the option's count instead.
  app.add_option("--serve", command->serveAddress,
                 "Serve a colour search page and its API until Ctrl-C, on ADDR:PORT "
                 "(default 127.0.0.1:8340; :0 any free port)")
      ->expected(0, 1)
      ->type_name("[ADDR:PORT]");
  app.add_option("--allow-host", command->allowedHosts,
                 "With --serve, a host name the page may be reached by besides "
                 "localhost and the address itself")
      ->type_name("NAME");
  // A positional vector: it gathers the plain arguments that no option has taken, before, between
  // or after the options.
  app.add_option("QUERY_IMAGE", command->images, "Query images (with --palette-of: the images)")
      ->type_name("");
  // Unknown options are the program's to tell, with the one meant.
  app.allow_extras();
}

// Parses the arguments as declared: nullopt when the run goes on, else the
// exit status, 0 after writing help or the version to out, 2 after a
// usage error.
std::optional<int> parseArguments(CLI::App& app, int argc, const char* const* argv,
                                  std::ostream& out, Reporter& reporter) {
  // What CLI11 would read otherwise than it was meant ("-palette" as -p
  // alette) is told before it is read.
  const std::string mistake = dashMistake(app, argc, argv);
  if (!mistake.empty()) return usageError(reporter, mistake);
  try {
    // Fills the bound fields. CLI11 reports --help and --version by throwing, and both types
    // derive from ParseError, so their handlers have to come before the general one; otherwise
    // --help would end with status 2. The option texts are not checked yet at this point, so
    // "--top x --help" still shows the help.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    return usageError(reporter, optionMistake(app, e));
  }
  // CLI11 keeps a "--" among the extras; what follows it is positional.
  for (const std::string& extra : app.remaining())
    if (extra != "--") return usageError(reporter, unknownOption(app, extra));
  return std::nullopt;
}

// --top and --jobs, whole numbers.
std::optional<int> readNumbers(const OptionTexts& texts, RankCommand* command, Reporter& reporter) {
  const std::string& top = texts.top;
  const std::string& jobs = texts.jobs;
  // Refuses "-1" and "10k"; leading zeros are allowed, so "007" is 7.
  if (!isDigits(top))
    return usageError(
        reporter, "--top " + Hueloom::quoted(top) + ": not a whole number (0 means every image)");
  const unsigned long long k = wholeNumber(top);
  // A number too large to hold is taken as the largest count, not as a mistake. The comparison
  // changes something only where size_t is narrower than unsigned long long. A 0 passes through as
  // 0.
  command->top = k > std::numeric_limits<std::size_t>::max()
                     ? std::numeric_limits<std::size_t>::max()
                     : static_cast<std::size_t>(k);
  if (!jobs.empty()) {
    // isDigits comes first, so that wholeNumber sees digits alone. A number too large to hold
    // saturates and fails the upper bound just as 1025 does, so the cast below cannot cut anything
    // off.
    if (!isDigits(jobs) || wholeNumber(jobs) < 1 || wholeNumber(jobs) > kMaxJobs)
      return usageError(reporter, "--jobs " + Hueloom::quoted(jobs) +
                                      ": not a whole number from 1 to " + std::to_string(kMaxJobs));
    command->jobs = static_cast<unsigned>(wholeNumber(jobs));
  }
  return std::nullopt;
}

// --shard K/N, two whole numbers with 1 <= K <= N.
std::optional<int> readShard(const std::string& text, RankCommand* command, Reporter& reporter) {
  if (text.empty()) return std::nullopt;
  // For "3/64" slash is 1, k is "3" and n is "64". Without a slash, substr takes the whole text as
  // k and n is empty, which isDigits refuses; in "1/2/3" n is "2/3", refused for its slash.
  const std::size_t slash = text.find('/');
  const std::string k = text.substr(0, slash);
  const std::string n = slash == std::string::npos ? "" : text.substr(slash + 1);
  // 2^30 fits a size_t of 32 bits too, and K is at most N, so the casts below lose nothing.
  constexpr unsigned long long kMaxShards = 1u << 30;
  if (!isDigits(k) || !isDigits(n) || wholeNumber(n) < 1 || wholeNumber(n) > kMaxShards ||
      wholeNumber(k) < 1 || wholeNumber(k) > wholeNumber(n))
    return usageError(reporter, "--shard " + Hueloom::quoted(text) +
                                    ": not K/N, whole numbers with 1 <= K <= N (e.g. 3/64)");
  command->shard = static_cast<std::size_t>(wholeNumber(k));
  command->shards = static_cast<std::size_t>(wholeNumber(n));
  return std::nullopt;
}

// --format, --distance, --background, and whether the format shows
// --explain's flows.
std::optional<int> readNames(const OptionTexts& texts, RankCommand* command, Reporter& reporter) {
  const std::string& format = texts.format;
  const std::string& distance = texts.distance;
  // Asked first, so that formatExplains below gets only a name that has a writer.
  if (findWriter(format) == nullptr) {
    std::string names;
    for (const std::string& name : formatNames()) names += (names.empty() ? "" : ", ") + name;
    return usageError(reporter, "--format " + Hueloom::quoted(format) + ": not one of " + names);
  }
  command->format = format;
  if (!parseDistance(distance, &command->distance)) {
    std::string names;
    for (const std::string& name : distanceNames()) names += (names.empty() ? "" : ", ") + name;
    return usageError(reporter,
                      "--distance " + Hueloom::quoted(distance) + ": not one of " + names);
  }
  if (texts.background != "ignore" && texts.background != "keep")
    return usageError(reporter, "--background " + Hueloom::quoted(texts.background) +
                                    ": not one of ignore, keep");
  command->keepBackgrounds = texts.background == "keep";
  // The flag is bound to the command, so the parse has set it already; what is left to check is
  // whether it fits the format.
  if (command->explain && !formatExplains(format))
    return usageError(reporter, "--explain: the " + format +
                                    " format has no place for flows; use text, json or html");
  return std::nullopt;
}

// The texts of --palette and --exclude, read.
std::optional<int> readPalettes(const OptionTexts& texts, RankCommand* command,
                                Reporter& reporter) {
  // Emptied first, so that a command used before does not keep its old palettes; the exclusions
  // below likewise. Reading stops at the first text that fails, with those before it already
  // added.
  command->palettes.clear();
  for (const std::string& text : texts.palettes) {
    Palette palette;
    std::string error;
    if (!parsePaletteQuery(text, &palette, &error))
      return usageError(reporter, "--palette " + echoed(text) + ": " + error);
    command->palettes.push_back(std::move(palette));
  }
  command->exclusions.clear();
  for (const std::string& text : texts.exclusions) {
    Exclusion exclusion;
    std::string error;
    if (!parseExclusion(text, &exclusion, &error))
      return usageError(reporter, "--exclude " + echoed(text) + ": " + error);
    command->exclusions.push_back(exclusion);
  }
  return std::nullopt;
}

// --palette-of takes only what the palettes take: the images, the format,
// the workers.
std::optional<int> checkPaletteOf(const CLI::App& app, const RankCommand& command,
                                  Reporter& reporter) {
  if (!command.paletteOf) return std::nullopt;
  // count() says how often an option stood on the command line, whatever its value, so "--top 10"
  // is refused even though 10 is the default. --serve is not in this list: checkServe refuses the
  // two together.
  for (const char* option :
       {"--list", "--palette", "--queries", "--exclude", "--top", "--distance", "--explain",
        "--all-copies", "--store", "--prune", "--shard", "--merge"})
    if (app.count(option) > 0)
      return usageError(reporter, std::string("--palette-of prints palettes and ranks nothing; "
                                              "it takes no ") +
                                      option);
  // The format is the one readNames stored, so this check has to come after it.
  if (command.format != "text" && command.format != "json")
    return usageError(reporter, "--palette-of writes text or json, not " + command.format);
  // From here on the images are not empty, so checkTogether, which takes them for queries, does
  // not complain that there is none.
  if (command.images.empty()) return usageError(reporter, "--palette-of needs an IMAGE");
  return std::nullopt;
}

// --serve answers in its own way: no file, format or flows of one run;
// the address is read when the server starts.
std::optional<int> checkServe(const CLI::App& app, bool manyStores, RankCommand* command,
                              Reporter& reporter) {
  // Set in both directions, so a false here also clears an earlier value. checkTogether reads it
  // to let a run without a query pass.
  command->serve = app.count("--serve") > 0;
  if (!command->serve) {
    if (!command->allowedHosts.empty())
      return usageError(reporter, "--allow-host names hosts of --serve; give --serve");
    return std::nullopt;
  }
  for (const char* option :
       {"--palette-of", "--output", "--format", "--explain", "--prune", "--merge", "--shard"})
    if (app.count(option) > 0)
      return usageError(reporter,
                        std::string("--serve answers the page and the API; it takes no ") + option);
  // Several stores without a query have already been refused by checkShardStores when manyStores
  // is false. This catches those that came with one, as in "--serve -s a -s b photo.jpg".
  if (!command->shardStores.empty() && !manyStores)
    return usageError(reporter, "--serve serves one store; give -s once");
  // Only query images are refused here. A list or a queries file may still be "-", and
  // checkTogether counts those.
  for (const std::string& image : command->images)
    if (image == "-")
      return usageError(reporter, "--serve: a query image cannot be standard input");
  return std::nullopt;
}

// --merge reads its files and nothing else: no collection, query or store.
std::optional<int> checkMerge(const CLI::App& app, RankCommand* command, Reporter& reporter) {
  // An empty vector means that --merge was not given. Options outside this list, such as --top,
  // --format and --output, are let through.
  if (command->mergeFiles.empty()) return std::nullopt;
  for (const char* option : {"--list", "--null", "--palette", "--queries", "--exclude", "--store",
                             "--shard", "--prune", "--explain", "--serve"})
    if (app.count(option) > 0)
      return usageError(reporter, std::string("--merge merges results files and reads nothing "
                                              "else; it takes no ") +
                                      option);
  // Reached when an image stands before the option, as in "photo.jpg --merge a.tsv b.tsv"; a name
  // after --merge is taken as one of its files.
  if (!command->images.empty())
    return usageError(reporter, "--merge takes no QUERY_IMAGE: the queries are its files' (" +
                                    Hueloom::quoted(command->images.front()) + ")");
  for (const std::string& file : command->mergeFiles)
    if (file == "-")
      return usageError(reporter, "--merge: a results file is a file, not standard input");
  // checkTogether does the same for other runs, but validateOptions returns before it when files
  // are merged. An empty outputFile means standard output.
  if (command->outputFile == "-" || command->outputFile == "/dev/stdout")
    command->outputFile.clear();
  return std::nullopt;
}

// Several stores are one collection, read only: no list, no --prune, a
// query (or, served, the page's).
std::optional<int> checkShardStores(const std::vector<std::string>& stores, bool served,
                                    RankCommand* command, Reporter& reporter) {
  // At most one of the two is filled: storeFile by a single -s, shardStores by two or more.
  // shardStores is set last, so a mistake among several stores leaves both empty. The later checks
  // count on this.
  command->storeFile.clear();
  command->shardStores.clear();
  if (stores.size() == 1) command->storeFile = stores.front();
  if (stores.size() <= 1) return std::nullopt;
  // A single store named "-" does not get here; checkTogether refuses it in the same words.
  for (const std::string& store : stores)
    if (store == "-")
      return usageError(reporter,
                        "--store \"-\": a store is a file, not standard input "
                        "(./- names a file called -)");
  const std::string several = "-s given " + std::to_string(stores.size()) + " times: ";
  if (!command->lists.empty())
    return usageError(reporter, several +
                                    "the stores are the collection, read only, and take no "
                                    "--list (index each list or shard into one store: -l LIST "
                                    "--shard K/N -s FILE)");
  if (command->prune)
    return usageError(reporter, several + "the stores are only read; prune each alone");
  // When served is true the queries come later, from the page, so the command line need not hold
  // one.
  if (command->images.empty() && command->palettes.empty() && command->queriesFile.empty() &&
      !served)
    return usageError(reporter, several +
                                    "the stores are only read, so give a query (each is "
                                    "updated alone: -s FILE with no query)");
  command->shardStores = stores;
  return std::nullopt;
}

// What the options ask together: standard input read once, a store for
// --prune, a query or a store to update; "-o -" is standard output.
std::optional<int> checkTogether(RankCommand* command, Reporter& reporter) {
  // Each list named "-" counts, so "-l - -l -" gives 2 and is refused.
  int fromInput = static_cast<int>(std::count(command->lists.begin(), command->lists.end(), "-"));
  fromInput += command->queriesFile == "-";
  // However many query images are "-", they count as one reading: "- -" gives 1 and passes, while
  // "-l - -" gives 2 and is refused.
  for (const std::string& image : command->images)
    if (image == "-") {
      ++fromInput;
      break;
    }
  if (fromInput > 1)
    return usageError(reporter,
                      "standard input (-) can be read once: as the list, "
                      "the queries file or a query image");
  // Several stores leave storeFile empty as well, but checkShardStores has refused --prune with
  // them before this line, with a message of its own.
  if (command->prune && command->storeFile.empty())
    return usageError(reporter, "--prune needs --store FILE");
  if (command->storeFile == "-")
    return usageError(reporter,
                      "--store \"-\": a store is a file, not standard input "
                      "(./- names a file called -)");
  // True when no query stands on the command line. Two kinds of run are still complete then: one
  // that only updates a single store, and one that serves. The checks below let these through.
  const bool noQuery =
      command->images.empty() && command->palettes.empty() && command->queriesFile.empty();
  if (noQuery && command->storeFile.empty() && !command->serve)
    return usageError(reporter, "no query: give a QUERY_IMAGE, --palette or --queries");
  // A run that only updates a store ranks nothing, so an exclusion would have no effect there.
  // With --serve it is accepted without a query.
  if (!command->exclusions.empty() && noQuery && !command->serve)
    return usageError(reporter, "--exclude leaves images out of rankings; give a query");
  // Standard output by its two names: written as it is, not replaced.
  if (command->outputFile == "-" || command->outputFile == "/dev/stdout")
    command->outputFile.clear();
  // Placed after the two names of standard output are cleared: with no query, "-s FILE -o -"
  // passes, while "-s FILE -o out.txt" is refused.
  if (noQuery && !command->paletteOf && !command->outputFile.empty())
    return usageError(reporter,
                      "--output: no query, so no results to write "
                      "(--store without a query only updates the store)");
  return std::nullopt;
}

// The options as parsed, checked and read into command, in the order their
// mistakes are told.
std::optional<int> validateOptions(const CLI::App& app, const OptionTexts& texts, bool manyStores,
                                   RankCommand* command, Reporter& reporter) {
  // The readers run before the checks of options against each other. So a malformed value is told
  // first, even when its option is one that --palette-of or --merge would refuse.
  if (std::optional<int> ended = readNumbers(texts, command, reporter)) return ended;
  if (std::optional<int> ended = readNames(texts, command, reporter)) return ended;
  if (std::optional<int> ended = readPalettes(texts, command, reporter)) return ended;
  if (std::optional<int> ended = readShard(texts.shard, command, reporter)) return ended;
  // Kept apart from the values, since a default and the same value typed by the user look alike:
  // top is 10 both without --top and with "--top 10".
  command->topGiven = app.count("--top") > 0;
  command->formatGiven = app.count("--format") > 0;
  if (std::optional<int> ended = checkPaletteOf(app, *command, reporter)) return ended;
  if (std::optional<int> ended = checkMerge(app, command, reporter)) return ended;
  // A merge has no stores, server or queries, so the checks below do not apply; the one that says
  // "no query" would refuse every merge.
  if (!command->mergeFiles.empty()) return std::nullopt;
  // This has to run before checkServe and checkTogether, which read storeFile and shardStores.
  // Being served excuses a missing query only when the caller accepts several stores with --serve.
  if (std::optional<int> ended =
          checkShardStores(texts.stores, manyStores && app.count("--serve") > 0, command, reporter))
    return ended;
  if (std::optional<int> ended = checkServe(app, manyStores, command, reporter)) return ended;
  // Last, because it reads the store that checkShardStores chose and the serve flag that
  // checkServe set.
  return checkTogether(command, reporter);
}

}  // namespace

// Returns nullopt when the run should go on with *command, and otherwise the status to exit with:
// 0 after help, version or the formats, 2 after a mistake. With serveStores true, --serve may be
// given more than one -s.
std::optional<int> parseRankCommand(int argc, const char* const* argv, RankCommand* command,
                                    std::ostream& out, Reporter& reporter, bool serveStores) {
  CLI::App app(kDescription, "hueloom-rank");
  OptionTexts texts;
  // The app keeps references to the fields of command and texts and writes them while parsing, so
  // both have to stay in place until parseArguments returns.
  declareOptions(app, command, &texts);
  if (std::optional<int> ended = parseArguments(app, argc, argv, out, reporter)) return ended;
  // Answered before any value is checked, so "--formats --top x" lists the formats and ends with
  // 0. Mistakes of the parse itself, such as an unknown option, are still told first.
  if (texts.formats) {
    out << formatsListing();
    return 0;
  }
  const std::optional<int> ended = validateOptions(app, texts, serveStores, command, reporter);
  // Here the summary follows --verbose alone; whether standard error is a terminal is not asked in
  // this function. It is set whether or not the checks ended the run.
  command->summary = command->verbose;
  return ended;
}

}  // namespace Hueloom
