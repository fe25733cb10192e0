/*
 * Runs a command that ranks a list of images by colour distance to query images and palettes, or
 * prints the palettes of given images. parseRankCommand turns the arguments into a checked
 * RankCommand or an exit status, and runRank relies on those checks when it carries the command
 * out. The run gathers the queries, describes the listed images (through a descriptor store if one
 * is named), searches, and then hands a single RankReport to the writer of the chosen format.
 * Positions tie the steps together: a match's image number indexes both the collection and the
 * path list, and image queries come first among the queries. An empty descriptor marks a query
 * that could not be read, and later steps skip it.
 */
#include "rank/hueloom_rank.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include <CLI/CLI.hpp>

#include "report.h"
#include "rank/contact_sheet.h"
#include "rank/descriptor_store.h"
#include "rank/explain.h"
#include "rank/image_palette.h"
#include "rank/option_mistakes.h"
#include "gendescriptor.h"
#include "line_reader.h"
#include "rank/rank_output.h"
#include "rank/ranking.h"
#include "utils.h"

namespace Hueloom {

namespace {

const char kUsage[] = "usage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]";

// --jobs above this would start more worker processes than any machine
// this runs on has CPUs for; it is a typing slip, not a wish.
constexpr unsigned long kMaxJobs = 1024;

// Accepts the characters 0 to 9 only, so "+5", "-1", " 5" and the empty string are all refused.
// wholeNumber relies on this check having been made first.
bool isDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole number of decimal digits only; values past the range saturate.
unsigned long long wholeNumber(const std::string& digits) {
  // Each character is taken as a digit unchecked, so callers pass text that isDigits accepted.
  unsigned long long value = 0;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With a 64-bit
    // maximum of 18446744073709551615 and 1844674407370955161 read so far, a next digit of 5 gives
    // exactly the maximum, while a 6 lowers the limit to 1844674407370955160 and saturates.
    if (value > (std::numeric_limits<unsigned long long>::max() - d) / 10)
      return std::numeric_limits<unsigned long long>::max();
    value = value * 10 + d;
  }
  return value;
}

// "hueloom-rank: MESSAGE" and the usage line; the exit status of a bad
// command line.
// The message of a bad command line: what is wrong, the usage line, where
// to read more.
std::string usageMessage(const std::string& message) {
  return "hueloom-rank: " + message + '\n' + kUsage +
         "\nTry 'hueloom-rank --help' for more information.";
}

// Returns the status as well as printing, so that a caller can write "return usageError(...)".
// This overload serves the parsing of arguments, which is given a plain stream.
int usageError(std::ostream& err, const std::string& message) {
  err << usageMessage(message) << '\n';
  return 2;
}

// The same message and status for mistakes found once the run has begun, when messages go through
// the Reporter.
int usageError(Reporter& reporter, const std::string& message) {
  reporter.error(usageMessage(message));
  return 2;
}

const char kDescription[] =
    "Ranks every image of a list by its colour distance to each query image\n"
    "and palette, exactly, nearest first. The distance is hueloom's: the Earth\n"
    "Mover's Distance between 512-bin colour histograms.\n";

// The numbering of queries and the exit statuses told here are produced by runRank and
// runPaletteOf, so a change there needs one here too.
const char kFooter[] =
    "Queries are numbered from 1: the query images in argument order, then the\n"
    "--palette options, then the palette lines of the --queries file.\n"
    "A palette is COLOUR or COLOUR:PERCENT items separated by ';' or ',', e.g.\n"
    "'navy:60;white:40' or '#1e90ff:40, ffffff'; a colour is a CSS colour name\n"
    "(any case), RRGGBB, #RRGGBB, 0xRRGGBB or #RGB (quote a '#' in the shell), a\n"
    "percent a whole number from 0 to 100 ('40%' too); items without a percent\n"
    "share what the others leave of 100. In a queries file, 'NAME = PALETTE'\n"
    "labels a query, and blank lines and lines starting with '# ' are skipped.\n"
    "'-' as the list, the queries file or a query image reads standard input;\n"
    "one of them at most.\n"
    "\n"
    "--palette-of IMAGE... prints each image's palette, in a form --palette\n"
    "reads, with the colours' names, and ranks nothing.\n"
    "\n"
    "With --store, descriptors are kept in a SQLite file between runs and only\n"
    "new and changed images are decoded; the results are the same as without.\n"
    "--store FILE with no query only updates the store (index ahead).\n"
    "\n"
    "Formats: text (aligned columns, for people); tsv (a header line, then\n"
    "query, rank, distance, path); json (JSON Lines, one object per query);\n"
    "html (a contact sheet: one self-contained page with thumbnails, to\n"
    "save as a file: hueloom-rank -f html ... >sheet.html).\n"
    "\n"
    "Exit status: 0 done; 1 the list cannot be read, the store cannot be used\n"
    "(or, indexing ahead, not written), a query image cannot be decoded, or\n"
    "the output cannot be written; 2 a bad command line or queries file.\n"
    "See man hueloom-rank for the formats in full.";

// A copy of standard input in a temporary file, so that a query image can
// come down a pipe: the decoder reads regular files only. Removed when the
// object goes.
class StandardInputCopy {
 public:
  StandardInputCopy() = default;
  // An empty path_ means that no file was created, so there is nothing to remove.
  ~StandardInputCopy() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // Two objects with the same path would each unlink it, and the first to go would take the file
  // from the other.
  StandardInputCopy(const StandardInputCopy&) = delete;
  StandardInputCopy& operator=(const StandardInputCopy&) = delete;

