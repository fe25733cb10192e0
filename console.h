// Standard error as people read it: warnings, and, while standard error is
// a terminal, one progress line that warnings never overwrite.
//
// Standard output carries only the programs' results, so nothing here ever
// writes to it.
#ifndef HUELOOM_CONSOLE_H_
#define HUELOOM_CONSOLE_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace Hueloom {

// Writes line and a line feed to standard error and flushes it. A progress
// line on the terminal is cleared first and drawn again after.
void printWarning(const std::string& line);

// "LABEL: done of total" on standard error while it is a terminal, redrawn a
// few times a second at most; cleared when the object goes. At most one
// exists at a time.
class ProgressLine {
 public:
  ProgressLine(std::string label, std::size_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::size_t done);

 private:
  friend void printWarning(const std::string& line);
  void draw();
  void clear();

  std::string label_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace Hueloom

#endif  // HUELOOM_CONSOLE_H_
