/*
 * Counts inotify events by kind and path, and lets a test block until a condition holds or a child
 * ends. Events wait in the kernel's queue until take() drains them into counts_; seen() drains
 * before it looks up, and waitUntil() drains after each poll, so a count is as fresh as the last
 * drain.
 */
#include "file_events.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace testing_support {

FileEvents::FileEvents(const std::vector<std::string>& dirs)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error(std::string("cannot watch files: ") + strerror(errno));
  for (const std::string& dir : dirs) {
    const int wd = inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_OPEN | IN_MODIFY | IN_DELETE);
    if (wd < 0) {
      // Kept before close(), which may change errno. The descriptor is closed here since a
      // constructor that throws gets no destructor call.
      const std::string why = strerror(errno);
      close(fd_);
      throw std::runtime_error("cannot watch " + dir + ": " + why);
    }
    dirs_[wd] = dir;
  }
}

FileEvents::~FileEvents() { close(fd_); }

void FileEvents::take() {
  alignas(inotify_event) char buffer[64 * 1024];
  const struct {
    std::uint32_t mask;
    Kind kind;
  } kinds[] = {
      {IN_CREATE, kMade}, {IN_OPEN, kOpened}, {IN_MODIFY, kWritten}, {IN_DELETE, kRemoved}};
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // nothing more for now
    for (const char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Records vary in length: len is the size of the name with its padding, and 0 when the event
      // has no name.
      at += sizeof(inotify_event) + event->len;
      const auto dir = dirs_.find(event->wd);
      if (dir == dirs_.end() || event->len == 0) continue;  // the directory itself
      const std::string file = dir->second + "/" + event->name;
      for (const auto& k : kinds) {
        if ((event->mask & k.mask) == 0) continue;
        ++counts_[{k.kind, file}];
        ++counts_[{k.kind, dir->second}];
      }
    }
  }
}

int FileEvents::seen(Kind kind, const std::string& path) {
  take();
  const auto found = counts_.find({kind, path});
  return found == counts_.end() ? 0 : found->second;
}

bool FileEvents::waitUntil(const std::function<bool()>& done, pid_t pid) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) throw std::runtime_error(std::string("cannot watch a child: ") + strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool gone = false;
  // Once the child has ended, what it did is all reported: one more look
  // decides.
  while (!done() && !gone) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A pidfd turns readable when its process ends, so one poll wakes for file events and for the
    // child's end alike.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {ended, POLLIN, 0}};
    // Rounds last a minute at most; a timeout or an interrupted poll leaves gone as it was, and
    // the loop asks done() again.
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000))) > 0)
      gone = (fds[1].revents & POLLIN) != 0;
    take();
  }
  close(ended);
  return done();
}

bool FileEvents::waitFor(Kind kind, const std::string& path, int count, pid_t pid) {
  return waitUntil([&] { return seen(kind, path) >= count; }, pid);
}

}  // namespace testing_support
