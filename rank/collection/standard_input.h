// A query image that comes down a pipe: standard input held in memory.
//
// The decoders take regular files, and a file in memory (memfd) is one
// that no folder holds, so that nothing is left behind however the run
// ends, by a signal included. It holds no more than the decoders may use
// together (defaultMemoryBudget(), decode/limits.h), a bound far beyond
// any image they could decode.
#ifndef HUELOOM_RANK_COLLECTION_STANDARD_INPUT_H_
#define HUELOOM_RANK_COLLECTION_STANDARD_INPUT_H_

#include <string>

namespace Hueloom {

class StandardInputImage {
 public:
  StandardInputImage() = default;
  ~StandardInputImage();  // closes the file; what it named is gone
  StandardInputImage(const StandardInputImage&) = delete;
  StandardInputImage& operator=(const StandardInputImage&) = delete;

  // Reads standard input to its end. Returns false with *error set when it
  // cannot be read or held.
  // REQUIRES: not read before.
  bool read(std::string* error);

  // A path that names what was read, in this process (the decoders open
  // their files in it); "" before read().
  std::string path() const;

 private:
  int fd_ = -1;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COLLECTION_STANDARD_INPUT_H_
