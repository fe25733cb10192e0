// Helpers shared by the fuzz targets.
#ifndef HUELOOM_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define HUELOOM_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_support {

// A file whose content is replaced by every input, for the program's
// functions that read a named file. It lives in memory (a memfd, named by
// its /proc/self/fd path), so a fuzzer that dies leaves nothing on disk and
// no input costs a disk write; where that is not available it is an
// ordinary temporary file, removed when the process ends normally.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file hold exactly these bytes.
  void write(const uint8_t* data, size_t size);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool removeOnExit_ = false;
};

// The pieces of text as std::getline reads them at '\n': a '\n' ends a
// line, text after the last '\n' is one more line, so a final '\n' adds no
// empty line and an empty text has none.
std::vector<std::string> lines(const std::string& text);

// Points file descriptor 1 at /dev/null: the program writes and flushes a
// line for nearly every step, which would otherwise dominate the run time
// and bury libFuzzer's own report. Standard error stays as it is.
void silenceStdout();

}  // namespace fuzz_support

#endif  // HUELOOM_TESTS_FUZZ_FUZZ_SUPPORT_H_