  // Returns false with *error set when the copy cannot be made.
  bool make(std::string* error) {
    // A TMPDIR that is set but empty counts as unset; otherwise the file would be created in the
    // root directory.
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/hueloom-rank-stdin-XXXXXX";
    // mkostemp writes the chosen name over the X's in place, which is why it gets the string's own
    // buffer. O_CLOEXEC keeps the descriptor out of any program executed while it is open.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = std::strerror(errno);
      return false;
    }
    // Recorded before any byte is copied, so that the destructor also removes a partial file when
    // a later step fails.
    path_ = name;
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        // A signal that arrives before any data is no failure; the read is simply tried again.
        if (errno == EINTR) continue;
        *error = std::strerror(errno);
        close(fd);
        return false;
      }
      // write may take fewer bytes than asked. If it takes 4096 of 10000, done becomes 4096 and
      // the next round offers the remaining 5904 from there.
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = write(fd, buffer + done, static_cast<std::size_t>(got - done));
        if (put < 0) {
          if (errno == EINTR) continue;
          *error = std::strerror(errno);
          close(fd);
          return false;
        }
        done += put;
      }
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // copy counts as made.
    if (close(fd) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    return true;
  }

  const std::string& path() const { return path_; }

 private:
  // Empty until make has created the file; after a failed copy it can name an incomplete one, so
  // make's result must be checked before path() is used.
  std::string path_;
};

