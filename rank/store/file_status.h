// The files the store's entries are of, as the store judges them by a
// stat: whether a file is still the one an entry was made of, whether
// this process may read it, whether it has settled, whether it is gone;
// and the files of one run, each looked at once.
//
// Internal to rank/store.
#ifndef HUELOOM_RANK_STORE_FILE_STATUS_H_
#define HUELOOM_RANK_STORE_FILE_STATUS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Hueloom {

// What decides whether a file is still the one an entry was made from
// (size, modification time), and what else must hold still while it is
// decoded for the entry to be written (device, inode, change time).
struct FileStatus {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;

  bool operator==(const FileStatus& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs &&
           ctimeNs == o.ctimeNs;
  }
};

// The status the stat of a regular file gave. False when its times lie
// beyond the 64-bit nanosecond range.
bool statusOf(const struct stat& info, FileStatus* status);

// The status of the regular file at path. False when the path is empty,
// holds a NUL byte (the system would see another path), cannot be stated,
// is not a regular file, or has times beyond the 64-bit nanosecond range.
bool regularFileStatus(const std::string& path, FileStatus* status);

// Who this process is, for reading permissions off a stat.
class Reader {
 public:
  Reader();

  // Whether this process may open the file at path, whose stat is info,
  // for reading: the decoder's open would fail otherwise, whatever an
  // entry says. The mode bits decide when they allow it, as they do for
  // nearly every file, which spares a second system call a file; only
  // when they seem to forbid it does the system decide (an access control
  // list may allow what the bits do not, root may read anything). A list
  // that forbids what the bits allow is not seen: such a file keeps its
  // entry, and the decoder's own open fails on the next change.
  bool mayRead(const std::string& path, const struct stat& info) const;

 private:
  uid_t user_;
  gid_t group_;
  std::vector<gid_t> groups_;
};

// Whether the file at path is one an entry may serve or be made of: a
// regular file this process may read, of times within the 64-bit
// nanosecond range; its status, from one stat, into *status.
bool usableStatus(const Reader& reader, const std::string& path, FileStatus* status);

// Whether the file an entry was made of no longer exists: its key does
// not resolve (ENOENT, ENOTDIR) or names something other than a regular
// file. A file the system cannot reach for another reason (EACCES, EIO)
// still exists.
bool fileGone(const std::string& key);

// The system clock, in nanoseconds since 1970.
std::int64_t clockNs();

// Whether a modification time lies at least kSettleSeconds away from the
// clock at nowNs, so that an entry may be written under it.
bool settled(std::int64_t mtimeNs, std::int64_t nowNs);

// The working directory, or "" when it has none (removed while we run).
std::string workingDirectory();

// path as an absolute path, from cwd when it is relative; "" when it is
// relative and there is no working directory (cwd "").
// REQUIRES: path is not empty.
std::string absolutePath(const std::string& cwd, const std::string& path);

// A listed file as it is before anything is decoded. An entry can be used
// or written only for a usable file.
struct Listed {
  std::string key;  // absoluteKey's; freed once its entry served
  FileStatus status;
  bool usable = false;
  bool reused = false;  // its entry matched, and gave its descriptor
  // An entry matched but was made under the other background rule (and
  // so gave nothing).
  bool otherRule = false;
};

// The first step of describe: every listed file looked at once, by one
// stat, on every CPU. A file that is not usable has no key.
std::vector<Listed> listedFiles(const std::vector<std::string>& paths);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_FILE_STATUS_H_
