#include "decode/scheduler.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include "common/check.h"
#include "common/colour_bins.h"
#include "common/reporter.h"
#include "common/slices.h"
#include "decode/describe.h"
#include "decode/files.h"
#include "decode/limits.h"
#include "decode/messages.h"
#include "decode/worker.h"

namespace Hueloom {

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The descriptors a worker holds in the program (its socket and its output
// file), and those the program keeps free while workers run.
constexpr std::size_t kDescriptorsPerWorker = 2;
constexpr std::size_t kDescriptorsKept = 4;

std::string mib(std::size_t bytes) { return std::to_string(bytes / kMiB); }

// The decoder of each kind of descriptor (descriptor_kind.h), as a worker
// runs it.
bool storedPixels(int fd, std::vector<int>* descriptor, std::string* note, Background* background) {
  *background = Background();
  return describeFile(fd, descriptor, note);
}

bool seenPixels(int fd, std::vector<int>* descriptor, std::string* note, Background* background) {
  *background = Background();
  return describeSeenPixels(fd, descriptor, note);
}

DecodeFunction decodeOf(DescriptorKind kind) {
  switch (kind) {
    case DescriptorKind::kStoredPixels:
      return storedPixels;
    case DescriptorKind::kSeenPixels:
      return seenPixels;
    case DescriptorKind::kSeenForeground:
      return describeSeenForeground;
  }
  return storedPixels;
}

std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string deathCause(int status) {
  if (status >= 0 && WIFSIGNALED(status))
    return "the decoder crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  if (status >= 0 && WIFEXITED(status))
    return "the decoder crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return "the decoder crashed";
}

// The order in which images are handed out: by the pixels the header
// declares, by file size when it declares none.
uint64_t decodeWeight(const std::string& path, const struct stat& info) {
  uint64_t weight = static_cast<uint64_t>(info.st_size);
  const int fd = openRegular(path, nullptr);
  if (fd < 0) return weight;
  uint32_t width = 0, height = 0;
  bool jpeg = false;
  if (declaredSize(fd, &width, &height, &jpeg)) weight = static_cast<uint64_t>(width) * height;
  close(fd);
  return weight;
}

}  // namespace

Scheduler::Scheduler(const std::string* paths, std::size_t count, wire::JobKind kind,
                     uint32_t maxSide, const DecodeOptions& options, Reporter& reporter, Done done,
                     Progress progress, Finished finished)
    : paths_(paths),
      count_(count),
      kind_(kind),
      maxSide_(maxSide),
      options_(options),
      reporter_(reporter),
      grant_(options.grant != nullptr ? *options.grant : ownGrant_),
      done_(std::move(done)),
      finishedHook_(std::move(finished)),
      progress_(std::move(progress)),
      outcomes_(count),
      finished_(count, 0),
      memoryAtFirstTry_(count, 0) {
  decode_ = options.decode != nullptr ? options.decode : decodeOf(options.kind);
  // Between a millisecond and about four months: beyond, the deadline
  // would not fit the clock.
  timeout_ = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::clamp(options.timeoutSeconds, 1e-3, 1e7)));
}

Scheduler::~Scheduler() {
  for (Worker& w : workers_) stop(&w);
}

bool Scheduler::start(Worker* w, std::size_t limit, std::string* error) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return startRefused(errno, error);
  const int output = memfd_create("hueloom-decoder-output", MFD_CLOEXEC);
  if (output < 0) {
    const int cause = errno;
    close(sockets[0]);
    close(sockets[1]);
    return startRefused(cause, error);
  }
  // The child would write out whatever these buffers hold with its own
  // output; empty them first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t program = getpid();
  const pid_t pid = fork();
  if (pid == 0) becomeWorker(program, sockets[1], output, decode_, limit);
  const int cause = errno;
  close(sockets[1]);
  if (pid < 0) {
    close(sockets[0]);
    close(output);
    return startRefused(cause, error);
  }
  w->pid = pid;
  w->socket = sockets[0];
  w->output = output;
  w->limit = limit;
  w->job = -1;
  w->alone = false;
  return true;
}

bool Scheduler::startRefused(int cause, std::string* error) {
  *error = std::strerror(cause);
  refused(*error, cause == EMFILE || cause == ENFILE);
  return false;
}