// The query images, each distinct path described once; "-" through input,
// which keeps the copy for the rest of the run. Returns, per command-line
// image, its descriptor, empty when it could not be decoded, and sets
// (*notes)[i] to why; warns about every such image once, naming it as the
// user did, as a "query image" that has no results, or, for palettes, an
// "image" that has no palette.
std::vector<std::vector<int>> describeQueryImages(
    const std::vector<std::string>& images, unsigned jobs, Reporter& reporter,
    StandardInputCopy* input, std::vector<std::string>* notes,
    bool forPalettes = false) {
  // For the images a, b, a this holds a, b and position maps a to 0 and b to 1; the result is
  // still three entries long, one per argument.
  std::vector<std::string> distinct;
  std::map<std::string, std::size_t> position;
  for (const std::string& image : images)
    if (position.emplace(image, distinct.size()).second) distinct.push_back(image);

  // "-" is the copy of standard input; when that cannot be made, the
  // image is not decoded and the note says why.
  std::string inputError;
  const auto dash = position.find("-");
  // The && keeps standard input untouched unless "-" is among the images. It can be consumed only
  // once, which is why the copy is made here a single time.
  const bool inputUnread = dash != position.end() && !input->make(&inputError);
  std::vector<std::string> paths;
  std::vector<std::size_t> which;  // distinct image of each path
  // paths can be shorter than distinct, so which maps back. With distinct images a, "-", b and an
  // unreadable standard input, paths is a, b and which is 0, 2.
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (dash != position.end() && i == dash->second) {
      if (inputUnread) continue;
      paths.push_back(input->path());
    } else {
      paths.push_back(distinct[i]);
    }
    which.push_back(i);
  }
  DecodeOptions options;
  options.workers = jobs;
  std::vector<ImageDescriptor> described(distinct.size());
  std::vector<ImageDescriptor> decoded =
      describeImages(paths, options, reporter, [](std::size_t, const ImageDescriptor&) {});
  // An entry that was left out of paths keeps its default ImageDescriptor, and the next line gives
  // it its note.
  for (std::size_t k = 0; k < which.size(); ++k) described[which[k]] = std::move(decoded[k]);
  if (inputUnread) described[dash->second].note = "cannot read standard input: " + inputError;

  // Warnings are built from distinct rather than paths, so the user reads "-" and not the name of
  // the temporary file, and a repeated image is reported once.
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const ImageDescriptor& image = described[i];
    if (!image.decoded) {
      std::string line = std::string("warning: cannot decode ") +
                         (forPalettes ? "image " : "query image ") + ::quoted(distinct[i]);
      if (!image.note.empty()) line += ": " + image.note;
      reporter.warning(line + (forPalettes ? "; it has no palette" : "; it has no results"));
    } else {
      const std::string warning = decodeWarning(distinct[i], image);
      if (!warning.empty()) reporter.warning(warning);
    }
  }
  std::vector<std::vector<int>> descriptors;
  descriptors.reserve(images.size());
  // Filled in step with descriptors, so both end up with one entry per command-line image,
  // whatever the vector held before.
  notes->clear();
  for (const std::string& image : images) {
    const ImageDescriptor& d = described[position[image]];
    // Callers test for an empty vector instead of a flag, so an image that was not decoded must
    // yield one. The values are copied, not moved, because a repeated image needs them again.
    descriptors.push_back(d.decoded ? d.values : std::vector<int>());
    notes->push_back(d.decoded ? std::string() : d.note);
  }
  return descriptors;
}

// The longest side of a thumbnail on the contact sheet, in pixels.
constexpr int kThumbnailSide = 200;

// Every match's flow, by the same solver on the same signatures as its
// distance, so the two agree bit for bit.
void explainReport(RankReport* report) {
  for (RankedQuery& q : report->queries) {
    // Flows are rebuilt from nothing, so that flows[i] belongs to matches[i].
    q.flows.clear();
    for (const Match& m : q.matches) {
      // m.image is the position at which runRank added the image to the collection, which is also
      // its line in the list.
      MatchExplanation e = explainMatch(q.descriptor, report->collection.descriptor(m.image));
      // The flows shown must explain the distance that was ranked, so a disagreement between the
      // two is treated as a broken invariant and not shown.
      HUELOOM_CHECK(e.distance==m.distance || (std::isinf(e.distance) && std::isinf(m.distance)));
      q.flows.push_back(std::move(e.flows));
    }
  }
  report->explained = true;
}

// The thumbnails of the decoded query images and of every match, each file
// once however often it is shown. A query image "-" is the copy of
// standard input at inputCopy.
void addThumbnails(const std::string& inputCopy, unsigned jobs, RankReport* report) {
  std::vector<std::string> paths;
  std::map<std::string, int> index;
  const auto thumbnail = [&paths, &index](const std::string& path) {
    // emplace leaves an existing entry alone and returns it, so a path shown five times gets one
    // index and one thumbnail. A new path gets the size before the push, which is the position it
    // is about to take.
    const auto [it, added] = index.emplace(path, static_cast<int>(paths.size()));
    if (added) paths.push_back(path);
    return it->second;
  };
  for (RankedQuery& q : report->queries) {
    // A query image that was not decoded has an empty descriptor and gets no thumbnail. This also
    // keeps an empty inputCopy out of paths when standard input could not be copied.
    if (q.kind == QueryKind::kImage && !q.descriptor.empty())
      q.thumbnail = thumbnail(q.source == "-" ? inputCopy : q.source);
    q.thumbnails.clear();
    for (const Match& m : q.matches) q.thumbnails.push_back(thumbnail(report->paths[m.image]));
  }
  DecodeOptions options;
  options.workers = jobs;
  options.progressLabel = "making thumbnails";
  // Made by the decoding workers, so that a damaged file costs its
  // thumbnail only.
  std::vector<Thumbnail> made = makeThumbnails(paths, kThumbnailSide, options);
  // The indices handed out above point into paths, so they fit the thumbnails only if there is one
  // result per path, failures included.
  HUELOOM_CHECK(made.size()==paths.size());
  report->thumbnails.clear();
  for (Thumbnail& t : made) {
    SheetThumbnail s;
    s.made = t.made;
    s.jpeg.assign(t.jpeg.begin(), t.jpeg.end());
    s.width = t.width;
    s.height = t.height;
    s.reason = std::move(t.reason);
    report->thumbnails.push_back(std::move(s));
  }
}

