// The program's side of the decoding workers: which worker gets which
// image, what a reply, a death or a deadline comes to, and which images are
// tried again. descriptor_pool.h states what callers get; this unit is how.
//
// The life of one call (run):
//   1. Every path is stated (statRegular, files.h). One that names
//      no regular file is finished at once with the cause and never
//      reaches a worker; the others wait, the largest first: by the pixels
//      their PNG or JPEG header declares, by their size otherwise, in list
//      order among equals.
//   2. W workers are forked (W = the options' number or availableCpus(), at
//      most one per waiting image, at most what the run's grant says an
//      earlier call could have), each with a share of the budget: the
//      options' share, or budget / W (decodeBudget, limits.h).
//   3. Each idle worker is handed the next waiting image, with a deadline
//      of timeoutSeconds from then: the scheduler opens the file
//      (openRegular) and sends its descriptor with the request, and a file
//      it cannot open is finished with the cause. A worker that is gone (it
//      died, timed out or asked to be replaced) is forked anew first. The
//      scheduler then waits for the first reply, death or deadline among
//      the busy workers and settles it; a worker with nothing left to take
//      is stopped.
//   When the system refuses a worker (its fork, socket or output file
//   fails, it cannot set itself up, or the program has no descriptor left
//   to open an image while workers hold its descriptors), the call goes on
//   with the workers alive; with none, the images still waiting are decoded
//   in this process (decodeHere, worker.h). The first refusal of the
//   run is said to the reporter, and the grant (descriptor_pool.h) keeps
//   what was had for the run's later calls.
//   4. An image whose try under a share ran out of memory or crashed (a
//      decoder that met the limit may not check what its allocation
//      returned) is put aside, and tried again once all other images are
//      done and every worker has ended: alone, in a worker given the whole
//      budget.
// Every image is finished exactly once, and handed to the caller's Done in
// list order as soon as it and all before it are finished (and to Finished,
// when given, at once). Once the options' stopped returns true (asked after
// every image and at least every kStopLatencyMs), nothing more is handed
// out or finished, and run returns. When run returns, or the Scheduler is
// destroyed, every worker has ended and been waited for.
//
// The notes of a failed image, written here:
//   "the decoder crashed (signal S)" / "(exit status N)" / no parenthesis
//   "the decoder took longer than T s"
//   "the decoder needed more than M MiB"  (M: the limit of its last try)
//   "cannot start a decoder process: REASON"  (an image to be tried alone)
// and the worker's own (a decoder's note), or an error from openRegular.
#ifndef HUELOOM_DECODE_SCHEDULER_H_
#define HUELOOM_DECODE_SCHEDULER_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "decode/descriptor_pool.h"
#include "decode/protocol.h"

namespace Hueloom {

class Reporter;

class Scheduler {
 public:
  // One image's end, as the caller gets it.
  struct Outcome {
    bool ok = false;
    std::string note;       // as ImageDescriptor::note
    std::string payload;    // when ok (protocol.h)
    std::string lastWords;  // of a worker that crashed on it
  };

  // Called once per image, in list order, on the calling thread; it may
  // move from the outcome.
  using Done = std::function<void(std::size_t index, Outcome& outcome)>;
  // Called as each image is finished, with the number finished so far and
  // their share of the call's work (by decodeWeight: the pixels a header
  // declares, else the bytes; at least 1 an image), from 0 to 1.
  using Progress = std::function<void(std::size_t finished, double share)>;
  // Called as each image is finished, in the order they finish, before
  // Done hears of it.
  using Finished = std::function<void(std::size_t index, const Outcome& outcome)>;

  // The images are paths[0, count); Done and Progress count from 0.
  // REQUIRES: the paths, options and reporter outlive the Scheduler.
  Scheduler(const std::string* paths, std::size_t count, wire::JobKind kind, uint32_t maxSide,
            const DecodeOptions& options, Reporter& reporter, Done done, Progress progress,
            Finished finished = nullptr);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Decodes every path. Call it once.
  // REQUIRES: the calling process has no other thread (checked).
  void run();

 private:
  using Clock = std::chrono::steady_clock;

