// The folders of a served collection, watched (inotify) for files that
// appear, change or go, so that the server can gather the collection
// again without a restart.
//
// Every folder below the given ones is watched, as the walk sees them
// (names that start with '.' are passed over), and folders made later are
// added as they appear. A change is a file closed after writing, moved in
// or out, or removed; changes are taken together until kQuietMs pass
// without another, so that a copy of many files is one change.
#ifndef HUELOOM_SERVE_FOLDER_WATCH_H_
#define HUELOOM_SERVE_FOLDER_WATCH_H_

#include <string>
#include <vector>

namespace Hueloom {

class Reporter;

constexpr int kQuietMs = 300;

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches folders. The files at ignored (the store and its -wal, -shm
  // and -journal files, which the server itself writes, when it lies in a
  // watched folder) are no change. False with *error when inotify cannot
  // be had; a folder that cannot be watched (the system's limit of
  // watches reached) is said once to reporter, and the others are watched.
  bool start(const std::vector<std::string>& folders, const std::vector<std::string>& ignored,
             Reporter& reporter, std::string* error);

  // Waits for the next change and the quiet after it. False once stop()
  // has been called (from any thread).
  bool waitForChange();

  void stop();

 private:
  void watchTree(const std::string& folder);
  // Reads the events waiting; whether any was a change.
  bool drain();
  // Whether an event of watch wd about name is about an ignored file.
  bool ignoredEvent(int wd, const char* name) const;

  int inotify_ = -1;
  int wake_ = -1;  // an eventfd that stop() writes
  Reporter* reporter_ = nullptr;
  bool warned_ = false;
  std::vector<std::string> folderOf_;  // by watch descriptor
  std::vector<std::string> realOf_;    // the same, resolved (realpath)
  std::vector<std::string> ignored_;   // resolved paths
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_FOLDER_WATCH_H_