// Where the page goes: relative links when standard output is a file in
// the working directory.
void placePage(RankReport* report) {
  // The error_code form reports a missing working directory instead of throwing.
  std::error_code failed;
  const std::string directory = std::filesystem::current_path(failed).string();
  if (failed || directory.empty() || directory[0] != '/') {
    // The working directory is gone: relative paths named nothing anyway.
    report->workingDirectory = "/";
    report->pageInWorkingDirectory = false;
    return;
  }
  report->workingDirectory = directory;
  report->pageInWorkingDirectory = outputInDirectory(STDOUT_FILENO, directory);
}

// --palette-of: each image's palette, in the order given.
int runPaletteOf(const RankCommand& command, unsigned jobs, std::ostream& out,
                 Reporter& reporter) {
  // Lives until the function returns, so the copy of standard input outlasts the decoding and is
  // removed on each way out.
  StandardInputCopy input;
  std::vector<std::string> notes;
  const std::vector<std::vector<int>> described =
      describeQueryImages(command.images, jobs, reporter, &input, &notes, true);
  std::vector<ImagePaletteReport> palettes;
  bool allRead = true;
  for (std::size_t i = 0; i < described.size(); ++i) {
    // The warning was already given by describeQueryImages; only the exit status is left to
    // settle. The other images are still printed.
    if (described[i].empty()) {
      allRead = false;
      continue;
    }
    ImagePaletteReport entry{command.images[i], imagePalette(described[i])};
    // The image was read, so this case is warned about but leaves the exit status alone.
    if (entry.colours.empty()) {
      reporter.warning("warning: image " + ::quoted(command.images[i]) +
                       ": no colour covers 1% of it; it has no palette");
      continue;
    }
    palettes.push_back(std::move(entry));
  }
  // Streams do not say why they failed, so errno is cleared first; a nonzero value afterwards is
  // then taken as the cause.
  errno = 0;
  if (command.format == "json") writePalettesJson(out, palettes);
  else writePalettesText(out, palettes);
  // Buffered output can fail as late as the flush, so the stream is tested only after it.
  out.flush();
  if (!out) {
    // Saved at once, because building the message may itself change errno.
    const int cause = errno;
    std::string message = "hueloom-rank: cannot write the palettes to standard output";
    if (cause != 0) message += std::string(": ") + std::strerror(cause);
    reporter.error(message);
    return 1;
  }
  // One unreadable image is enough for status 1, even though the palettes of the others were
  // written.
  return allRead ? 0 : 1;
}

}  // namespace

// Reads a whole file, or standard input for "-", into *lines. On failure it returns false with
// *error set and leaves *lines as it was.
bool readLines(const std::string& path, std::vector<std::string>* lines,
               std::string* error) {
  LineReader reader(path == "-" ? "/dev/stdin" : path);
  // Collected apart from *lines and moved over only at success, so a read that breaks off halfway
  // leaves the caller no partial list.
  std::vector<std::string> read;
  for (std::string line; reader.next(&line);) read.push_back(line);
  // The loop ends in the same way at the end of the file and at an error, so the reader has to be
  // asked which it was.
  if (reader.error() != 0) {
    *error = std::strerror(reader.error());
    return false;
  }
  *lines = std::move(read);
  return true;
}

