/*
 * Gives each message its lead and either writes it to standard error or keeps it in memory. On a
 * terminal, messages and a progress line share the screen: report() clears the line, writes, then
 * draws it again from the stored label, count and share. ProgressScope pairs the begin and end of
 * a step, so leaving the scope early still ends it.
 */
#include "common/reporter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

namespace Hueloom {

std::string Reporter::line(Kind kind, const std::string& text) const {
  switch (kind) {
    case Kind::kError:
      return errorLead_ + text;
    case Kind::kWarning:
      return "warning: " + text;
    case Kind::kNote:
      break;
  }
  return "note: " + text;
}

void Reporter::beginProgress(const std::string&, std::size_t) {}
void Reporter::updateProgress(std::size_t) {}
// Drops the share, so a reporter that overrides only updateProgress still gets the count.
void Reporter::updateProgressShare(std::size_t done, double) { updateProgress(done); }
void Reporter::endProgress() {}

ProgressScope::ProgressScope(Reporter& reporter, const std::string& label, std::size_t total)
    : reporter_(reporter), shown_(!label.empty()) {
  if (shown_) reporter_.beginProgress(label, total);
}

ProgressScope::~ProgressScope() {
  if (shown_) reporter_.endProgress();
}

void ProgressScope::update(std::size_t done) {
  if (shown_) reporter_.updateProgress(done);
}

void ProgressScope::update(std::size_t done, double share) {
  if (shown_) reporter_.updateProgressShare(done, share);
}

namespace {

// Whether a line can be redrawn in place on standard error: a terminal,
// and not one that declares itself dumb (Emacs's shell buffers, editors'
// consoles), where "\r\033[K" would show as it is.
bool progressShows() {
  if (isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

}  // namespace

ConsoleReporter::ConsoleReporter(std::string errorLead)
    : Reporter(std::move(errorLead)), terminal_(progressShows()) {}

// Wipes a progress line left by a step that was not ended.
ConsoleReporter::~ConsoleReporter() { clear(); }

void ConsoleReporter::report(Kind kind, const std::string& text) {
  std::cout.flush();  // the results so far, when both go to one terminal
  clear();
  std::cerr << line(kind, text) << '\n';
  std::cerr.flush();
  // clear() leaves shown_ as it is, which is how this knows that a line was there to bring back.
  if (shown_) draw();
}

void ConsoleReporter::beginProgress(const std::string& label, std::size_t total) {
  // Must come before the fields change, since clear() reads active_ and shown_ to tell whether an
  // old line is on the terminal.
  clear();
  label_ = label;
  total_ = total;
  done_ = 0;
  share_ = -1;
  // A step of 0 items shows no progress.
  active_ = terminal_ && total > 0;
  shown_ = false;
}

// A negative share makes draw() print the count alone.
void ConsoleReporter::updateProgress(std::size_t done) { updateProgressShare(done, -1); }

void ConsoleReporter::updateProgressShare(std::size_t done, double share) {
  // Stored even when nothing is drawn, so that a redraw after a message shows the latest count.
  done_ = done;
  share_ = share;
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first update of a step is drawn at once; later ones within 200 ms of the last drawing are
  // skipped.
  if (shown_ && now - lastShown_ < std::chrono::milliseconds(200)) return;
  lastShown_ = now;
  shown_ = true;
  draw();
}

void ConsoleReporter::endProgress() {
  clear();
  active_ = false;
  shown_ = false;
}

void ConsoleReporter::draw() {
  // A share above 1 counts as 1, and with 9 of 10 items done even that shows 99%.
  if (share_ >= 0) {
    // Whole percents, never 100 before the last item is done.
    const int percent = static_cast<int>(std::min(share_, 1.0) * 100);
    std::fprintf(stderr, "\r\033[K%s: %d%% (%zu of %zu)", label_.c_str(),
                 done_ < total_ ? std::min(percent, 99) : percent, done_, total_);
  } else {
    std::fprintf(stderr, "\r\033[K%s: %zu of %zu", label_.c_str(), done_, total_);
  }
  std::fflush(stderr);
}

void ConsoleReporter::clear() {
  if (!active_ || !shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

Reporter& standardError() {
  // Made on the first call and shared by all callers; its destructor runs at normal exit.
  static ConsoleReporter console;
  return console;
}

void RecordingReporter::report(Kind kind, const std::string& text) {
  messages_.push_back({kind, text});
}

std::string RecordingReporter::text() const {
  std::string all;
  for (const Message& m : messages_) all += line(m.kind, m.text) + '\n';
  return all;
}

}  // namespace Hueloom