  // What one try of an image in a worker came to.
  struct Attempt {
    enum Kind { kReplied, kDied, kTimedOut } kind = kReplied;
    wire::Reply reply;      // kReplied
    int status = -1;        // kDied: as waitpid gives it, or -1 when unknown
    std::string lastWords;  // kDied
  };

  struct Worker {
    pid_t pid = -1;
    int socket = -1;
    int output = -1;        // the worker's standard output and error
    std::size_t limit = 0;  // bytes it may grow by
    long job = -1;          // the image it holds, or -1
    bool alone = false;     // it runs a retry, with no other worker
    Clock::time_point deadline;
  };

  // The steps of run, in the order of the life above.
  // 1: states every path, finishes those that name no regular file, and
  // queues the others, largest first; false when none is left to decode.
  bool stateFiles();
  // 2: forks the call's workers, each with its share of the budget.
  void startWorkers();
  // 3: hands the next waiting images to the idle workers, starting
  // workers in place of those gone, as many as the system grants.
  void handOut();
  // 3: stops the workers with nothing left to take; whether any worker
  // still holds an image.
  bool stopIdle();
  // 3: waits for the first reply, death or deadline among the busy
  // workers, and settles it.
  void wait();
  // 3: decodes every waiting image in this process, when not one worker
  // can be had.
  void decodeRestHere();
  // 4: tries the next image put aside, alone in a worker with the whole
  // budget, once every other worker has ended.
  void retryAlone();

  // Forks a worker into w that may grow by limit bytes. False when the
  // system refuses it: the refusal is said (refused) and *error is why,
  // as strerror's text.
  bool start(Worker* w, std::size_t limit, std::string* error);
  // start's false for the errno cause.
  bool startRefused(int cause, std::string* error);
  void stop(Worker* w);
  Attempt reap(Worker* w, Attempt::Kind kind);
  bool hand(Worker* w, std::size_t job, int fd);
  // Opens the image and hands it to the idle worker w. A file that cannot
  // be opened is finished with the cause and w stays idle, unless this
  // process has no descriptor left: then w is stopped, as if the system
  // had refused it, and the image waits again.
  void give(Worker* w, std::size_t job, bool alone, std::size_t limit);
  std::size_t alive() const;
  // The system refused a worker, for want of descriptors (descriptors) or
  // of a process: the call goes on with those alive, and with none in this
  // process; said once for the run.
  void refused(const std::string& cause, bool descriptors);
  Outcome decodeInProcess(std::size_t job);
  void settle(std::size_t job, const Attempt& attempt, bool alone, std::size_t limit);
  void finish(std::size_t job, Outcome outcome);
  bool stopAsked() const { return options_.stopped && options_.stopped(); }

  // The call.
  const std::string* paths_;
  const std::size_t count_;
  const wire::JobKind kind_;
  const uint32_t maxSide_;
  const DecodeOptions& options_;
  Reporter& reporter_;
  SystemGrant ownGrant_;  // when the options bring none
  SystemGrant& grant_;
  const Done done_;
  const Finished finishedHook_;
  const Progress progress_;
  DecodeFunction decode_ = nullptr;
  Clock::duration timeout_{};

  // Memory, set when run starts.
  std::size_t budget_ = 0;
  std::size_t share_ = 0;

  // The images: each is pending, held by a worker, to be retried or
  // finished.
  std::vector<Outcome> outcomes_;  // finished, not yet handed to done_
  std::vector<uint64_t> weights_;  // of each image, for the progress
  uint64_t workTotal_ = 0;         // their sum
  uint64_t workDone_ = 0;          // that of the images finished
  std::vector<char> finished_;
  std::vector<char> memoryAtFirstTry_;  // its first try ran out of memory
  std::size_t finishedCount_ = 0;
  std::size_t nextInOrder_ = 0;      // the next image done_ gets
  std::deque<std::size_t> pending_;  // largest first
  std::deque<std::size_t> retries_;  // to try again alone

  // The workers.
  std::vector<Worker> workers_;
  std::size_t asked_ = 0;    // workers the call asked for
  std::size_t allowed_ = 0;  // workers it may have: fewer once one is refused
};

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_SCHEDULER_H_