// Fills *command and returns -1 when there is something to run; otherwise returns the exit status,
// 0 after help or version and 2 after a mistake. runRank depends on checks made here, such as a
// known format and a store for --prune, so code that fills a RankCommand by other means must keep
// the same rules.
int parseRankCommand(int argc, const char* const* argv, RankCommand* command,
                     std::ostream& out, std::ostream& err) {
  CLI::App app(kDescription, "hueloom-rank");
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.set_version_flag("-V,--version", std::string("hueloom-rank ") + HUELOOM_VERSION,
                       "Show the version and exit");
  app.footer(kFooter);
  // Numbers are taken as text so that isDigits and wholeNumber judge them and the messages can
  // quote what was typed. An empty jobs leaves command->jobs untouched.
  std::string top = "10", jobs, format = "text";
  app.add_option("-l,--list", command->listFile,
                 "The image list, one path per line as in pics.txt "
                 "(default pics.txt; - reads standard input)")
      ->type_name("FILE");
  // allow_extra_args(false) limits each --palette to one value. A vector option would otherwise go
  // on taking arguments, and in "-p navy a.jpg" the query image would be swallowed as a second
  // palette.
  app.add_option("-p,--palette", command->palettes,
                 "A palette query: COLOUR[:PERCENT] items separated by ';' "
                 "or ',', colours as CSS names or hex (repeatable)")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  app.add_option("-q,--queries", command->queriesFile,
                 "Palette queries, one per line, NAME = PALETTE for a label; "
                 "blank lines and '# ' comments are skipped")
      ->type_name("FILE");
  std::vector<std::string> exclusions;
  app.add_option("-x,--exclude", exclusions,
                 "Leave out the images in which more than PCT percent "
                 "(default 5) of the pixels are near COLOUR (repeatable)")
      ->type_name("COLOUR[:PCT]")
      ->allow_extra_args(false);
  app.add_flag("--palette-of", command->paletteOf,
               "Print the palette of each image given, its dominant colours "
               "with percents and names, and rank nothing");
  // TakeLast lets a repeated option override an earlier one: "-k 5 -k 20" gives 20.
  app.add_option("-k,--top", top, "Results per query (default 10; 0: every image)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-f,--format", format, "text (default), tsv, json or html")
      ->type_name("FMT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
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
  app.add_option("QUERY_IMAGE", command->images,
                 "Query images (with --palette-of: the images)")
      ->type_name("");
  // Unknown options are the program's to tell, with the one meant.
  app.allow_extras();
  // The help and version signals derive from CLI::ParseError and handlers are tried in order, so
  // they must be caught ahead of it or --help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    return usageError(err, optionMistake(app, e));
  }
  // CLI11 keeps a "--" among the extras; what follows it is positional.
  for (const std::string& extra : app.remaining())
    if (extra != "--") return usageError(err, unknownOption(app, extra));

  if (!isDigits(top))
    return usageError(err, "--top " + ::quoted(top) +
                               ": not a whole number (0 means every image)");
  const unsigned long long k = wholeNumber(top);
  // A number too large for the type becomes the largest count it can hold, which asks for more
  // results than any list has.
  command->top = k > std::numeric_limits<std::size_t>::max()
                     ? std::numeric_limits<std::size_t>::max()
                     : static_cast<std::size_t>(k);
  if (!jobs.empty()) {
    // isDigits has to come first, since wholeNumber does not check its input. A number too long to
    // represent saturates and so fails the upper limit like any other large one.
    if (!isDigits(jobs) || wholeNumber(jobs) < 1 || wholeNumber(jobs) > kMaxJobs)
      return usageError(err, "--jobs " + ::quoted(jobs) + ": not a whole number from 1 to " +
                                 std::to_string(kMaxJobs));
    command->jobs = static_cast<unsigned>(wholeNumber(jobs));
  }
  // runRank calls the result of findWriter without testing it, so an unknown format must be
  // stopped here.
  if (findWriter(format) == nullptr) {
    std::string names;
    for (const std::string& name : formatNames()) names += (names.empty() ? "" : ", ") + name;
    return usageError(err, "--format " + ::quoted(format) + ": not one of " + names);
  }
  command->format = format;
  if (command->explain && !formatExplains(format))
    return usageError(err, "--explain: the " + format +
                               " format has no place for flows; use text, json or html");
  // Parsed only to report a mistake before any work starts. The command keeps the text, and
  // runRank parses it again.
  for (const std::string& palette : command->palettes) {
    PaletteQuery ignored;
    std::string error;
    if (!parsePaletteQuery(palette, &ignored, &error))
      return usageError(err, "--palette " + echoed(palette) + ": " + error);
  }
  for (const std::string& text : exclusions) {
    Exclusion exclusion;
    std::string error;
    if (!parseExclusion(text, &exclusion, &error))
      return usageError(err, "--exclude " + echoed(text) + ": " + error);
    // Unlike palettes, exclusions are kept in parsed form, ready for the ExclusionFilter in
    // runRank.
    command->exclusions.push_back(exclusion);
  }
  // The test is whether an option was given, not what its value is, so "--top 10" is refused here
  // although 10 is the default.
  if (command->paletteOf) {
    // Only what the palettes take: the images, the format, the workers.
    for (const char* option : {"--list", "--palette", "--queries", "--exclude", "--top",
                               "--explain", "--store", "--prune"})
      if (app.count(option) > 0)
        return usageError(err, std::string("--palette-of prints palettes and ranks nothing; "
                                           "it takes no ") + option);
    if (format != "text" && format != "json")
      return usageError(err, "--palette-of writes text or json, not " + format);
    if (command->images.empty()) return usageError(err, "--palette-of needs an IMAGE");
  }
  // Counts the uses of standard input, each bool adding 0 or 1. "-l - -q -" gives 2 and is
  // refused.
  int fromInput = command->listFile == "-";
  fromInput += command->queriesFile == "-";
  for (const std::string& image : command->images)
    if (image == "-") {
      // Several "-" query images count once, because describeQueryImages makes a single copy for
      // them all.
      ++fromInput;
      break;
    }
  if (fromInput > 1)
    return usageError(err, "standard input (-) can be read once: as the list, "
                           "the queries file or a query image");
  // runRank calls prune on the store without a null check, so this rule is what makes that pointer
  // valid.
  if (command->prune && command->storeFile.empty())
    return usageError(err, "--prune needs --store FILE");
  if (command->storeFile == "-")
    return usageError(err, "--store \"-\": a store is a file, not standard input "
                           "(./- names a file called -)");
  // A store without a query passes this test: it is the run that only brings the store up to date.
  if (command->images.empty() && command->palettes.empty() &&
      command->queriesFile.empty() && command->storeFile.empty())
    return usageError(err, "no query: give a QUERY_IMAGE, --palette or --queries");
  if (!command->exclusions.empty() && command->images.empty() &&
      command->palettes.empty() && command->queriesFile.empty())
    return usageError(err, "--exclude leaves images out of rankings; give a query");
  return -1;
}

