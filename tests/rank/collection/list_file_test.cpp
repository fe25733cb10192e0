// The lines of a list or queries file: where they end, what the system
// says when they cannot be read, and the bounds on a line and on them all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "rank/collection/list_file.h"
#include "test_support.h"

namespace {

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
