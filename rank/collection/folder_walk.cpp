#include "rank/collection/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/reporter.h"
#include "common/slices.h"
#include "common/text.h"
#include "decode/limits.h"
#include "rank/collection/file_format.h"

namespace Hueloom {

namespace {

// Every open and close takes the lock of the process's one table of
// descriptors; threads that share it spend more processor time waiting
// for it than opening (three times the wall clock, four times the
// processor time of a walk, on 15 CPUs). So each helper thread of a walk
// opens in a table of its own, gone with the thread; where the system
// refuses, it shares, only slower. The calling thread keeps the
// process's.
void ownDescriptorTable(std::thread::id caller) {
  if (std::this_thread::get_id() != caller) unshare(CLONE_FILES);
}

// What an entry that is neither a regular file nor a folder is, by its
// type as readdir gives it (IFTODT turns a stat's mode into one).
const char* kindOf(unsigned char type) {
  switch (type) {
    case DT_FIFO:
      return "a FIFO";
    case DT_SOCK:
      return "a socket";
    case DT_CHR:
      return "a character device";
    case DT_BLK:
      return "a block device";
    default:
      return "an entry of an unknown kind";
  }
}

unsigned char typeOf(mode_t mode) { return static_cast<unsigned char>(IFTODT(mode)); }

// An entry of a folder that the walk keeps: a regular file, or a folder to
// walk.
struct Child {
  std::string name;
  bool folder = false;
  // For a folder: the Folder it is, once opened; kNone when it could not
  // be (error says why).
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t index = kNone;
  int error = 0;
};

// Byte order of the paths the children stand for: a folder's name as if
// followed by '/', since every path below it is.
bool walkedBefore(const Child& a, const Child& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  const int order = std::memcmp(a.name.data(), b.name.data(), common);
  if (order != 0) return order < 0;
  if (a.name.size() == b.name.size()) return !a.folder && b.folder;
  // The shorter name is a prefix of the longer; what follows it decides.
  if (a.name.size() < b.name.size())
    return !a.folder || '/' < static_cast<unsigned char>(b.name[common]);
  return b.folder && static_cast<unsigned char>(a.name[common]) < '/';
}

// A warning about an entry of a folder, before the folder's path is known
// (a folder may be reached by more than one).
struct EntryWarning {
  std::string name;
  int error = 0;     // it cannot be read, for this reason; or else
  std::string what;  // what it is instead of a regular file: "is a FIFO"
};

// One folder as it was read: read once, however many paths reach it.
struct Folder {
  std::vector<Child> children;  // in walkedBefore order
  std::vector<EntryWarning> warnings;
  std::size_t hidden = 0;
  std::size_t folderLinks = 0;
  int readError = 0;  // of reading it to its end
};

// What the first bytes of one regular file came to.
struct Sniffed {
  bool image = false;
  int error = 0;                // the errno of a failed open, stat or read
  unsigned char type = DT_REG;  // what was opened, when it was no regular file
};

// Opens the regular file at path without blocking, looks again at what was
// opened (the name may stand for another file by now), and reads its
// first bytes.
Sniffed sniff(const std::string& path) {
  Sniffed result;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  struct stat info;
  FileFormat format;
  if (fstat(fd, &info) != 0) {
    result.error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    result.type = typeOf(info.st_mode);
  } else if (formatOfFile(fd, &format, &result.error)) {
    result.image = format.image();
  }
  close(fd);
  return result;
}

// The walk in three steps. The folders are read on every CPU, each once
// (a folder reached twice, by a mount of it inside itself or elsewhere, is
// known by its device and inode); then the paths are put in byte order,
// from each folder's sorted entries, on this thread; then the regular
// files' first bytes are read on every CPU, where most of a walk's time
// would otherwise go, unless the caller knows them as images.
class Walk {
 public:
  Walk(Reporter& reporter, const std::function<bool()>& stopped, const KnownImages& known,
       WalkCounts* counts)
      : reporter_(reporter), stopped_(stopped), known_(known), counts_(counts) {}

