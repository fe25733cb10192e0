// Walking a folder for its images: a generated tree with an entry for each
// rule, byte order against a sort of the paths, and the walk's ends.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/reporter.h"
#include "format_fixtures.h"
#include "rank/collection/folder_walk.h"
#include "test_support.h"

namespace {

using Hueloom::RecordingReporter;
using Hueloom::WalkCounts;
using Hueloom::walkFolder;
using testing_support::TempDir;
using testing_support::writeFile;

// The bytes of a small PNG, as the decoder writes one.
std::string pngBytes() {
  static const std::string bytes = [] {
    TempDir dir;
    testing_support::writeImage(dir.file("p.png"), testing_support::flatImage(2, 2, {1, 2, 3}));
    return testing_support::readFile(dir.file("p.png"));
  }();
  return bytes;
}

struct Walked {
  bool ok;
  std::vector<std::string> paths;
  std::vector<std::string> warnings;
  WalkCounts counts;
  std::string error;
};

Walked walk(const std::string& root, const std::function<bool()>& stopped = nullptr,
            const Hueloom::KnownImages& known = nullptr) {
  Walked w;
  RecordingReporter reporter;
  w.ok = walkFolder(root, reporter, stopped, known, &w.paths, &w.counts, &w.error);
  for (const auto& m : reporter.messages()) w.warnings.push_back(m.text);
  return w;
}

// A Unix socket bound at path, open while the object lives.
struct BoundSocket {
  explicit BoundSocket(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() { close(fd); }
  int fd;
  bool bound;
};

TEST(FolderWalk, EachRuleOfAGeneratedTree) {
  TempDir dir;
  const std::string root = dir.file("photos");
  auto file = [&](const std::string& name, const std::string& bytes) {
    writeFile(root + "/" + name, bytes);
  };
  auto link = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (root + "/" + name).c_str()), 0) << name;
  };
  // Images whatever their names, in an order only bytes decide.
  file("B.png", pngBytes());
  file("a.png", pngBytes());
  file("a/b.png", pngBytes());
  file("a0.png", pngBytes());
  file("scan", pngBytes());  // no extension
  testing_support::writeImage(dir.file("j.jpg"), testing_support::flatImage(2, 2, {9, 9, 9}));
  file("photo.JPG", testing_support::readFile(dir.file("j.jpg")));
  file("deep/er/est/x.png", pngBytes());
  file("new\nline.png", pngBytes());
  file("\xc3\xa9.png", pngBytes());
  file("\xff\xfe.png", pngBytes());
  // Regular files that are no image, whatever their names say.
  file("notes.jpg", "a list of things to do\n");
  file("logo.svg", "%PDF-1.4\n");  // a document
  file("empty.png", "");
  file("a/c.txt", "text");
  // Dot-entries, with all below them.
  file(".dot.png", pngBytes());
  file(".hidden/x.png", pngBytes());
  file("a/.hid.png", pngBytes());
  // Links: to a folder (not followed), to a file (that file), to nothing,
  // into a loop, to a device.
  link("a", "linkdir");
  link(root + "/a0.png", "alias.png");
  link("nowhere.png", "dangling.png");
  link("loop2", "loop1");
  link("loop1", "loop2");
  link("/dev/null", "null");
  // A FIFO and a socket.
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
  BoundSocket socket(root + "/sock");
  ASSERT_TRUE(socket.bound);

  const Walked w = walk(root);
  ASSERT_TRUE(w.ok) << w.error;
  const std::string r = root + "/";
  EXPECT_EQ(w.paths, (std::vector<std::string>{
                         r + "B.png", r + "a.png", r + "a/b.png", r + "a0.png", r + "alias.png",
                         r + "deep/er/est/x.png", r + "new\nline.png", r + "photo.JPG", r + "scan",
                         r + "\xc3\xa9.png", r + "\xff\xfe.png"}));
  const std::string q = "\"" + r;
  EXPECT_EQ(w.warnings, (std::vector<std::string>{
                            "cannot read " + q +
                                "dangling.png\": No such file or directory; "
                                "it is left out of the ranking",
                            q + "fifo\" is a FIFO, not a regular file; "
                                "it is left out of the ranking",
                            "cannot read " + q +
                                "loop1\": Too many levels of symbolic links; "
                                "it is left out of the ranking",
                            "cannot read " + q +
                                "loop2\": Too many levels of symbolic links; "
                                "it is left out of the ranking",
                            q + "null\" leads to a character device, not a regular file; "
                                "it is left out of the ranking",
                            q + "sock\" is a socket, not a regular file; "
                                "it is left out of the ranking",
                        }));
  EXPECT_EQ(w.counts.images, w.paths.size());
  EXPECT_EQ(w.counts.folders, 5u);  // photos, a, deep, deep/er, deep/er/est
  EXPECT_EQ(w.counts.notImages, 4u);
  EXPECT_EQ(w.counts.hidden, 3u);
  EXPECT_EQ(w.counts.folderLinks, 1u);
  EXPECT_EQ(w.counts.warnings, 6u);

  // The root as written: a trailing slash is not doubled, a link to a
  // folder given as the root is followed, and its name may start with '.'.
  ASSERT_EQ(symlink(root.c_str(), dir.file(".photos-link").c_str()), 0);
  for (const std::string& spelling : {root + "/", dir.file(".photos-link")}) {
    const Walked again = walk(spelling);
    ASSERT_TRUE(again.ok) << again.error;
    ASSERT_EQ(again.paths.size(), w.paths.size());
    const std::string prefix = spelling.back() == '/' ? spelling : spelling + "/";
    for (std::size_t i = 0; i < w.paths.size(); ++i)
      EXPECT_EQ(again.paths[i], prefix + w.paths[i].substr(r.size()));
  }
}