void Scheduler::stop(Worker* w) {
  if (w->pid < 0) return;
  close(w->socket);  // the worker reads the end of its requests and ends
  if (w->job >= 0) kill(w->pid, SIGKILL);
  while (waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(w->output);
  *w = Worker();
}

Scheduler::Attempt Scheduler::reap(Worker* w, Attempt::Kind kind) {
  Attempt attempt;
  attempt.kind = kind;
  if (kind == Attempt::kTimedOut) kill(w->pid, SIGKILL);
  int status = 0;
  pid_t got;
  while ((got = waitpid(w->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  attempt.status = got == w->pid ? status : -1;
  if (kind == Attempt::kDied) attempt.lastWords = lastWordsOf(w->output);
  close(w->socket);
  close(w->output);
  *w = Worker();
  return attempt;
}

bool Scheduler::hand(Worker* w, std::size_t job, int fd) {
  wire::Request request;
  request.kind = kind_;
  request.maxSide = maxSide_;
  w->job = static_cast<long>(job);
  w->deadline = Clock::now() + timeout_;
  return wire::sendFrame(w->socket, wire::encodeRequest(request), fd);
}

void Scheduler::give(Worker* w, std::size_t job, bool alone, std::size_t limit) {
  std::string error;
  bool lackedDescriptor = false;
  const int fd = openRegular(paths_[job], &error, nullptr, &lackedDescriptor);
  if (fd < 0) {
    if (!alone && lackedDescriptor) {
      // The workers hold this process's descriptors; one fewer frees two.
      stop(w);
      refused(error, true);
      pending_.push_front(job);
      return;
    }
    Outcome outcome;
    outcome.note = error;
    finish(job, std::move(outcome));
    return;
  }
  const bool sent = hand(w, job, fd);
  close(fd);
  if (!sent) settle(job, reap(w, Attempt::kDied), alone, limit);
}

std::size_t Scheduler::alive() const {
  std::size_t n = 0;
  for (const Worker& w : workers_) n += w.pid >= 0;
  return n;
}

void Scheduler::refused(const std::string& cause, bool descriptors) {
  allowed_ = alive();
  // Descriptors come back when the call's workers end; processes and
  // threads may not, so later calls ask for no more.
  if (!descriptors) {
    grant_.helpers = std::min<unsigned>(grant_.helpers, static_cast<unsigned>(allowed_));
    if (grant_.cause.empty()) grant_.cause = cause;
  }
  if (allowed_ == 0 && !grant_.saidNone) {
    grant_.saidNone = grant_.saidFewer = true;
    reporter_.warning("the system refused every decoder process (" + cause +
                      "); decoding in this process, where a decoder that crashes ends "
                      "the run");
  } else if (allowed_ > 0 && !grant_.saidFewer) {
    grant_.saidFewer = true;
    reporter_.warning("the system refused a decoder process (" + cause + "); decoding on " +
                      std::to_string(allowed_) + " of the " + std::to_string(asked_) +
                      " processes asked");
  }
}

Scheduler::Outcome Scheduler::decodeInProcess(std::size_t job) {
  Outcome outcome;
  const int fd = openRegular(paths_[job], &outcome.note);
  if (fd < 0) return outcome;
  wire::Request request;
  request.kind = kind_;
  request.maxSide = maxSide_;
  const wire::Reply reply = decodeHere(request, fd, decode_);
  close(fd);
  outcome.ok = reply.ok;
  outcome.note = reply.note;
  outcome.payload = reply.payload;
  if (!reply.ok && reply.outOfMemory && reply.note.empty())
    outcome.note = "the decoder ran out of memory";
  return outcome;
}

void Scheduler::finish(std::size_t job, Outcome outcome) {
  if (finishedHook_) finishedHook_(job, outcome);
  outcomes_[job] = std::move(outcome);
  finished_[job] = 1;
  ++finishedCount_;
  workDone_ += weights_.empty() ? 1 : weights_[job];
  if (progress_)
    progress_(finishedCount_, workTotal_ > 0
                                  ? static_cast<double>(workDone_) / static_cast<double>(workTotal_)
                                  : 1.0);
  while (nextInOrder_ < count_ && finished_[nextInOrder_]) {
    done_(nextInOrder_, outcomes_[nextInOrder_]);
    outcomes_[nextInOrder_] = Outcome();
    ++nextInOrder_;
  }
}

void Scheduler::settle(std::size_t job, const Attempt& attempt, bool alone, std::size_t limit) {
  const bool replied = attempt.kind == Attempt::kReplied;
  const bool died = attempt.kind == Attempt::kDied;
  const bool memory = (replied && !attempt.reply.ok && attempt.reply.outOfMemory) ||
                      (died && mentionsMemory(attempt.lastWords));
  // A worker that could not set itself up never tried the image: the
  // system refused the worker, not the image.
  const std::string lead = kCannotStartWords;
  if (died && attempt.status >= 0 && WIFEXITED(attempt.status) &&
      WEXITSTATUS(attempt.status) == kCannotStart &&
      attempt.lastWords.compare(0, lead.size(), lead) == 0) {
    const std::string cause = attempt.lastWords.substr(lead.size());
    refused(cause, false);
    if (!alone) {
      pending_.push_front(job);
      return;
    }
    Outcome outcome;
    outcome.note = "cannot start a decoder process: " + cause;
    finish(job, std::move(outcome));
    return;
  }
  // A crash under a share may be a decoder that met the limit and did not
  // check what its allocation returned: it gets the whole budget too.
  if (!alone && share_ < budget_ && (memory || died)) {
    memoryAtFirstTry_[job] = memory;
    retries_.push_back(job);
    return;
  }
  Outcome outcome;
  if (replied && attempt.reply.ok) {
    outcome.ok = true;
    outcome.note = attempt.reply.note;
    outcome.payload = attempt.reply.payload;
  } else if (memory || (alone && memoryAtFirstTry_[job] && replied && attempt.reply.note.empty())) {
    outcome.note = "the decoder needed more than " + mib(limit) + " MiB";
  } else if (replied) {
    outcome.note = attempt.reply.note;
  } else if (died) {
    outcome.note = deathCause(attempt.status);
    outcome.lastWords = attempt.lastWords;
  } else {
    outcome.note = "the decoder took longer than " + seconds(options_.timeoutSeconds) + " s";
  }
  finish(job, std::move(outcome));
}

void Scheduler::wait() {
  std::vector<pollfd> polls;
  std::vector<Worker*> polled;
  Clock::time_point nearest = Clock::time_point::max();
  for (Worker& w : workers_) {
    if (w.pid < 0 || w.job < 0) continue;
    polls.push_back(pollfd{w.socket, POLLIN, 0});
    polled.push_back(&w);
    nearest = std::min(nearest, w.deadline);
  }
  HUELOOM_CHECK(!polls.empty());
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
  const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
      left.count(), 0, options_.stopped ? kStopLatencyMs : 1000 * 1000));
  const int ready = poll(polls.data(), polls.size(), ms);
  if (ready < 0 && errno != EINTR) HUELOOM_CHECK(errno == EINTR);
  // What the workers did after a stop was asked is not theirs to report:
  // a Ctrl-C reaches them too, and ends them mid-image.
  if (stopAsked()) return;

  const Clock::time_point now = Clock::now();
  for (std::size_t k = 0; k < polls.size(); ++k) {
    Worker* w = polled[k];
    const std::size_t job = static_cast<std::size_t>(w->job);
    const bool alone = w->alone;
    const std::size_t limit = w->limit;
    if (ready > 0 && polls[k].revents != 0) {
      std::string body;
      Attempt attempt;
      if (wire::receiveFrame(w->socket, &body) && wire::decodeReply(body, &attempt.reply)) {
        w->job = -1;
        if (attempt.reply.retire) stop(w);
        settle(job, attempt, alone, limit);
      } else {
        settle(job, reap(w, Attempt::kDied), alone, limit);
      }
    } else if (now >= w->deadline) {
      settle(job, reap(w, Attempt::kTimedOut), alone, limit);
    }
  }
}

bool Scheduler::stateFiles() {
  // What is known without decoding is settled here: a path that does not
  // name a regular file never reaches a worker. The files are looked at
  // on every CPU (threads all joined before the first fork), then settled
  // in list order.
  const std::size_t n = count_;
  std::vector<uint64_t> weight(n);
  std::vector<std::string> error(n);
  std::vector<char> regular(n, 0);
  inSlices(n, availableCpus(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      struct stat info;
      if (!statRegular(paths_[i], &info, &error[i])) continue;
      regular[i] = 1;
      weight[i] = decodeWeight(paths_[i], info);
    }
  });
  // The progress counts each image by its weight, at least 1.
  for (uint64_t& w : weight) w = std::max<uint64_t>(w, 1);
  workTotal_ = 0;
  for (const uint64_t w : weight) workTotal_ += w;
  weights_ = weight;
  std::vector<std::pair<uint64_t, std::size_t>> order;
  for (std::size_t i = 0; i < n; ++i) {
    if (regular[i]) {
      order.emplace_back(weight[i], i);
      continue;
    }
    Outcome outcome;
    outcome.note = std::move(error[i]);
    finish(i, std::move(outcome));
  }
  std::vector<uint64_t>().swap(weight);
  std::vector<std::string>().swap(error);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& entry : order) pending_.push_back(entry.second);
  return !pending_.empty();
}