  // Walks the folder open on fd, whose children's paths start with prefix,
  // and appends its images to *paths. Takes fd.
  void run(int fd, const std::string& prefix, std::vector<std::string>* paths) {
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    folders_.emplace_back();
    if (known) seen_.emplace(std::make_pair(info.st_dev, info.st_ino), 0);
    queue_.push_back(Job{prefix.substr(0, prefix.size() - 1), 0, fd, nullptr});
    readAll();
    std::vector<bool> assembled(folders_.size(), false);
    Files files;
    if (!stop()) assemble(0, prefix, &assembled, &files);
    sniffAll(files, paths);
    // The warnings in the byte order of the paths they name, as the paths.
    std::stable_sort(held_.begin(), held_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    counts_->warnings += held_.size();
    for (const auto& [path, text] : held_) reporter_.warning(text);
  }

 private:
  // A folder to open and read: at path, to be the Folder of *slot (or, for
  // the root, already open on fd as Folder 0).
  struct Job {
    std::string path;
    std::size_t parent;  // the Folder whose child it is
    int fd;              // the root's, -1 for the others
    Child* slot;         // in the parent's children; null for the root
  };

  bool stop() const { return stopped_ && stopped_(); }

  // The regular files of a walk in byte order, before their paths are
  // made: each path is a prefix (a folder's path and '/') and a name, made
  // by the threads that look at the files.
  struct Files {
    struct File {
      std::size_t prefix;       // in prefixes
      const std::string* name;  // a Child's, which stays where it is
    };
    std::vector<std::string> prefixes;
    std::vector<File> files;

    std::string path(std::size_t i) const { return prefixes[files[i].prefix] + *files[i].name; }
  };

  // --- Reading the folders ---

  // Reads every folder below the root, on up to one thread a CPU.
  void readAll() {
    const std::thread::id caller = std::this_thread::get_id();
    const auto crew = [this, caller] {
      ownDescriptorTable(caller);
      work();
    };
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < availableCpus(); ++k) {
      try {
        helpers.emplace_back(crew);
      } catch (const std::system_error&) {
        break;  // the others, and this thread, do the work
      }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
  }

  // Takes jobs until none is left and no thread is reading a folder that
  // may give more.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (queue_.empty() && busy_ > 0) ready_.wait(lock);
      if (queue_.empty()) {
        ready_.notify_all();
        return;
      }
      Job job = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      lock.unlock();
      if (!stop()) open(job);
      lock.lock();
      --busy_;
      ready_.notify_all();
    }
  }

  // Opens the folder of a job (unless it is the root, open already), and
  // reads it unless another path has reached it first.
  void open(Job& job) {
    int fd = job.fd;
    std::size_t index = 0;
    if (job.slot != nullptr) {
      // A folder when its parent was read: a link put in its place since
      // is not followed.
      fd = ::open(job.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        job.slot->error = errno;
        return;
      }
      struct stat info;
      const bool known = fstat(fd, &info) == 0;
      std::lock_guard<std::mutex> lock(mutex_);
      const auto [at, added] =
          known ? seen_.emplace(std::make_pair(info.st_dev, info.st_ino), folders_.size())
                : std::make_pair(seen_.end(), true);
      if (!added) {
        job.slot->index = at->second;
        close(fd);
        return;
      }
      index = folders_.size();
      folders_.emplace_back();
      if (known) at->second = index;
      job.slot->index = index;
    }
    Folder* folder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      folder = &folders_[index];  // a deque: it stays where it is
    }
    read(fd, folder);
    // The folder's children are in their places: its own folders may be
    // read now.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Child& child : folder->children)
      if (child.folder) queue_.push_back(Job{job.path + "/" + child.name, index, -1, &child});
  }

