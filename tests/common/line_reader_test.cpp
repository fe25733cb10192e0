// The lines of a file as LineReader splits them, and how it fails: the
// system's reason as the error, a missing file told apart from one that
// cannot be read.
#include "common/line_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using Hueloom::LineReader;
using testing_support::TempDir;
using testing_support::writeFile;

// Every line the reader gives, and the error it ends with.
std::vector<std::string> readAll(LineReader* reader, std::string* error) {
  std::vector<std::string> lines;
  for (std::string line; reader->next(&line, error);) lines.push_back(line);
  return lines;
}

TEST(LineReader, SplitsAtTheEndByteOnly) {
  // Longer than one read of the reader, so that a line spans two.
  const std::string wide(200000, 'w');
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string content;
    char end;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", '\n', {}},
      {"final line feed adds none", "a\nb\n", '\n', {"a", "b"}},
      {"text after the last feed is a line", "a\nb", '\n', {"a", "b"}},
      {"empty lines kept", "\n\na\n", '\n', {"", "", "a"}},
      {"carriage return stays", "a\r\nb\r\n", '\n', {"a\r", "b\r"}},
      {"NUL kept in a line", std::string("a\0b\n", 4), '\n', {std::string("a\0b", 3)}},
      {"mark skipped at the start", bom + "a\n", '\n', {"a"}},
      {"mark alone", bom, '\n', {}},
      {"mark kept past the start", "a\n" + bom + "b\n", '\n', {"a", bom + "b"}},
      {"line across reads", "a\n" + wide + "\nb", '\n', {"a", wide, "b"}},
      {"NUL-separated", std::string("a\nb\0c\0", 6), '\0', {"a\nb", "c"}},
      {"NUL-separated keeps the mark", bom + std::string("a\0", 2), '\0', {bom + "a"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("list"), c.content);
    LineReader reader(dir.file("list"), 1 << 20, c.end);
    std::string error;
    EXPECT_EQ(readAll(&reader, &error), c.lines);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(reader.lineTooLong());
    EXPECT_FALSE(reader.missing());
  }
}

TEST(LineReader, StopsAtALineBeyondTheBound) {
  TempDir dir;
  const std::string wide(200000, 'w');
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"within one read", "abc\nabcd\nabcdefgh\nabc\n"},
      {"with no end byte", "abc\nabcd\nabcdefgh"},
      {"across reads", "abc\nabcd\n" + wide + "\nabc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("list"), c.content);
    LineReader reader(dir.file("list"), 4);
    std::string error;
    EXPECT_EQ(readAll(&reader, &error), (std::vector<std::string>{"abc", "abcd"}));
    EXPECT_TRUE(reader.lineTooLong());
    EXPECT_EQ(error, "");  // the bound's refusal is no failure of the system
    std::string line;
    EXPECT_FALSE(reader.next(&line, &error));
  }
}

TEST(LineReader, FailsWithTheSystemsReasonAndTellsAMissingFile) {
  TempDir dir;
  writeFile(dir.file("file"), "a\n");
  const struct {
    const char* name;
    std::string path;
    std::string error;
    bool missing;
  } cases[] = {
      {"no such file", dir.file("absent"), "No such file or directory", true},
      {"a file taken for a folder", dir.file("file/list"), "Not a directory", true},
      {"NUL byte in the path", dir.file("file") + std::string(1, '\0'), "No such file or directory",
       true},
      // A folder opens, and its first read fails.
      {"a folder", dir.path(), "Is a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader(c.path);
    std::string line = "unset", error;
    EXPECT_FALSE(reader.next(&line, &error));
    EXPECT_EQ(line, "unset");
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reader.missing(), c.missing);
    EXPECT_FALSE(reader.lineTooLong());
    // Every later call fails alike.
    error.clear();
    EXPECT_FALSE(reader.next(&line, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
