/*
 * Reads a file in chunks into one buffer and hands out its pieces, split at the end byte. next()
 * searches the bytes held and calls fill() for more when no end byte is among them. A failed open
 * or read stays in errno_, and a line past the bound in lineTooLong_, so later calls fail too.
 */
#include "common/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/check.h"

namespace Hueloom {

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

LineReader::LineReader(const std::string& path, std::size_t longestLine, char end)
    : LineReader(path) {
  HUELOOM_CHECK(longestLine > 0);
  longestLine_ = longestLine;
  end_ = end;
}

LineReader::LineReader(const std::string& path) {
  // The system would see only the text before a NUL byte, another file.
  if (path.find('\0') != std::string::npos) {
    errno_ = ENOENT;
    return;
  }
  do {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) errno_ = errno;
}

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

bool LineReader::fill() {
  if (atEnd_ || errno_ != 0 || lineTooLong_) return false;
  // Moves the unread bytes to the front, so offsets into buffer_ taken before this call no longer
  // hold.
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t held = buffer_.size();
  buffer_.resize(held + kChunk);
  ssize_t n;
  do {
    n = read(fd_, &buffer_[held], kChunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) errno_ = errno;
  if (n <= 0) atEnd_ = true;
  buffer_.resize(held + (n > 0 ? static_cast<std::size_t>(n) : 0));
  return n > 0;
}

bool LineReader::missing() const { return errno_ == ENOENT || errno_ == ENOTDIR; }

bool LineReader::stop(std::string* error) const {
  if (errno_ != 0) *error = std::strerror(errno_);
  return false;
}

bool LineReader::next(std::string* line, std::string* error) {
  HUELOOM_CHECK(error != nullptr);
  if (fd_ < 0 || lineTooLong_) return stop(error);
  if (!started_ && end_ == '\n') {
    started_ = true;
    // One read may give fewer than 3 bytes, as from a pipe, so it reads on until the mark can be
    // compared.
    while (buffer_.size() < 3 && fill()) {
    }
    if (buffer_.compare(0, 3, kByteOrderMark) == 0) pos_ = 3;
  }
  // Bytes from pos_ up to pos_ + scanned hold no end byte.
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t feed = buffer_.find(end_, pos_ + scanned);
    if (feed != std::string::npos) {
      if (longestLine_ != 0 && feed - pos_ > longestLine_) {
        lineTooLong_ = true;
        return false;
      }
      line->assign(buffer_, pos_, feed - pos_);
      pos_ = feed + 1;
      return true;
    }
    // Counted from pos_, so it stays right when fill() shifts the buffer, and a long line is not
    // searched again from its start after each read.
    scanned = buffer_.size() - pos_;
    // Refuses the line before its end is seen. With a bound of 10, 10 bytes may still be followed
    // by the end byte, but 11 cannot fit.
    if (longestLine_ != 0 && scanned > longestLine_) {
      lineTooLong_ = true;
      return false;
    }
    if (!fill()) break;
  }
  // Bytes left at a clean end of file are the last line, without an end byte; after a read error
  // they are held back.
  if (errno_ != 0 || pos_ == buffer_.size()) return stop(error);
  line->assign(buffer_, pos_, std::string::npos);
  pos_ = buffer_.size();
  return true;
}

}  // namespace Hueloom
