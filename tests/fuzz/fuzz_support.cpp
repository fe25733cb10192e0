#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "decode/limits.h"

#ifdef HUELOOM_ASAN
// LeakSanitizer's suppressions, which it asks every program for: what the
// libraries below the decoders keep for good and never free, which no code
// of ours can give back: x265's encoder (the HEIC fixtures), libxml2's
// entity values (an SVG with an internal DTD) and dav1d's (an AVIF).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:x265_malloc\nleak:xmlParseEntityValue\nleak:libdav1d.so\n";
}
#endif

namespace fuzz_support {

namespace {

// perror reads errno, so call this straight after the failing call.
[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

ScratchFile::ScratchFile() {
  fd_ = memfd_create("hueloom-fuzz-input", MFD_CLOEXEC);
  if (fd_ >= 0) {
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    // Without /proc the name would not lead back to the memfd.
    if (access(path_.c_str(), R_OK) == 0) return;
    close(fd_);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "hueloom-fuzz-XXXXXX").string();
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) fail("fuzz scratch file");
  path_ = pattern;
  removeOnExit_ = true;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
  if (removeOnExit_) unlink(path_.c_str());
}

void ScratchFile::write(const uint8_t* data, size_t size) {
  if (ftruncate(fd_, 0) != 0) fail("fuzz scratch file: ftruncate");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("fuzz scratch file: pwrite");
    done += static_cast<size_t>(n);
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // "a\n\nb" gives "a", "" and "b".
    if (end == std::string::npos) end = text.size();
    result.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return result;
}

void silenceStdout() {
  // Flushed before the switch, so text already buffered still reaches the old stdout.
  std::cout.flush();
  std::fflush(stdout);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) fail("/dev/null");
  close(devNull);
}

}  // namespace fuzz_support
