#include "rank/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/check.h"

namespace Hueloom {

namespace {

// Whether a and b name the same directory (or file): one device and inode.
bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

}  // namespace

bool outputInDirectory(int fd, const std::string& directory) {
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return false;
  // The name the file was opened under, as the kernel keeps it.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string name(4096, '\0');
  const ssize_t n = readlink(link, name.data(), name.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= name.size()) return false;
  name.resize(static_cast<std::size_t>(n));
  const std::size_t slash = name.rfind('/');
  if (name[0] != '/' || slash == std::string::npos) return false;
  // The same file under that name: not removed or replaced since.
  struct stat named;
  if (stat(name.c_str(), &named) != 0 || named.st_dev != file.st_dev || named.st_ino != file.st_ino)
    return false;
  return sameDirectory(slash == 0 ? "/" : name.substr(0, slash), directory);
}

// An ostream's buffer over a descriptor: write(2) in 64 KiB pieces, the
// first failure's errno kept for the message (the stream only says that it
// failed).
class OutputFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) { setp(bytes_, bytes_ + sizeof bytes_); }

  // errno of the first write that failed, or 0.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    for (char* at = pbase(); at < pptr();) {
      const ssize_t put = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (error_ == 0) error_ = put < 0 ? errno : EIO;
        return false;
      }
      at += put;
    }
    setp(bytes_, bytes_ + sizeof bytes_);
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char bytes_[1 << 16];
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool OutputFile::open(const std::string& path, std::string* error) {
  HUELOOM_CHECK(fd_ < 0);
  target_ = path;
  struct stat named;
  const bool exists = stat(path.c_str(), &named) == 0;
  if (exists && S_ISDIR(named.st_mode)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  // /dev/stdout and /dev/fd/N name descriptors already open, often on a
  // regular file the shell made: replacing that file would cut it off from
  // the shell, so they are written, at their end, as the rest of /dev is.
  if (exists && (!S_ISREG(named.st_mode) || path.rfind("/dev/", 0) == 0)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      *error = std::strerror(errno);
      return false;
    }
  } else {
    // A link is followed to the file it names, which is the one replaced.
    struct stat link;
    if (exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char resolved[PATH_MAX];
      if (realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    }
    const std::size_t slash = target_.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    namePattern_ = directory + "." + name + ".XXXXXX";
    // A file without a name first, so that a run a signal ends leaves
    // nothing; commit() names it. A file system that has no such files
    // gets a temporary named at once.
    fd_ =
        ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      std::string pattern = namePattern_;
      fd_ = mkostemp(pattern.data(), O_CLOEXEC);
      if (fd_ >= 0) temporary_ = pattern;
    }
    if (fd_ < 0) {
      *error = std::strerror(errno);
      return false;
    }
    unnamed_ = temporary_.empty();
    // The file is made 0600; the results get the mode the target has, or
    // the one > would give a new file.
    mode_t mode;
    if (exists) {
      mode = named.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) {
      *error = std::strerror(errno);
      return false;
    }
  }
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return true;
}

std::ostream& OutputFile::stream() {
  HUELOOM_CHECK(stream_ != nullptr);
  return *stream_;
}

bool OutputFile::inDirectory(const std::string& directory) const {
  HUELOOM_CHECK(fd_ >= 0);
  if (namePattern_.empty()) return outputInDirectory(fd_, directory);
  const std::size_t slash = target_.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target_.substr(0, slash);
  return sameDirectory(parent, directory);
}

bool OutputFile::nameTemporary() {
  // A name of namePattern_'s form that is free: XXXXXX made of the
  // process, the clock and a count, as mkstemp's are of randomness.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                            (static_cast<unsigned long long>(getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = namePattern_;
    unsigned long long bits = seed += 0x9E3779B97F4A7C15ULL;
    for (std::size_t k = name.size() - 6; k < name.size(); ++k, bits /= 62)
      name[k] = kLetters[bits % 62];
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::commit(std::string* error) {
  HUELOOM_CHECK(stream_ != nullptr && fd_ >= 0);
  stream_->flush();
  int cause = buffer_->error();
  if (cause == 0 && !*stream_) cause = EIO;
  // The data reaches the disk before the name does, so that after a crash
  // the target is the old file or the whole new one.
  const bool replacing = unnamed_ || !temporary_.empty();
  if (cause == 0 && replacing && fsync(fd_) != 0) cause = errno;
  if (cause == 0 && unnamed_ && !nameTemporary()) cause = errno;
  if (close(fd_) != 0 && cause == 0) cause = errno;
  fd_ = -1;
  if (cause == 0 && !temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
      cause = errno;
    else
      temporary_.clear();
  }
  if (cause != 0) {
    *error = std::strerror(cause);
    return false;
  }
  return true;
}

}  // namespace Hueloom
