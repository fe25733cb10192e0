// Where results land: how a page learns whether it lies in the working
// directory, and may link relatively.
#include "rank/output/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using testing_support::TempDir;

TEST(OutputInDirectory, ARegularFileInThatVeryDirectory) {
  TempDir dir, other;
  const std::string page = dir.file("sheet.html");
  const int fd = open(page.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Hueloom::outputInDirectory(fd, dir.path()));
  EXPECT_TRUE(Hueloom::outputInDirectory(fd, dir.path() + "/."));
  // The same directory under another name.
  const std::string link = other.file("link");
  ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);
  EXPECT_TRUE(Hueloom::outputInDirectory(fd, link));
  EXPECT_FALSE(Hueloom::outputInDirectory(fd, other.path()));
  EXPECT_FALSE(Hueloom::outputInDirectory(fd, dir.file("missing")));
  // Removed since it was opened: it is in no directory.
  ASSERT_EQ(unlink(page.c_str()), 0);
  EXPECT_FALSE(Hueloom::outputInDirectory(fd, dir.path()));
  close(fd);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_FALSE(Hueloom::outputInDirectory(pipeFds[1], dir.path()));
  close(pipeFds[0]);
  close(pipeFds[1]);
  const int nul = open("/dev/null", O_WRONLY);
  EXPECT_FALSE(Hueloom::outputInDirectory(nul, "/dev"));
  close(nul);
}

}  // namespace
