#include "rank/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "rank/file_format.h"
#include "report.h"
#include "utils.h"

namespace Hueloom {

namespace {

// An entry of a folder that the walk keeps: an image, or a folder to walk.
struct Child {
  std::string name;
  bool folder = false;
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

// What an entry that is neither a regular file nor a folder is, by its
// type as readdir gives it (IFTODT turns a stat's mode into one).
const char* kindOf(unsigned char type) {
  switch (type) {
    case DT_FIFO: return "a FIFO";
    case DT_SOCK: return "a socket";
    case DT_CHR: return "a character device";
    case DT_BLK: return "a block device";
    default: return "an entry of an unknown kind";
  }
}

class Walk {
 public:
  Walk(Reporter& reporter, const std::function<bool()>& stopped,
       std::vector<std::string>* paths, WalkCounts* counts)
      : reporter_(reporter), stopped_(stopped), paths_(paths), counts_(counts) {}

  // Walks the folder open on fd, whose children's paths start with prefix.
  // Takes fd.
  void run(int fd, const std::string& prefix) {
    struct stat info;
    if (fstat(fd, &info) == 0) seen_.emplace(info.st_dev, info.st_ino);
    read(fd, prefix);
    while (!pending_.empty() && !stop()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      if (!next.folder) {
        paths_->push_back(std::move(next.path));
        ++counts_->images;
        continue;
      }
      enter(next.path);
    }
  }

 private:
  struct Pending {
    std::string path;
    bool folder;
  };

  bool stop() const { return stopped_ && stopped_(); }

  // A warning about the folder being walked, said at once.
  void warnNow(const std::string& text) {
    ++counts_->warnings;
    reporter_.warning("warning: " + text);
  }

  // A warning about an entry of the folder being read, said once the whole
  // folder has been, in the byte order of the paths as the walk's own.
  void warn(const std::string& path, const std::string& text) {
    ++counts_->warnings;
    held_.emplace_back(path, "warning: " + text);
  }

  void sayHeld() {
    std::stable_sort(held_.begin(), held_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, text] : held_) reporter_.warning(text);
    held_.clear();
  }

  void leftOut(const std::string& path, const std::string& why) {
    warn(path, ::quoted(path) + " " + why + "; it is left out of the ranking");
  }

  void cannotRead(const std::string& path, int error) {
    warn(path, "cannot read " + ::quoted(path) + ": " + std::strerror(error) +
                   "; it is left out of the ranking");
  }

  // Opens the folder at path, which was a folder when its parent was read
  // (so a link put in its place since is not followed), and reads it.
  void enter(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      warnNow("cannot read folder " + ::quoted(path) + ": " + std::strerror(error) +
              "; the files in it are left out of the ranking");
      return;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && !seen_.emplace(info.st_dev, info.st_ino).second) {
      warnNow("folder " + ::quoted(path) +
              " is one already walked (a folder mounted twice); it is not walked again");
      close(fd);
      return;
    }
    read(fd, path + "/");
  }

  // Reads the folder open on fd (taking fd) and queues what it keeps, first
  // child last, so that the stack gives them in byte order.
  void read(int fd, const std::string& prefix) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      close(fd);
      warnNow("cannot read folder " + ::quoted(prefix.substr(0, prefix.size() - 1)) + ": " +
              std::strerror(error) + "; the files in it are left out of the ranking");
      return;
    }
    ++counts_->folders;
    std::vector<Child> children;
    for (;;) {
      if (stop()) break;
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          const int error = errno;
          warnNow("cannot read folder " + ::quoted(prefix.substr(0, prefix.size() - 1)) +
                  " to its end: " + std::strerror(error) +
                  "; some files in it may be left out of the ranking");
        }
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.') {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ++counts_->hidden;
        continue;
      }
      look(dirfd(dir), prefix, name, entry->d_type, &children);
    }
    closedir(dir);
    sayHeld();
    std::sort(children.begin(), children.end(), walkedBefore);
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      pending_.push_back(Pending{prefix + child->name, child->folder});
  }

  // One entry of the folder open on fd: a folder to walk, an image to
  // keep, or something passed over or warned about.
  void look(int fd, const std::string& prefix, const char* name, unsigned char type,
            std::vector<Child>* children) {
    struct stat info;
    if (type == DT_UNKNOWN) {
      // Some file systems do not say; the entry itself, not what it leads to.
      if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        cannotRead(prefix + name, errno);
        return;
      }
      type = static_cast<unsigned char>(IFTODT(info.st_mode));
    }
    switch (type) {
      case DT_DIR:
        children->push_back(Child{name, true});
        return;
      case DT_REG:
        sniff(fd, prefix, name, children);
        return;
      case DT_LNK:
        if (fstatat(fd, name, &info, 0) != 0) {
          cannotRead(prefix + name, errno);
        } else if (S_ISDIR(info.st_mode)) {
          ++counts_->folderLinks;
        } else if (S_ISREG(info.st_mode)) {
          sniff(fd, prefix, name, children);
        } else {
          leftOut(prefix + name,
                  std::string("leads to ") + kindOf(static_cast<unsigned char>(IFTODT(info.st_mode))) +
                      ", not a regular file");
        }
        return;
      default:
        leftOut(prefix + name, std::string("is ") + kindOf(type) + ", not a regular file");
        return;
    }
  }

  // Keeps the regular file name of the folder open on fd when its first
  // bytes are an image's. Opened without blocking; what was opened is
  // looked at again, since the name may stand for another file by now.
  void sniff(int fd, const std::string& prefix, const char* name,
             std::vector<Child>* children) {
    const int file = openat(fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
      cannotRead(prefix + name, errno);
      return;
    }
    struct stat info;
    FileFormat format;
    int error = 0;
    bool regular = false;
    if (fstat(file, &info) != 0) {
      error = errno;
    } else if (S_ISREG(info.st_mode)) {
      regular = true;
      formatOfFile(file, &format, &error);  // error says why it failed
    }
    close(file);
    if (!regular && error == 0) {
      // Not the file that was listed: a folder now is walked as one.
      if (S_ISDIR(info.st_mode)) {
        children->push_back(Child{name, true});
      } else {
        leftOut(prefix + name,
                std::string("is ") + kindOf(static_cast<unsigned char>(IFTODT(info.st_mode))) +
                    ", not a regular file");
      }
    } else if (error != 0) {
      cannotRead(prefix + name, error);
    } else if (format.image()) {
      children->push_back(Child{name, false});
    } else {
      ++counts_->notImages;
    }
  }

  Reporter& reporter_;
  const std::function<bool()>& stopped_;
  std::vector<std::string>* paths_;
  WalkCounts* counts_;
  std::vector<Pending> pending_;  // a stack: the next path last
  std::vector<std::pair<std::string, std::string>> held_;  // (path, warning)
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

bool walkFolder(const std::string& root, Reporter& reporter,
                const std::function<bool()>& stopped, std::vector<std::string>* paths,
                WalkCounts* counts, std::string* error) {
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
  Walk walk(reporter, stopped, paths, counts != nullptr ? counts : &ignored);
  walk.run(fd, root.back() == '/' ? root : root + "/");
  return true;
}

}  // namespace Hueloom
