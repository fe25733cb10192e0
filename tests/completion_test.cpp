// The installed completions (a CTest fixture installs the build into a
// prefix), each loaded the way its shell finds a vendor's file: bash through
// bash-completion's loader, zsh through compinit and $fpath, fish through
// its vendor directory under XDG_DATA_DIRS. Each is asked to complete
// command lines, and what it offers is held against the programs' own help
// and messages, so that an option or a format word added to a program and
// left out of a shell fails here.
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;

using Words = std::set<std::string>;

const std::string kPrefix = HUELOOM_TEST_PREFIX;
const std::string kScripts = HUELOOM_COMPLETION_SCRIPTS;

enum class Shell { kBash, kZsh, kFish };

std::string shellName(Shell shell) {
  switch (shell) {
    case Shell::kBash:
      return "bash";
    case Shell::kZsh:
      return "zsh";
    case Shell::kFish:
      return "fish";
  }
  return "";
}

// Names the shell in the tests' names and messages.
void PrintTo(Shell shell, std::ostream* out) { *out << shellName(shell); }

bool installed(const std::string& program) {
  return testing_support::runCommand(".", {"sh", "-c", "command -v \"$0\"", program}).status == 0;
}

Words lines(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) words.insert(line);
  return words;
}

Words startingWith(const Words& words, const std::string& prefix) {
  Words kept;
  for (const std::string& w : words)
    if (w.rfind(prefix, 0) == 0) kept.insert(w);
  return kept;
}

// The options of a program as its --help lists them, "-l" and "--list".
Words helpOptions(const std::string& program) {
  const RunResult r = testing_support::runCommand(".", {kPrefix + "/bin/" + program, "--help"});
  EXPECT_EQ(r.status, 0);
  Words options;
  // hueloom-rank's "  -l,--list FILE  ..."; hueloom's "hueloom --help | -h | ..."
  const std::regex option("(^|[ ,|])(--?[A-Za-z][a-z-]*)(?=[ ,\n])");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert((*it)[2]);
  return options;
}

// The words a program accepts for an option, from the message that refuses
// another: "... --format \"x\": not one of text, tsv, json, html".
Words acceptedWords(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kPrefix + "/bin/hueloom-rank"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = testing_support::runCommand(".", argv);
  EXPECT_EQ(r.status, 2);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.err, m, std::regex("not one of ([^\n]*)"))) << r.err;
  Words words;
  std::istringstream in(m[1].str());
  for (std::string w; std::getline(in, w, ',');) words.insert(w.substr(w.front() == ' '));
  return words;
}

class Completions : public testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    const std::string shell = shellName(GetParam());
    if (!installed(shell)) GTEST_SKIP() << shell << " is not installed";
    for (const char* name : {"list.txt", "sea.png", "-dash.png"}) writeFile(files_.file(name), "");
    writeFile(files_.file("photos/inside.jpg"), "");
  }

  // What the shell offers for the line, typed in a directory holding
  // list.txt, sea.png, -dash.png and photos/, as the words it would put
  // there: unquoted, without a directory's '/', and for --format=WORD as
  // WORD.
  Words complete(const std::string& line) {
    std::vector<std::string> argv{"env",
                                  "HOME=" + home_.path(),
                                  "XDG_CONFIG_HOME=" + home_.file("config"),
                                  "XDG_DATA_HOME=" + home_.file("data"),
                                  "XDG_DATA_DIRS=" + kPrefix + "/share:/usr/share",
                                  "PATH=" + kPrefix + "/bin:/usr/bin:/bin"};
    switch (GetParam()) {
      case Shell::kBash:
        argv.insert(argv.end(), {"bash", "--norc", "--noprofile", kScripts + "/bash_complete.sh",
                                 kPrefix + "/share", line});
        break;
      case Shell::kZsh:
        argv.insert(argv.end(), {"zsh", "-f", kScripts + "/zsh_complete.zsh",
                                 kPrefix + "/share/zsh/vendor-completions", files_.path(), line});
        break;
      case Shell::kFish:
        argv.insert(argv.end(), {"fish", "-c", "complete -C -- $argv[1]", line});
        break;
    }
    const RunResult r = testing_support::runCommand(files_.path(), argv);
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    const std::size_t equals = line.rfind('=');
    const std::string assigned =
        equals != std::string::npos && line.find(' ', equals) == std::string::npos
            ? line.substr(line.rfind(' ') + 1, equals - line.rfind(' '))
            : "";
    Words words;
    for (std::string w : lines(r.out)) {
      w = w.substr(0, w.find('\t'));  // fish: WORD<tab>description
      std::string plain;
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] == '\\' && i + 1 < w.size()) ++i;  // zsh: a\ b
        plain += w[i];
      }
      if (!plain.empty() && plain.back() == '/') plain.pop_back();
      if (!assigned.empty() && plain.rfind(assigned, 0) == 0) plain.erase(0, assigned.size());
      words.insert(plain);
    }
    return words;
  }

  TempDir files_, home_;
};

