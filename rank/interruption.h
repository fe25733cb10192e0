// The signals that ask a run to end (SIGINT from Ctrl-C, SIGTERM, SIGHUP
// when the terminal goes), taken as a request rather than a death, so
// that the run ends at its next step with its finished work kept: the
// store holds what was decoded, temporary files are gone, and the
// process then ends by the same signal, as whoever waits for it expects
// (a shell reports 130, 143 or 129; a script's loop stops).
//
// A second such signal ends the process at once, by the default action:
// whoever presses Ctrl-C twice does not want to wait. The store is sound
// either way; it is written in transactions.
//
// The handler only records the first signal; the run asks interruption()
// between steps and its workers between images.
#ifndef HUELOOM_RANK_INTERRUPTION_H_
#define HUELOOM_RANK_INTERRUPTION_H_

namespace Hueloom {

// While an object lives, SIGINT, SIGTERM and SIGHUP are recorded instead
// of ending the process (system calls are restarted after them, except
// those that wait for events: poll, select); one the process was started
// to ignore (nohup, a background job of a script) stays ignored. The
// dispositions the process had come back when it goes. One at a time.
class InterruptionScope {
 public:
  InterruptionScope();
  ~InterruptionScope();
  InterruptionScope(const InterruptionScope&) = delete;
  InterruptionScope& operator=(const InterruptionScope&) = delete;
};

// The first of the signals above received since the latest scope began,
// or 0.
int interruption();

// The exit status that stands for an end by signal: 128 + signal.
inline int interruptedStatus(int signal) { return 128 + signal; }

// Ends the process by signal, its default action, as if it had never been
// caught. Output buffers are not flushed; the caller flushes what it
// means to keep.
[[noreturn]] void endBySignal(int signal);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_INTERRUPTION_H_
