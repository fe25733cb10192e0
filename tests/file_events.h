// What a child process does to the files of a few directories, as the
// system reports it (inotify): a test that must act while a child works
// (kill it as it writes a batch, say) waits for an event of the child's
// own, such as its N-th write to a file, instead of for a time that a
// busy machine would make meaningless.
#ifndef HUELOOM_TESTS_FILE_EVENTS_H_
#define HUELOOM_TESTS_FILE_EVENTS_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FileEvents {
 public:
  enum Kind { kMade, kOpened, kWritten, kRemoved };

  // Watches the files directly in each of dirs (not those of their
  // folders) from now on: what happened before is not seen. Throws when
  // the system cannot watch them.
  explicit FileEvents(const std::vector<std::string>& dirs);
  ~FileEvents();
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // How many events of kind the file at path (in a watched directory) has
  // seen since the watch began; a watched directory's own path counts the
  // events of every file in it. Each write(2) is an event, each open(2),
  // each file made or removed; but the system merges an event with the
  // one before it when the two are alike and neither has been read yet,
  // so a file may have been written more often than counted: a count is
  // a least.
  int seen(Kind kind, const std::string& path);

  // Waits until done() holds, asking it now and after each event the
  // system reports, or until the process pid ends (or, only as a backstop
  // against a hang, two minutes pass); true when done() holds at the end.
  // For what the events do not count, such as how large a file has grown.
  // REQUIRES: pid is a child of this process that has not been reaped.
  bool waitUntil(const std::function<bool()>& done, pid_t pid);

  // waitUntil seen(kind, path) reaches count.
  bool waitFor(Kind kind, const std::string& path, int count, pid_t pid);

 private:
  // Counts what the system has reported so far, without waiting.
  void take();

  int fd_;
  std::map<int, std::string> dirs_;  // by watch descriptor
  std::map<std::pair<Kind, std::string>, int> counts_;
};

}  // namespace testing_support

#endif  // HUELOOM_TESTS_FILE_EVENTS_H_