TEST_P(Completions, OfferEveryOptionTheProgramsList) {
  const Words rank = helpOptions("hueloom-rank");
  const Words rankLong = startingWith(rank, "--");
  ASSERT_GE(rankLong.size(), 10u);
  Words offered = complete("hueloom-rank --");
  offered.erase("--");
  EXPECT_EQ(startingWith(offered, "--"), rankLong);
  offered = complete("hueloom-rank -");
  for (const std::string& option : rank) EXPECT_EQ(offered.count(option), 1u) << option;

  const Words hueloom = helpOptions("hueloom");
  EXPECT_EQ(hueloom, (Words{"-h", "--help", "-V", "--version"}));
  offered = complete("hueloom -");
  offered.erase("-dash.png");  // a query image, as hueloom reads it
  EXPECT_EQ(offered, hueloom);
}

TEST_P(Completions, OfferTheWordsOfFormat) {
  const Words formats = acceptedWords({"-p", "ff0000:50", "-f", "?"});
  ASSERT_GE(formats.size(), 4u);
  for (const char* line :
       {"hueloom-rank -f ", "hueloom-rank -k 3 --format ", "hueloom-rank --format="})
    EXPECT_EQ(complete(line), formats) << line;
  EXPECT_EQ(complete("hueloom-rank --format j"), Words{"json"});
}

TEST_P(Completions, OfferTheWordsOfDistance) {
  const Words distances = acceptedWords({"-p", "ff0000:50", "-d", "?"});
  ASSERT_EQ(distances, (Words{"perceptual", "rgb"}));
  for (const char* line :
       {"hueloom-rank -d ", "hueloom-rank -k 3 --distance ", "hueloom-rank --distance="})
    EXPECT_EQ(complete(line), distances) << line;
  EXPECT_EQ(complete("hueloom-rank --distance r"), Words{"rgb"});
}

TEST_P(Completions, OfferFilesWhereAFileGoesAndNothingForAValue) {
  for (const char* line :
       {"hueloom-rank ", "hueloom-rank --list ", "hueloom-rank -q ", "hueloom-rank --store ",
        "hueloom-rank -o ", "hueloom-rank -k 3 -e ", "hueloom "}) {
    const Words offered = complete(line);
    for (const char* f : {"list.txt", "sea.png", "photos"})
      EXPECT_EQ(offered.count(f), 1u) << line << "| " << f;
  }
  EXPECT_EQ(complete("hueloom-rank --list p"), Words{"photos"});
  EXPECT_EQ(complete("hueloom-rank -e -- -"), Words{"-dash.png"});
  for (const char* line : {"hueloom-rank -p ", "hueloom-rank --top ", "hueloom-rank -j "})
    EXPECT_EQ(complete(line), Words()) << line;
}

INSTANTIATE_TEST_SUITE_P(Shells, Completions,
                         testing::Values(Shell::kBash, Shell::kZsh, Shell::kFish),
                         [](const testing::TestParamInfo<Shell>& shell) {
                           return shellName(shell.param);
                         });

}  // namespace
