/*
 * Copies standard input, a buffer at a time, into an unnamed file in memory, and names that file
 * by a path under /proc/self/fd. Whoever opens the path gets an offset of its own at the start, so
 * the copy need not be rewound. The path holds only while the object lives.
 */
#include "rank/collection/standard_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/check.h"
#include "decode/limits.h"

namespace Hueloom {

StandardInputImage::~StandardInputImage() {
  if (fd_ >= 0) close(fd_);
}

bool StandardInputImage::read(std::string* error) {
  // A read that failed after the file was made counts as read too.
  HUELOOM_CHECK(fd_ < 0);
  // Closed, descriptor 0 would go to the next file opened.
  if (fcntl(STDIN_FILENO, F_GETFD) < 0) {
    *error = std::strerror(errno);
    return false;
  }
  fd_ = memfd_create("hueloom-rank standard input", MFD_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot hold it in memory: ") + std::strerror(errno);
    return false;
  }
  const std::size_t bound = defaultMemoryBudget();
  std::size_t held = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    held += static_cast<std::size_t>(got);
    // Asked before the write, so the file never passes the bound; exactly bound bytes are
    // accepted.
    if (held > bound) {
      *error =
          "it holds more than " + std::to_string(bound >> 20) + " MiB, what the decoders may use";
      return false;
    }
    // write may take fewer bytes than it was given; the rest goes in the next round.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(fd_, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        *error = std::string("cannot hold it in memory: ") + std::strerror(errno);
        return false;
      }
      done += put;
    }
  }
}

std::string StandardInputImage::path() const {
  return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_);
}

}  // namespace Hueloom