// Names of every byte but '/' and NUL, in folders of every depth, come in
// the order a byte sort of the whole paths gives.
TEST(FolderWalk, PathsInByteOrderOfTheWholePaths) {
  TempDir dir;
  std::mt19937 random(18);
  std::vector<std::string> expected;
  const std::string png = pngBytes();
  for (int i = 0; i < 300; ++i) {
    std::string path = dir.path();
    const int depth = static_cast<int>(random() % 3);
    for (int d = 0; d <= depth; ++d) {
      std::string name;
      const int length = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < length; ++k) {
        // Mostly the bytes around '/', where a sort of names and a sort
        // of paths part.
        const char pick[] = {'-', '.', '0', 'a', 'A', '~', '\x7f', '\x80', '\xff', ' '};
        char c = random() % 4 == 0 ? static_cast<char>(1 + random() % 255)
                                   : pick[random() % sizeof pick];
        if (c == '/') c = '_';
        if (k == 0 && c == '.') c = ',';  // not hidden
        name += c;
      }
      path += "/" + name;
    }
    // A name already made a folder, or a file, stays what it is.
    struct stat info;
    bool taken = stat(path.c_str(), &info) == 0;
    for (std::size_t slash = path.find('/', dir.path().size() + 1);
         !taken && slash != std::string::npos; slash = path.find('/', slash + 1))
      taken = stat(path.substr(0, slash).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    if (taken) continue;
    writeFile(path, png);
    expected.push_back(path);
  }
  std::sort(expected.begin(), expected.end());
  const Walked w = walk(dir.path());
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_TRUE(w.warnings.empty());
  EXPECT_EQ(w.paths, expected);
}

