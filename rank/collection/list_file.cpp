#include "rank/collection/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/colour_bins.h"
#include "common/line_reader.h"
#include "decode/limits.h"
#include "rank/collection/file_format.h"

namespace Hueloom {

namespace {

// No line of a list or queries file is longer: sixteen times the longest
// path the system takes (PATH_MAX, 4096 bytes), and room for a palette of
// thousands of items. A file without line feeds (/dev/zero, an image given
// as the list) is refused after that many bytes.
constexpr std::size_t kLongestLine = 64 * 1024;

// What one line costs the run beyond its bytes: its string, and the kBins
// values that an image is described by (and a palette ranked with).
constexpr std::size_t kLineCost = sizeof(std::string) + kBins * sizeof(int);

}  // namespace

bool readLines(const std::string& path, std::vector<std::string>* lines, std::string* error,
               std::size_t memoryBound, char end) {
  // With standard input closed, /dev/stdin names nothing, and its ENOENT
  // would hide the cause.
  if (path == "-" && fcntl(STDIN_FILENO, F_GETFD) < 0) {
    *error = std::strerror(errno);
    return false;
  }
  const std::size_t bound = memoryBound > 0 ? memoryBound : defaultMemoryBudget() / 2;
  LineReader reader(path == "-" ? "/dev/stdin" : path, kLongestLine, end);
  std::vector<std::string> read;
  std::size_t cost = 0;
  std::string failure;
  for (std::string line; reader.next(&line, &failure);) {
    cost += line.size() + kLineCost;
    if (cost > bound) {
      *error = "line " + std::to_string(read.size() + 1) + ": the lines up to it need more than " +
               std::to_string(bound >> 20) + " MiB of memory, more than this run may hold";
      return false;
    }
    read.push_back(line);
  }
  if (reader.lineTooLong()) {
    *error = "line " + std::to_string(read.size() + 1) + " is longer than " +
             std::to_string(kLongestLine) + " bytes";
    return false;
  }
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  *lines = std::move(read);
  return true;
}

std::string notAListCause(const std::string& path, bool nullSeparated) {
  // A pipe's or a terminal's bytes are the list's; only a file is read
  // ahead, from its start, and left as it was.
  const int fd =
      path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::string();
  struct stat info;
  unsigned char head[kHeadBytes];
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = pread(fd, head, sizeof head, 0);
  if (fd != STDIN_FILENO) close(fd);
  if (got <= 0) return std::string();
  const std::size_t size = static_cast<std::size_t>(got);
  const FileFormat format = formatOf(head, size);
  if (format.kind == FileFormat::Kind::kImage)
    return std::string("is an image (") + format.name + "), not a list of images";
  if (format.kind == FileFormat::Kind::kOther)
    return std::string("is a file in another format (") + format.name + "), not a list of images";
  if (!nullSeparated && std::memchr(head, '\0', size) != nullptr)
    return "holds NUL bytes, which no path does (a list whose names end at NUL bytes, as find "
           "-print0 writes them, needs -0)";
  return std::string();
}

}  // namespace Hueloom
