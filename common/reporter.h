// What the programs have to tell a person while they work: errors,
// warnings and notes, each a whole message, and the progress of a long step.
//
// Library code never writes to the process's standard error. It is handed a
// Reporter and says what happened; only the programs' entry points choose
// where that goes (ConsoleReporter), and tests keep it (RecordingReporter)
// and read it. Standard output carries only results, so no Reporter ever
// writes to it.
//
// The reporter gives each message its lead, so that callers say only what
// happened: "warning: " and "note: " before warnings and notes, and before
// errors the program's own lead ("hueloom-rank: "; hueloom's fixed output
// has "error: ").
#ifndef HUELOOM_COMMON_REPORTER_H_
#define HUELOOM_COMMON_REPORTER_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Hueloom {

// hueloom's lead for errors, and the one of every reporter not told another.
constexpr const char kBatchErrorLead[] = "error: ";
// hueloom-rank's.
constexpr const char kRankErrorLead[] = "hueloom-rank: ";

class Reporter {
 public:
  enum class Kind { kError, kWarning, kNote };

  explicit Reporter(std::string errorLead = kBatchErrorLead) : errorLead_(std::move(errorLead)) {}
  virtual ~Reporter() = default;

  // One message, without its lead and its final line feed: "cannot decode
  // image ...". It may span lines (a decoder's last words follow its
  // warning, indented).
  virtual void report(Kind kind, const std::string& text) = 0;
  void error(const std::string& text) { report(Kind::kError, text); }
  void warning(const std::string& text) { report(Kind::kWarning, text); }
  void note(const std::string& text) { report(Kind::kNote, text); }

  // The progress of one step, "LABEL: done of total": begun, updated any
  // number of times, ended. One step at a time. Reporters that show no
  // progress ignore all three.
  virtual void beginProgress(const std::string& label, std::size_t total);
  virtual void updateProgress(std::size_t done);
  // updateProgress, with the share of the step's work done, from 0 to 1,
  // for a step whose items differ in cost (images by their pixels): the
  // largest first, a count alone would stand still while most of the work
  // is done. Reporters that show no share take the count alone.
  virtual void updateProgressShare(std::size_t done, double share);
  virtual void endProgress();

  // The message as a person reads it: the lead of its kind, then text.
  std::string line(Kind kind, const std::string& text) const;

 private:
  std::string errorLead_;
};

// A step's progress for the length of a scope: begun when made, ended when
// it goes; nothing at all for an empty label.
class ProgressScope {
 public:
  ProgressScope(Reporter& reporter, const std::string& label, std::size_t total);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  void update(std::size_t done);
  void update(std::size_t done, double share);

 private:
  Reporter& reporter_;
  bool shown_;
};

// Standard error, as the programs show it. Before each message standard
// output is flushed, since results and messages may share a terminal.
// While standard error is a terminal (and TERM is not "dumb"), progress is
// one line, "LABEL: done of total", or "LABEL: P% (done of total)" when its
// share of the work is known, redrawn a few times a second at most, cleared before each
// message and drawn again after it, so that no message is ever written
// over it. Elsewhere progress is not shown at all.
class ConsoleReporter final : public Reporter {
 public:
  explicit ConsoleReporter(std::string errorLead = kBatchErrorLead);
  ~ConsoleReporter() override;

  void report(Kind kind, const std::string& text) override;
  void beginProgress(const std::string& label, std::size_t total) override;
  void updateProgress(std::size_t done) override;
  void updateProgressShare(std::size_t done, double share) override;
  void endProgress() override;

 private:
  void draw();
  void clear();

  bool terminal_;  // progress can be drawn: a terminal, not a dumb one
  std::string label_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  double share_ = -1;    // of the work done, or < 0 when not known
  bool active_ = false;  // a step's progress is begun and not ended
  bool shown_ = false;   // its line is on the terminal
  std::chrono::steady_clock::time_point lastShown_;
};

// hueloom's ConsoleReporter: what its entry point hands on, and what stands
// for it where its fixed interfaces take no reporter. (hueloom-rank's entry
// point makes its own, with its own lead.)
Reporter& standardError();

// Keeps every message, in order; progress is dropped. For tests, and for
// callers that decide later what to show.
class RecordingReporter final : public Reporter {
 public:
  struct Message {
    Kind kind;
    std::string text;  // without its lead
  };

  explicit RecordingReporter(std::string errorLead = kRankErrorLead)
      : Reporter(std::move(errorLead)) {}

  void report(Kind kind, const std::string& text) override;

  const std::vector<Message>& messages() const { return messages_; }
  // Every message, with its lead, followed by a line feed: what
  // ConsoleReporter would have written, progress aside.
  std::string text() const;

 private:
  std::vector<Message> messages_;
};

}  // namespace Hueloom

#endif  // HUELOOM_COMMON_REPORTER_H_