void Scheduler::startWorkers() {
  const unsigned wanted = options_.workers > 0 ? options_.workers : availableCpus();
  asked_ = std::min<std::size_t>(wanted, pending_.size());
  // No more than an earlier call of the run could have, nor than this
  // process's descriptors hold: a worker keeps two of them, and the
  // program keeps some free for its own files (the image it is handing
  // on, a sanitizer's pipe), where a worker's start would take the last.
  const std::size_t spare = spareDescriptors();
  const std::size_t byDescriptors =
      spare > kDescriptorsKept ? (spare - kDescriptorsKept) / kDescriptorsPerWorker : 0;
  const std::size_t count = std::min({asked_, std::size_t{grant_.helpers}, byDescriptors});
  allowed_ = count;
  if (count == 0 && grant_.helpers == 0 && !grant_.saidNone) refused(grant_.cause, false);
  budget_ = decodeBudget(options_.memoryBudget);
  share_ = options_.memoryShare > 0 ? std::min(options_.memoryShare, budget_)
                                    : budget_ / std::max<std::size_t>(count, 1);
  workers_.resize(count);
  std::string error;
  for (Worker& w : workers_)
    if (!start(&w, share_, &error)) break;
  if (alive() == count && count < std::min<std::size_t>(asked_, grant_.helpers))
    refused(std::strerror(EMFILE), true);
}