  // Reads the folder open on fd (taking fd) into *folder.
  void read(int fd, Folder* folder) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      folder->readError = errno;
      close(fd);
      return;
    }
    for (;;) {
      if (stop()) break;
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        folder->readError = errno;
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.') {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ++folder->hidden;
        continue;
      }
      look(dirfd(dir), name, entry->d_type, folder);
    }
    closedir(dir);
    std::sort(folder->children.begin(), folder->children.end(), walkedBefore);
  }

  // One entry of the folder open on fd: a folder to walk, a regular file
  // to look into, or something passed over or warned about.
  void look(int fd, const char* name, unsigned char type, Folder* folder) {
    const auto unreadable = [&](int error) {
      folder->warnings.push_back(EntryWarning{name, error, std::string()});
    };
    const auto notRegular = [&](const std::string& what) {
      folder->warnings.push_back(EntryWarning{name, 0, what + ", not a regular file"});
    };
    struct stat info;
    if (type == DT_UNKNOWN) {
      // Some file systems do not say; the entry itself, not what it leads to.
      if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        unreadable(errno);
        return;
      }
      type = typeOf(info.st_mode);
    }
    switch (type) {
      case DT_DIR:
        folder->children.push_back(Child{name, true});
        return;
      case DT_REG:
        folder->children.push_back(Child{name, false});
        return;
      case DT_LNK:
        if (fstatat(fd, name, &info, 0) != 0) {
          unreadable(errno);
        } else if (S_ISDIR(info.st_mode)) {
          ++folder->folderLinks;
        } else if (S_ISREG(info.st_mode)) {
          folder->children.push_back(Child{name, false});
        } else {
          notRegular(std::string("leads to ") + kindOf(typeOf(info.st_mode)));
        }
        return;
      default:
        notRegular(std::string("is ") + kindOf(type));
        return;
    }
  }

  // --- Putting the paths in order ---

  // Appends to *files the regular files of Folder index, reached by the
  // paths that start with prefix, and of the folders below it, in byte
  // order; with the warnings about them, and the counts of what was passed
  // over.
  void assemble(std::size_t index, const std::string& prefix, std::vector<bool>* assembled,
                Files* files) {
    // An explicit stack: a tree may be deeper than this thread's.
    struct Step {
      std::size_t folder;
      std::size_t prefix;    // in files->prefixes
      std::size_t next = 0;  // the first child not taken yet
    };
    std::vector<Step> stack{Step{index, files->prefixes.size()}};
    files->prefixes.push_back(prefix);
    (*assembled)[index] = true;
    said(index, prefix);
    while (!stack.empty()) {
      Step& step = stack.back();
      const Folder& folder = folders_[step.folder];
      if (step.next == folder.children.size()) {
        stack.pop_back();
        continue;
      }
      const Child& child = folder.children[step.next++];
      if (!child.folder) {
        files->files.push_back(Files::File{step.prefix, &child.name});
        continue;
      }
      const std::string path = files->prefixes[step.prefix] + child.name;
      if (child.index == Child::kNone) {
        // Not opened: an error, or a walk stopped before it.
        if (child.error != 0)
          held(path, "cannot read folder " + Hueloom::quoted(path) + ": " +
                         std::strerror(child.error) +
                         "; the files in it are left out of the ranking");
      } else if ((*assembled)[child.index]) {
        held(path, "folder " + Hueloom::quoted(path) +
                       " is one already walked (a folder mounted twice); it is not walked "
                       "again");
      } else {
        (*assembled)[child.index] = true;
        said(child.index, path + "/");
        stack.push_back(Step{child.index, files->prefixes.size()});
        files->prefixes.push_back(path + "/");
      }
    }
  }

  // The warnings and counts of Folder index, whose paths start with prefix.
  void said(std::size_t index, const std::string& prefix) {
    const Folder& folder = folders_[index];
    ++counts_->folders;
    counts_->hidden += folder.hidden;
    counts_->folderLinks += folder.folderLinks;
    for (const EntryWarning& w : folder.warnings) {
      const std::string path = prefix + w.name;
      if (w.error != 0) {
        cannotRead(path, w.error);
      } else {
        held(path, Hueloom::quoted(path) + " " + w.what + "; it is left out of the ranking");
      }
    }
    if (folder.readError != 0) {
      const std::string self = prefix.substr(0, prefix.size() - 1);
      held(self, "cannot read folder " + Hueloom::quoted(self) +
                     " to its end: " + std::strerror(folder.readError) +
                     "; some files in it may be left out of the ranking");
    }
  }

  void held(const std::string& path, const std::string& text) { held_.emplace_back(path, text); }

  void cannotRead(const std::string& path, int error) {
    held(path, "cannot read " + Hueloom::quoted(path) + ": " + std::strerror(error) +
                   "; it is left out of the ranking");
  }

  // --- Reading the files' first bytes ---

  // Appends to *paths those of the files that are images, in their order.
  // The files known as images are not opened.
  void sniffAll(const Files& walked, std::vector<std::string>* paths) {
    const std::size_t count = walked.files.size();
    std::vector<std::string> files(count);
    std::vector<Sniffed> sniffed(count);
    const std::unique_ptr<bool[]> known(new bool[count]());
    const std::thread::id caller = std::this_thread::get_id();
    inSlices(count, availableCpus(), [&](std::size_t begin, std::size_t end) {
      ownDescriptorTable(caller);
      // Made here, on every CPU: making 100,000 paths on one thread took
      // as long as looking at their files on all.
      for (std::size_t i = begin; i < end; ++i) files[i] = walked.path(i);
      if (known_ && !stop()) known_(files.data() + begin, end - begin, known.get() + begin);
      for (std::size_t i = begin; i < end; ++i) {
        // A stopped walk keeps the files it looked at; the rest count as
        // no image.
        if ((i - begin) % 256 == 0 && stop()) return;
        if (known[i])
          sniffed[i].image = true;
        else
          sniffed[i] = sniff(files[i]);
      }
    });
    for (std::size_t i = 0; i < count; ++i) {
      const Sniffed& s = sniffed[i];
      if (s.error != 0) {
        cannotRead(files[i], s.error);
      } else if (s.type != DT_REG) {
        // Not the file that was listed: it changed since.
        held(files[i], Hueloom::quoted(files[i]) + " is " +
                           (s.type == DT_DIR ? "a folder now" : kindOf(s.type)) +
                           ", not a regular file; it is left out of the ranking");
      } else if (s.image) {
        paths->push_back(std::move(files[i]));
        ++counts_->images;
      } else {
        ++counts_->notImages;
      }
    }
  }

  Reporter& reporter_;
  const std::function<bool()>& stopped_;
  const KnownImages& known_;
  WalkCounts* counts_;

  // Shared by the threads that read the folders, under mutex_; a Folder is
  // written only by the thread that reads it, and read only once all are.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Job> queue_;  // a stack: a walk goes deep before it goes wide
  std::size_t busy_ = 0;    // threads reading a folder
  std::deque<Folder> folders_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen_;  // -> Folder

  std::vector<std::pair<std::string, std::string>> held_;  // (path, warning)
};

}  // namespace

bool walkFolder(const std::string& root, Reporter& reporter, const std::function<bool()>& stopped,
                const KnownImages& known, std::vector<std::string>* paths, WalkCounts* counts,
                std::string* error) {
  if (root.empty() || root.find('\0') != std::string::npos) {
    *error = std::strerror(ENOENT);
    return false;
  }
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  WalkCounts ignored;
  Walk walk(reporter, stopped, known, counts != nullptr ? counts : &ignored);
  walk.run(fd, root.back() == '/' ? root : root + "/", paths);
  return true;
}

}  // namespace Hueloom