// Gives one descriptor per path by either route, so that the caller need not know whether a store
// is in use. Only the store route can return false with *error set; without a store, undecodable
// images are marked in their own entries.
bool describeCollection(const std::vector<std::string>& paths,
                        const DecodeOptions& options, Reporter& reporter,
                        DescriptorStore* store,
                        std::vector<ImageDescriptor>* images,
                        StoreReport* report, std::string* error) {
  if (store != nullptr)
    return store->describe(paths, options, reporter, images, error, nullptr, report);
  *images = describeImages(paths, options, reporter);
  *report = StoreReport();
  // Without a store nothing can be reused, so each path counts as work done.
  report->decoded = paths.size();
  return true;
}

// Returns the exit status. Queries are settled first, then the list, the store and the images, so
// that cheap mistakes show up before the costly decoding.
int runRank(const RankCommand& command, std::ostream& out, Reporter& reporter) {
  const unsigned jobs = command.jobs != 0 ? command.jobs : availableCpus();
  // Checked before anything is read, since the copy would otherwise sit waiting for someone to
  // type an image.
  for (const std::string& image : command.images)
    if (image == "-" && isatty(STDIN_FILENO) == 1)
      return usageError(reporter, "query image -: standard input is a terminal; "
                             "pipe an image into it");

  if (command.paletteOf) return runPaletteOf(command, jobs, out, reporter);

  // Every query, in numbering order, before any image is read.
  std::vector<RankedQuery> queries;
  // Image queries must come first: further down, the descriptor of command.images[i] is stored
  // into queries[i].
  for (const std::string& image : command.images) {
    RankedQuery q;
    q.kind = QueryKind::kImage;
    q.source = image;
    queries.push_back(std::move(q));
  }
  std::vector<PaletteQuery> palettes;
  for (const std::string& text : command.palettes) {
    PaletteQuery palette;
    std::string error;
    if (!parsePaletteQuery(text, &palette, &error))
      return usageError(reporter, "--palette " + echoed(text) + ": " + error);
    palettes.push_back(std::move(palette));
  }
  if (!command.queriesFile.empty()) {
    std::vector<std::string> lines;
    std::string error;
    // A broken queries file counts as a bad command line and gives 2, while an unreadable image
    // list gives 1.
    if (!readLines(command.queriesFile, &lines, &error)) {
      reporter.error("hueloom-rank: cannot read queries file " +
                     ::quoted(command.queriesFile) + ": " + error);
      return 2;
    }
    std::vector<QueryLine> read;
    std::size_t bad = 0;
    if (!readQueryLines(lines, &read, &bad, &error)) {
      reporter.error("hueloom-rank: queries file " + ::quoted(command.queriesFile) +
                     ", line " + std::to_string(bad) + ": " + error);
      return 2;
    }
    // Appended after the --palette options, which gives the lines of the file the last numbers.
    for (QueryLine& line : read) palettes.push_back(std::move(line.query));
  }
  for (PaletteQuery& palette : palettes) {
    RankedQuery q;
    q.kind = QueryKind::kPalette;
    q.source = std::move(palette.text);
    q.label = std::move(palette.label);
    q.descriptor = paletteDescriptor(palette.colours);
    q.palette = std::move(palette.items);
    queries.push_back(std::move(q));
  }
  // A queries file holding only comments is an error even with --store; otherwise the run would
  // quietly turn into one that only updates the store.
  if (queries.empty() && !command.queriesFile.empty())
    return usageError(reporter, "no query: the queries file " + ::quoted(command.queriesFile) +
                               " has no palette line");
  // Only --store is left: the run brings the store up to date.
  const bool indexAhead = queries.empty();
  for (std::size_t i = 0; i < queries.size(); ++i) queries[i].number = i + 1;

  RankReport report;
  std::string error;
  if (!readLines(command.listFile, &report.paths, &error)) {
    reporter.error("hueloom-rank: cannot read image list " + ::quoted(command.listFile) +
                   ": " + error);
    return 1;
  }
  if (report.paths.empty())
    reporter.warning("warning: the image list " + ::quoted(command.listFile) +
                     " is empty" + (indexAhead ? "" : "; no query has results"));

  // The store is opened once the list is known to be there, so that a
  // mistyped list leaves no new store behind, and closed before the
  // search: it holds the collection only.
  std::unique_ptr<DescriptorStore> store;
  if (!command.storeFile.empty()) {
    store = DescriptorStore::open(command.storeFile, &error);
    if (!store) {
      reporter.error("hueloom-rank: " + error);
      return 1;
    }
  }
  // A failed prune does not stop the ranking, so it is remembered here and turned into status 1 at
  // the end.
  bool pruneFailed = false;

  // Describing starts processes: no thread of ours may run meanwhile.
  {
    DecodeOptions options;
    options.workers = jobs;
    options.progressLabel = "describing images";
    // Declared inside this block so that the descriptions are released before the query images are
    // decoded and the search runs.
    std::vector<ImageDescriptor> images;
    StoreReport stored;
    if (!describeCollection(report.paths, options, reporter, store.get(), &images,
                            &stored, &error)) {
      reporter.error("hueloom-rank: " + error);
      return 1;
    }
    if (command.prune && !store->prune(nullptr, &error)) {
      reporter.error("hueloom-rank: " + error);
      pruneFailed = true;
    }
    store.reset();
    // Indexing ahead exists to fill the store: an entry it could not save
    // (the warning has said so) fails it. A query run was served all the same.
    if (indexAhead) return stored.unsaved != 0 || pruneFailed ? 1 : 0;
    // Ids in the collection are positions in the list, so a missing or extra entry would attach
    // distances to the wrong paths.
    HUELOOM_CHECK(images.size()==report.paths.size());
    // An excluded image is in the collection, as every listed image is,
    // but in no ranking: the others keep their ids and so their ties.
    const ExclusionFilter exclusion(command.exclusions);
    for (ImageDescriptor& image : images) {
      // The filter is asked only about decoded images. One that failed is still added, but
      // unranked, so the ids after it do not shift.
      report.collection.add(image.values,
                            image.decoded && !exclusion.excludes(image.values));
      // Swapping with an empty vector frees the buffer at once, where clear() would keep its
      // capacity until the block ends.
      std::vector<int>().swap(image.values);
    }
    report.collection.shrinkToFit();
  }
  bool allQueriesRead = true;
  // Declared outside the if because addThumbnails may open the copy again, long after the query
  // images were described.
  StandardInputCopy input;
  if (!command.images.empty()) {
    std::vector<std::string> notes;
    std::vector<std::vector<int>> described =
        describeQueryImages(command.images, jobs, reporter, &input, &notes);
    for (std::size_t i = 0; i < described.size(); ++i) {
      // The run goes on with the remaining queries; this one appears in the report with its note
      // and without matches, and the exit status becomes 1.
      if (described[i].empty()) allQueriesRead = false;
      queries[i].descriptor = std::move(described[i]);
      queries[i].note = std::move(notes[i]);
    }
  }

  std::vector<std::vector<int>> descriptors;
  std::vector<std::size_t> ranked;  // positions in queries
  // Only queries with a descriptor are searched, and ranked leads back to them. If the first of
  // three could not be decoded, ranked is 1, 2 and matches[0] goes to queries[1].
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (queries[i].descriptor.empty()) continue;
    // Copied, not moved, because explainReport and addThumbnails still read the descriptor in the
    // query.
    descriptors.push_back(queries[i].descriptor);
    ranked.push_back(i);
  }
  SearchOptions search;
  search.top = command.top;
  search.threads = jobs;
  std::vector<std::vector<Match>> matches =
      rankQueries(report.collection, descriptors, search);
  for (std::size_t r = 0; r < ranked.size(); ++r)
    queries[ranked[r]].matches = std::move(matches[r]);
  // From here on the queries live in the report, and the local vector must not be used. The steps
  // below need them there together with the matches.
  report.queries = std::move(queries);
  if (command.explain) explainReport(&report);
  if (command.format == "html") {
    // The search's threads are joined: the workers may start.
    addThumbnails(input.path(), jobs, &report);
    placePage(&report);
  }

  // Cleared after all the other work, so that an errno left over from decoding or searching is not
  // blamed for a failed write.
  errno = 0;
  findWriter(command.format)(out, report);
  out.flush();
  if (!out) {
    const int cause = errno;
    std::string message = "hueloom-rank: cannot write the results to standard output";
    if (cause != 0) message += std::string(": ") + std::strerror(cause);
    reporter.error(message);
    return 1;
  }
  // The results have been written by now; status 1 still tells a script that a query image was
  // unreadable or the prune failed.
  return allQueriesRead && !pruneFailed ? 0 : 1;
}

// Joins parsing and running: a status of 0 or more ends the program here, and -1 goes on to
// runRank.
int rankMain(int argc, const char* const* argv) {
  RankCommand command;
  const int status = parseRankCommand(argc, argv, &command, std::cout, std::cerr);
  if (status >= 0) {
    // Help and version text may still be in the buffer, so it is flushed before the stream is
    // tested. If it could not be written, 1 replaces the parser's status.
    std::cout.flush();
    if (std::cout) return status;
    std::cerr << "hueloom-rank: cannot write standard output\n";
    return 1;
  }
  return runRank(command, std::cout, standardError());
}

}  // namespace Hueloom
