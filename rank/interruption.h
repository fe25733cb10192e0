// The signals that ask a run to end (SIGINT from Ctrl-C, SIGTERM, SIGHUP
// when the terminal goes), taken, while a scope lives, as a request rather
// than a death: hueloom-rank takes them so while it fills its store, the
// one step whose finished work a signal would otherwise waste. The step
// ends at its next image with that work kept, and the process then ends by
// the same signal, as whoever waits for it expects (a shell reports 130,
// 143 or 129; a script's loop or xargs stops).
//
// Ctrl-C pressed again (a SIGINT that the terminal sends, not a process)
// ends the process at once, by the default action: whoever presses it
// twice does not want to wait. Any other signal after the first is the
// same request delivered again, and changes nothing: timeout(1) and
// `kill 0` send one signal to the process and then to its whole group, a
// shell passes a hang-up on to its jobs after the terminal sent it, a
// service manager may follow SIGTERM with SIGHUP. Were those an end at
// once, the run would die without writing its last batch or saying what
// it kept, as often as the second copy came after the first was taken.
// The store is sound either way; it is written in transactions.
//
// The handler only records the first signal; the run asks interruption()
// and its decoding asks between images.
#ifndef HUELOOM_RANK_INTERRUPTION_H_
#define HUELOOM_RANK_INTERRUPTION_H_

namespace Hueloom {

// While an object lives, SIGINT, SIGTERM and SIGHUP are recorded instead
// of ending the process (the first of them; after it only the terminal's
// SIGINT acts, as above) (system calls are restarted after them, except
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
