/*
 * Turns inotify events below a set of folders into single "something changed" answers. start()
 * resolves the ignored paths, opens the inotify and wake descriptors and walks each folder; it
 * must have returned true before waitForChange() is called. waitForChange() sleeps in poll(), and
 * drain() reads the queued events, sorts out the ignored ones and watches folders that have just
 * appeared. Vectors indexed by watch descriptor lead from an event back to its folder.
 */
#include "serve/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/reporter.h"
#include "common/text.h"

namespace Hueloom {

namespace {

// IN_CREATE is wanted for new folders; a new file counts once IN_CLOSE_WRITE says its writer is
// done. IN_ONLYDIR makes adding a watch fail on anything that is not a folder.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                        IN_CREATE | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

FolderWatch::~FolderWatch() {
  if (inotify_ >= 0) close(inotify_);
  if (wake_ >= 0) close(wake_);
}

bool FolderWatch::start(const std::vector<std::string>& folders,
                        const std::vector<std::string>& ignored, Reporter& reporter,
                        std::string* error) {
  reporter_ = &reporter;
  for (const std::string& path : ignored) {
    // The file may not be there yet (a -wal file): its folder is.
    const std::size_t slash = path.rfind('/');
    // "data/x.db" splits into "data/" and "x.db"; a bare "x.db" is looked for in ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) continue;
    ignored_.push_back(std::string(real) + "/" + name);
    free(real);
  }
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_ < 0 || wake_ < 0) {
    *error = std::string("cannot watch the folders: ") + std::strerror(errno);
    // A descriptor that did open stays in its member, and the destructor closes it.
    return false;
  }
  for (const std::string& folder : folders) watchTree(folder);
  return true;
}

// The watch is added before the folder is listed, so a subfolder made in between shows up in the
// listing, as an event, or as both; the second meeting stops at the folderOf_ test.
void FolderWatch::watchTree(const std::string& folder) {
  const int wd = inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
  if (wd < 0) {
    if ((errno == ENOSPC || errno == ENOMEM) && !warned_) {
      warned_ = true;
      reporter_->warning("cannot watch folder " + quoted(folder) +
                         ": the system's limit of watched folders is reached "
                         "(fs.inotify.max_user_watches); its changes show after a restart");
    }
    return;
  }
  // A descriptor of 5 with three slots grows both vectors to six; unused slots stay empty, which
  // marks them as not watched.
  if (static_cast<std::size_t>(wd) >= folderOf_.size()) {
    folderOf_.resize(wd + 1);
    realOf_.resize(wd + 1);
  }
  // A folder already watched (reached again through a bind mount's loop,
  // or a second path): inotify gives its watch again; its tree is known.
  if (!folderOf_[wd].empty()) return;
  folderOf_[wd] = folder;
  char* real = realpath(folder.c_str(), nullptr);
  realOf_[wd] = real != nullptr ? real : folder;
  free(real);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems leave the type to a stat; links are not followed,
    // as DT_LNK is not.
    struct stat info;
    if (entry->d_type == DT_UNKNOWN)
      isFolder = fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(info.st_mode);
    // The recursion runs with dir still open, so one directory stream is held per level of depth.
    if (isFolder) watchTree(folder + "/" + entry->d_name);
  }
  closedir(dir);
}

bool FolderWatch::ignoredEvent(int wd, const char* name) const {
  if (wd < 0 || static_cast<std::size_t>(wd) >= realOf_.size()) return false;
  const std::string path = realOf_[wd] + "/" + name;
  return std::find(ignored_.begin(), ignored_.end(), path) != ignored_.end();
}

bool FolderWatch::drain() {
  alignas(inotify_event) char buffer[16384];
  bool changed = false;
  for (;;) {
    const ssize_t n = read(inotify_, buffer, sizeof buffer);
    // The descriptor is non-blocking: once the queue is empty read() fails, and that ends the
    // loop.
    if (n <= 0) return changed;
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Moves on before any continue below; len counts the name with its padding, so the next
      // event starts right after it.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // The kernel dropped events, so what changed is unknown and a change is assumed.
      if (e->mask & IN_Q_OVERFLOW) {
        changed = true;
        continue;
      }
      const bool hidden = e->len > 0 && e->name[0] == '.';
      if (hidden || ignoredEvent(e->wd, e->len > 0 ? e->name : "")) continue;
      // A folder made or moved in: its tree is watched too.
      if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && (e->mask & IN_ISDIR) && e->wd >= 0 &&
          static_cast<std::size_t>(e->wd) < folderOf_.size()) {
        // The argument is a new string: watchTree() may resize folderOf_, which would leave a
        // reference to an element dangling.
        watchTree(folderOf_[e->wd] + "/" + e->name);
        // Files may have landed in the folder before its watch existed, so its appearance is
        // itself a change.
        changed = true;
      } else if (e->mask &
                 (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF)) {
        changed = true;
      }
    }
  }
}

bool FolderWatch::waitForChange() {
  bool changed = false;
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Waits without limit for the first change, then restarts the quiet time after each batch of
    // events: changes at 0, 200 and 450 ms return at about 750 ms.
    const int ready = poll(fds, 2, changed ? kQuietMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    // Tested before the quiet case, so stop() wins over a pending change. The eventfd is never
    // read, so later calls return false too.
    if (fds[1].revents != 0) return false;
    if (ready == 0) return true;  // quiet after a change
    if (drain()) changed = true;
  }
}

void FolderWatch::stop() {
  const std::uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

}  // namespace Hueloom
