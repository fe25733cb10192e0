// Whole runs on the mistakes real users make in their input: one row per
// case, with what standard error says and the exit status, and standard
// output compared byte for byte with what the program printed for the
// same input before these messages existed (for a byte-order mark, with
// what it printed for the file without one). Only help and version print
// something new.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "test_support.h"

namespace {

using testing_support::descriptorLine;
using testing_support::pixelsImage;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const char kBom[] = "\xEF\xBB\xBF";
const char kAbsent[] = "<absent>";        // a file the row removes
const char kDirectory[] = "<directory>";  // a directory in the file's place

std::string png(const cv::Vec3b& bgr) {
  std::vector<uchar> bytes;
  cv::imencode(".png", pixelsImage(1, 1, {{bgr, 1}}), bytes);
  return std::string(bytes.begin(), bytes.end());
}

const std::string kRed = png(cv::Vec3b(0, 0, 255));

// Every row starts from these files: one red image listed, a red query
// image, one palette query.
const std::map<std::string, std::string> kFixture = {
    {"pics.txt", "red.png\n"},
    {"red.png", kRed},
    {"q.png", kRed},
    {"test_result/query.txt", "0000ff:40\n"},
};

const std::string kBuild = testing_support::kBuildLines;

// What a query prints after the percent lines of its searched bins when
// they give one group of candidates: the four read around the query's
// percent, then those ranked.
std::string found(const std::string& candidates, const std::string& similar) {
  return "candidate groups:1\n"
         "candidate images are: \n" +
         candidates + "similar images are: \n" + similar;
}

// The build over images, then the image query of the fixture's red query
// image: its descriptor, its bin's percent, the percent the lookup in that
// bin's run list printed (lookup), then what it found.
std::string redQuery(int images, const std::string& lookup, const std::string& candidates,
                     const std::string& similar) {
  return kBuild + "descriptors size " + std::to_string(images) + "\n" +
         "image search image\n"
         "query descriptors:\n" +
         descriptorLine({{448, 100}}) + "\n" + "query percent 100\n" + lookup + "\n" +
         found(candidates, similar) + "hist search\n";
}

// The build and the image query of the fixture, and its query image
// replaced by one that cannot be decoded.
const std::string kRedQuery =
    redQuery(1, "100", "red.png 0\nred.png 0\nred.png 0\nred.png 0\n", "red.png 0\n");
const std::string kZeroQuery = kBuild +
                               "descriptors size 1\n"
                               "image search image\n"
                               "query descriptors:\n" +
                               descriptorLine({}) + "\n" + testing_support::kNoCandidates +
                               "hist search\n";

// The palette query of line: the line's one item read as colour (decimal;
// its bin levels R G B) and percent, then what it found.
std::string palette(const std::string& line, int colour, const std::string& levels, int percent,
                    const std::string& candidates, const std::string& similar) {
  const std::string p = std::to_string(percent);
  return "query palette is: " + line + "\n" + "rgb,percent:" + std::to_string(colour) + "," + p +
         "\n" + "query palette:\n" + std::to_string(colour) + ":" + p + ";\n" + "rgb:" + levels +
         "\n" + "query percent " + p + "\n" + "0\n" + found(candidates, similar);
}

// The same against the fixture's one red image, at distance from it.
std::string palette(const std::string& line, int colour, const std::string& levels, int percent,
                    const std::string& distance) {
  const std::string candidate = "red.png " + distance + "\n";
  return palette(line, colour, levels, percent, candidate + candidate + candidate + candidate,
                 candidate);
}

// A whole run of the fixture's two queries over images of which none is
// red: both look at the same bins' first images and find the same.
std::string bothQueriesFind(int images, const std::string& candidates, const std::string& similar) {
  return redQuery(images, "0", candidates, similar) +
         palette("0000ff:40", 255, "0 0 7", 40, candidates, similar);
}

const std::string kBluePalette = palette("0000ff:40", 255, "0 0 7", 40, "316.784");

const std::string kUsage =
    "usage: hueloom QUERY_IMAGE\n"
    "       hueloom --help | -h | --version | -V\n"
    "\n"
    "Indexes the images listed in pics.txt (one path per line), answers the\n"
    "query by example QUERY_IMAGE and every palette query in\n"
    "./test_result/query.txt (lines of colour:percent items such as\n"
    "0000ff:40;0000c0:60), and prints each query's candidates and their\n"
    "ranking by colour distance on standard output. Both files are read from\n"
    "the working directory; arguments after QUERY_IMAGE are ignored.\n"
    "\n"
    "For options, exact rankings over the whole collection, and TSV or JSON\n"
    "output, use hueloom-rank (hueloom-rank --help).\n";

const char kNoFile[] = ": No such file or directory; its descriptor is all zeros\n";

struct Case {
  std::string name;
  std::map<std::string, std::string> files;  // replacing the fixture's
  std::vector<std::string> args;
  std::string err;
  int status;
  std::string out;
};

TEST(InputMistakes, SayWhatWentWrongWithStandardOutputUnchanged) {
  const Case cases[] = {
      // Byte-order marks, as Windows editors write them.
      {"bom in pics.txt",
       {{"pics.txt", kBom + std::string("red.png\n")}},
       {"q.png"},
       "",
       0,
       kRedQuery + kBluePalette},
      {"bom in query.txt",
       {{"test_result/query.txt", kBom + std::string("0000ff:40\n")}},
       {"q.png"},
       "",
       0,
       kRedQuery + kBluePalette},

      // Paths with bytes that would not show.
      {"no-break space",
       {},
       {"a\xC2\xA0.png"},
       "warning: cannot decode image \"a\\u{00a0}.png\"" + std::string(kNoFile),
       1,
       kZeroQuery + kBluePalette},
      {"zero-width space, bom, right-to-left override",
       {},
       {"\xE2\x80\x8B"
        "b\xEF\xBB\xBF\xE2\x80\xAE.png"},
       "warning: cannot decode image \"\\u{200b}b\\u{feff}\\u{202e}.png\"" + std::string(kNoFile),
       1,
       kZeroQuery + kBluePalette},
      {"invalid utf-8",
       {},
       {"c\xFF\xC3(\xED\xA0\x80.png"},
       "warning: cannot decode image \"c\\xff\\xc3(\\xed\\xa0\\x80.png\"" + std::string(kNoFile),
       1,
       kZeroQuery + kBluePalette},
      {"accents and cjk stay",
       {},
       {"caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F.png"},
       "warning: cannot decode image \"caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F.png\"" +
           std::string(kNoFile),
       1,
       kZeroQuery + kBluePalette},

      // Palette fields read other than written.
      {"css colour",
       {{"test_result/query.txt", "#000080:40\n"}},
       {"q.png"},
       "warning: query line 1: colour \"#000080\" read as 0 (000000): #RRGGBB is "
       "the CSS form; this file's form is RRGGBB or 0xRRGGBB\n",
       0,
       kRedQuery + palette("#000080:40", 0, "0 0 0", 40, "224")},
      {"colour name",
       {{"test_result/query.txt", "\nnavy:40\n"}},
       {"q.png"},
       "warning: query line 2: colour \"navy\" read as 0 (000000): no hex digits\n",
       0,
       kRedQuery + palette("navy:40", 0, "0 0 0", 40, "224")},
      {"percent sign",
       {{"test_result/query.txt", "0000ff:50%\n"}},
       {"q.png"},
       "warning: query line 1: percent \"50%\" read as 50: \"%\" after the "
       "number is ignored\n",
       0,
       kRedQuery + palette("0000ff:50%", 255, "0 0 7", 50, "316.784")},
      {"percent beyond 100",
       {{"test_result/query.txt", "0000ff:150\n"}},
       {"q.png"},
       "warning: query line 1: percent \"150\" read as 150: outside 0 to 100\n",
       0,
       kRedQuery + palette("0000ff:150", 255, "0 0 7", 150, "316.784")},
      {"blanks and a carriage return are no matter",
       {{"test_result/query.txt", " 0000ff :40 \r\n"}},
       {"q.png"},
       "",
       0,
       kRedQuery + palette(" 0000ff :40 \r", 255, "0 0 7", 40, "316.784")},

      // The image list.
      {"list missing",
       {{"pics.txt", kAbsent}},
       {"q.png"},
       "error: cannot read image list \"pics.txt\": No such file or directory\n",
       1,
       "error reading file list file\n"},
      {"list a directory",
       {{"pics.txt", kDirectory}},
       {"q.png"},
       "error: cannot read image list \"pics.txt\": Is a directory\n",
       1,
       "error reading file list file\n"},
      {"windows line ends, said once",
       {{"pics.txt", "red.png\r\nq.png\r\n"}},
       {"q.png"},
       "warning: the image list has Windows line ends: \"red.png\\r\" names no "
       "file, \"red.png\" does; save the list with LF line ends\n"
       "warning: cannot decode image \"red.png\\r\"" +
           std::string(kNoFile) + "warning: cannot decode image \"q.png\\r\"" + kNoFile,
       0,
       bothQueriesFind(2, "red.png\r inf\nred.png\r inf\nq.png\r inf\nq.png\r inf\n",
                       "q.png\r inf\n")},

      {"a carriage return, but no file without it either",
       {{"pics.txt", "lost.png\r\n"}},
       {"q.png"},
       "warning: cannot decode image \"lost.png\\r\"" + std::string(kNoFile),
       0,
       bothQueriesFind(1, "lost.png\r inf\nlost.png\r inf\nlost.png\r inf\nlost.png\r inf\n",
                       "lost.png\r inf\n")},

      // The query file.
      {"query file a directory",
       {{"test_result/query.txt", kDirectory}},
       {"q.png"},
       "warning: cannot read query file \"./test_result/query.txt\": Is a directory\n",
       0,
       kRedQuery},
      {"query file missing, silent",
       {{"test_result/query.txt", kAbsent}},
       {"q.png"},
       "",
       0,
       kRedQuery},

      // The query image is decoded first: its warning comes before the
      // build's.
      {"query image first",
       {{"pics.txt", "red.png\nlost.png\n"}},
       {"nosuch.png"},
       "warning: cannot decode image \"nosuch.png\"" + std::string(kNoFile) +
           "warning: cannot decode image \"lost.png\"" + kNoFile,
       1,
       kBuild +
           "descriptors size 2\n"
           "image search image\n"
           "query descriptors:\n" +
           descriptorLine({}) + "\n" + testing_support::kNoCandidates + "hist search\n" +
           palette("0000ff:40", 255, "0 0 7", 40,
                   "red.png 316.784\nred.png 316.784\nlost.png inf\nlost.png inf\n",
                   "red.png 316.784\nlost.png inf\n")},

      // Help and version build nothing, not even with the list missing;
      // a file of that name is still a query image.
      {"--help", {{"pics.txt", kAbsent}}, {"--help"}, "", 0, kUsage},
      {"-h", {{"pics.txt", kAbsent}}, {"-h", "more"}, "", 0, kUsage},
      {"--version", {{"pics.txt", kAbsent}}, {"--version"}, "", 0, "hueloom " HUELOOM_VERSION "\n"},
      {"-V", {{"pics.txt", kAbsent}}, {"-V"}, "", 0, "hueloom " HUELOOM_VERSION "\n"},
      {"a file named -h", {{"-h", kRed}}, {"-h"}, "", 0, kRedQuery + kBluePalette},
      {"no argument", {}, {}, kUsage, 2, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::map<std::string, std::string> files = kFixture;
    for (const auto& [name, content] : c.files) files[name] = content;
    for (const auto& [name, content] : files) {
      if (content == kAbsent) continue;
      if (content == kDirectory) {
        writeFile(dir.file(name + "/inside"), "");
      } else {
        writeFile(dir.file(name), content);
      }
    }
    const auto run = runProgram(dir.path(), c.args);
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
  }
}

}  // namespace