// A file the caller knows as an image is one, unopened: text known is
// listed, text not known is passed over; the caller is asked about every
// regular file once, and about nothing else.
TEST(FolderWalk, FilesKnownAsImagesAreNotOpened) {
  TempDir dir;
  const std::string root = dir.file("photos");
  writeFile(root + "/a.jpg", "known, so never read\n");
  writeFile(root + "/b.png", pngBytes());
  writeFile(root + "/c.jpg", "text\n");
  writeFile(root + "/d/e.png", "known as well\n");
  writeFile(root + "/.f.png", "hidden\n");
  ASSERT_EQ(mkfifo((root + "/g").c_str(), 0644), 0);
  std::mutex asking;
  std::vector<std::string> asked;
  const Hueloom::KnownImages known = [&](const std::string* paths, std::size_t count,
                                         bool* images) {
    std::lock_guard<std::mutex> lock(asking);
    for (std::size_t i = 0; i < count; ++i) {
      asked.push_back(paths[i]);
      images[i] = paths[i] == root + "/a.jpg" || paths[i] == root + "/d/e.png";
    }
  };
  const Walked w = walk(root, nullptr, known);
  ASSERT_TRUE(w.ok) << w.error;
  const std::string r = root + "/";
  EXPECT_EQ(asked,
            (std::vector<std::string>{r + "a.jpg", r + "b.png", r + "c.jpg", r + "d/e.png"}));
  EXPECT_EQ(w.paths, (std::vector<std::string>{r + "a.jpg", r + "b.png", r + "d/e.png"}));
  EXPECT_EQ(w.counts.images, 3u);
  EXPECT_EQ(w.counts.notImages, 1u);
  EXPECT_EQ(w.warnings.size(), 1u);  // the FIFO's, as without known
}

// The walk knows every format the decoders read by its bytes, whatever a
// file is called: each one named as another format, or named nothing.
TEST(FolderWalk, EveryFormatIsFoundByItsBytes) {
  TempDir dir;
  const std::string root = dir.file("library");
  const cv::Mat picture = testing_support::testPicture(16);
  testing_support::HeifOptions avif;
  avif.av1 = true;
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"drawing.png", testing_support::testPictureSvg(16, 16)},
      {"drawing-zipped", testing_support::gzipped(testing_support::testPictureSvg(16, 16))},
      {"animation.jpg", testing_support::gifBytes(picture)},
      {"phone photo.txt", testing_support::heifBytes(picture)},
      {"web picture", testing_support::heifBytes(picture, avif)},
      {"web picture.gif", testing_support::jxlBytes(picture)},
      {"IMG_0001.tif", testing_support::dngBytes(testing_support::testPicture(64))},
  };
  for (const auto& f : files) writeFile(root + "/" + f.name, f.bytes);
  writeFile(root + "/notes.svg", "a drawing, some day\n");
  const Walked w = walk(root);
  ASSERT_TRUE(w.ok) << w.error;
  std::vector<std::string> expected;
  for (const auto& f : files) expected.push_back(root + "/" + f.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(w.paths, expected);
  EXPECT_EQ(w.counts.notImages, 1u);
}

TEST(FolderWalk, RootsThatAreNoFolderAndAWalkStopped) {
  TempDir dir;
  writeFile(dir.file("list.txt"), "a.png\n");
  writeFile(dir.file("f/a.png"), pngBytes());
  writeFile(dir.file("f/b.png"), pngBytes());
  const struct {
    std::string root;
    std::string error;
  } cases[] = {
      {dir.file("none"), "No such file or directory"},
      {dir.file("list.txt"), "Not a directory"},
      {"", "No such file or directory"},
      {dir.file("f") + std::string(1, '\0') + "x", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.root));
    std::vector<std::string> paths{"kept"};
    RecordingReporter reporter;
    std::string error;
    EXPECT_FALSE(walkFolder(c.root, reporter, nullptr, nullptr, &paths, nullptr, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(paths, std::vector<std::string>{"kept"});
  }
  // Asked to stop, the walk ends with what it has: here, nothing.
  const Walked stopped = walk(dir.file("f"), [] { return true; });
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.paths.empty());
  // Paths join those already there.
  std::vector<std::string> paths{"first"};
  RecordingReporter reporter;
  std::string error;
  ASSERT_TRUE(walkFolder(dir.file("f"), reporter, nullptr, nullptr, &paths, nullptr, &error));
  EXPECT_EQ(paths, (std::vector<std::string>{"first", dir.file("f/a.png"), dir.file("f/b.png")}));
}

}  // namespace
