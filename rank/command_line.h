// hueloom-rank's command line: what a run is asked to do, checked whole
// before any file is read, and the palette texts it and the queries file
// give.
#ifndef HUELOOM_RANK_COMMAND_LINE_H_
#define HUELOOM_RANK_COMMAND_LINE_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "rank/rank_report.h"

namespace Hueloom {

// Reads a palette query: items colour:percent separated by ';'. A colour
// is RRGGBB, 0xRRGGBB or #RRGGBB (exactly 6 hex digits, either case), a
// percent a whole number from 0 to 100; blanks (space, tab, carriage
// return) around items and fields are allowed, empty items are skipped,
// and at least one item is needed. A colour given twice keeps its later
// percent, as hueloom reads it, at its first place. On success sets
// *palette to the text and its items (Palette). On failure returns false,
// leaves *palette as it was and sets *error to what is wrong, naming the
// item or field.
bool parsePalette(const std::string& text, Palette* palette, std::string* error);

// What the command line asks for.
struct RankCommand {
  std::string listFile = "pics.txt";  // "-": standard input
  std::vector<std::string> images;    // query images, in argument order
  std::vector<Palette> palettes;      // --palette options, in order, read
  std::string queriesFile;            // "" for none; "-": standard input
  std::size_t top = 10;               // 0: every image
  std::string format = "text";
  Distance distance = Distance::kPerceptual;  // the ground distance
  std::string outputFile;  // -o: "" for standard output ("-", /dev/stdout)
  bool explain = false;  // each result's flow (not with tsv)
  unsigned jobs = 0;  // workers and threads; 0: availableCpus()
  std::string storeFile;  // the descriptor store; "" for none
  bool prune = false;     // remove the store's entries of files gone
};

// What parseRankCommand and the steps of a run (rank/run.h) return when the
// run goes on; any other value is the exit status it ends with.
constexpr int kRunGoesOn = -1;

// Parses the command line. Returns kRunGoesOn when the run goes on.
// Otherwise returns the exit status: 0 after writing help or the version
// to out; 2 after writing to err the usageMessage naming the argument.
int parseRankCommand(int argc, const char* const* argv, RankCommand* command,
                     std::ostream& out, std::ostream& err);

// The message of a bad command line (exit status 2): "hueloom-rank:
// MESSAGE", the usage line, where to read more; without a final line feed.
std::string usageMessage(const std::string& message);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COMMAND_LINE_H_