void Scheduler::handOut() {
  std::string error;
  for (Worker& w : workers_) {
    while (!pending_.empty() && !(w.pid >= 0 && w.job >= 0)) {
      if (w.pid < 0) {
        if (alive() >= allowed_) break;
        if (!start(&w, share_, &error)) break;  // said; the others go on
      }
      const std::size_t job = pending_.front();
      pending_.pop_front();
      give(&w, job, false, share_);
    }
  }
}

bool Scheduler::stopIdle() {
  bool busy = false;
  for (Worker& w : workers_) {
    if (w.pid >= 0 && w.job < 0 && pending_.empty()) stop(&w);  // idle for good
    busy = busy || (w.pid >= 0 && w.job >= 0);
  }
  return busy;
}

void Scheduler::decodeRestHere() {
  HUELOOM_CHECK(allowed_ == 0);
  while (!pending_.empty()) {
    const std::size_t job = pending_.front();
    pending_.pop_front();
    finish(job, decodeInProcess(job));
  }
}

void Scheduler::retryAlone() {
  const std::size_t job = retries_.front();
  retries_.pop_front();
  Worker& w = workers_.front();
  HUELOOM_CHECK(w.pid < 0);
  std::string error;
  if (!start(&w, budget_, &error)) {
    // It failed in a worker once, so it is never decoded in this process.
    Outcome outcome;
    outcome.note = "cannot start a decoder process: " + error;
    finish(job, std::move(outcome));
    return;
  }
  w.alone = true;
  give(&w, job, true, budget_);
}

void Scheduler::run() {
  if (!stateFiles()) return;
  // fork copies the calling thread only (see descriptor_pool.h).
  HUELOOM_CHECK(onlyThreadLeft());
  startWorkers();
  while (finishedCount_ < count_ && !stopAsked()) {
    handOut();
    const bool busy = stopIdle();
    if (!busy && !pending_.empty()) {
      // Not one worker can be had: the rest is decoded here.
      decodeRestHere();
    } else if (!busy && !retries_.empty()) {
      // Every other worker has ended: the retry has the budget to itself.
      retryAlone();
    } else {
      // Every image is finished, pending, held by a worker or to be retried.
      HUELOOM_CHECK(busy || finishedCount_ == count_);
      if (busy) wait();
    }
  }
}

}  // namespace Hueloom
