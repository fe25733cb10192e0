/*
 * Warnings and the progress line share standard error through one pointer, which an enabled
 * ProgressLine sets to itself and its destructor resets. printWarning uses it to erase the line,
 * write, and draw it again. A disabled line records its count and writes nothing.
 */
#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace Hueloom {

namespace {

ProgressLine* current = nullptr;  // the progress line on the terminal, if any

}  // namespace

void printWarning(const std::string& line) {
  std::cout.flush();  // the results so far, when both go to one terminal
  if (current != nullptr) current->clear();
  std::cerr << line << '\n';
  std::cerr.flush();
  // clear() leaves shown_ set, so this redraws a line shown before, with the newest done_ even if
  // update() had skipped drawing it.
  if (current != nullptr && current->shown_) current->draw();
}

ProgressLine::ProgressLine(std::string label, std::size_t total)
    : label_(std::move(label)),
      total_(total),
      enabled_(total > 0 && isatty(STDERR_FILENO) == 1) {
  if (enabled_) current = this;
}

ProgressLine::~ProgressLine() {
  clear();
  if (current == this) current = nullptr;
}

void ProgressLine::update(std::size_t done) {
  done_ = done;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - lastShown_ < std::chrono::milliseconds(200)) return;
  lastShown_ = now;
  shown_ = true;
  draw();
}

void ProgressLine::draw() {
  std::fprintf(stderr, "\r\033[K%s: %zu of %zu", label_.c_str(), done_, total_);
  std::fflush(stderr);
}

void ProgressLine::clear() {
  if (!enabled_ || !shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

}  // namespace Hueloom
