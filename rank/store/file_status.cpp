/*
 * Turns the results of stat calls into FileStatus values and into answers on reading, settling and
 * existence. In listedFiles the working directory and the Reader are taken once, before the slices
 * start, and are then only read by them. Each slice fills its own elements of one presized vector,
 * so the slices share nothing they write. An entry's key comes from absoluteKey, while the stat
 * takes the path as listed.
 */
#include "rank/store/file_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "common/check.h"
#include "common/slices.h"
#include "decode/files.h"
#include "rank/store/descriptor_store.h"
#include "rank/store/store_format.h"

namespace Hueloom {

namespace {

bool nanoseconds(const timespec& t, std::int64_t* ns) {
  constexpr std::int64_t kBillion = 1000000000;
  // The bounds stop one second short of the quotient to leave room for tv_nsec: at 9223372035
  // seconds, adding 999999999 still fits, while 9223372036 is refused.
  if (t.tv_sec > INT64_MAX / kBillion - 1 || t.tv_sec < INT64_MIN / kBillion + 1) return false;
  *ns = static_cast<std::int64_t>(t.tv_sec) * kBillion + t.tv_nsec;
  return true;
}

}  // namespace

bool statusOf(const struct stat& info, FileStatus* status) {
  status->device = info.st_dev;
  status->inode = info.st_ino;
  status->size = static_cast<std::int64_t>(info.st_size);
  // On false *status is already partly filled, so callers must go by the result.
  return nanoseconds(info.st_mtim, &status->mtimeNs) && nanoseconds(info.st_ctim, &status->ctimeNs);
}

bool regularFileStatus(const std::string& path, FileStatus* status) {
  struct stat info;
  return !path.empty() && statRegular(path, &info, nullptr) && statusOf(info, status);
}

Reader::Reader() : user_(geteuid()), group_(getegid()) {
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    groups_.resize(static_cast<std::size_t>(n));
    // The second call gives the count really filled in; a failure (-1) becomes an empty list.
    groups_.resize(static_cast<std::size_t>(std::max(0, getgroups(n, groups_.data()))));
  }
}

bool Reader::mayRead(const std::string& path, const struct stat& info) const {
  if (user_ == 0) return true;
  // One class of bits applies, owner before group before others: an owner without S_IRUSR is not
  // helped by S_IROTH here.
  mode_t bit = S_IROTH;
  if (info.st_uid == user_)
    bit = S_IRUSR;
  else if (info.st_gid == group_ ||
           std::find(groups_.begin(), groups_.end(), info.st_gid) != groups_.end())
    bit = S_IRGRP;
  // AT_EACCESS asks for the effective ids, the same ones the constructor took.
  return (info.st_mode & bit) != 0 || faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

bool usableStatus(const Reader& reader, const std::string& path, FileStatus* status) {
  struct stat info;
  return statRegular(path, &info, nullptr) && statusOf(info, status) && reader.mayRead(path, info);
}

bool fileGone(const std::string& key) {
  struct stat info;
  // stat follows symbolic links, so a link whose target is missing counts as gone.
  if (stat(key.c_str(), &info) == 0) return !S_ISREG(info.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

std::int64_t clockNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t ns = 0;
  HUELOOM_CHECK(nanoseconds(now, &ns));
  return ns;
}

bool settled(std::int64_t mtimeNs, std::int64_t nowNs) {
  constexpr std::int64_t kSettleNs = kSettleSeconds * std::int64_t{1000000000};
  // A time well ahead of the clock is settled too; only the window around nowNs is not.
  return mtimeNs <= nowNs - kSettleNs || mtimeNs >= nowNs + kSettleNs;
}

std::string workingDirectory() {
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    dir.resize(dir.size() * 2);
  }
  // Cuts the buffer at the NUL getcwd wrote, dropping the padding.
  dir.resize(std::strlen(dir.c_str()));
  return dir;
}

std::string absolutePath(const std::string& cwd, const std::string& path) {
  HUELOOM_CHECK(!path.empty());
  if (path[0] == '/') return path;
  return cwd.empty() ? std::string() : cwd + "/" + path;
}

std::vector<Listed> listedFiles(const std::vector<std::string>& paths) {
  const std::string cwd = workingDirectory();
  const Reader reader;
  std::vector<Listed> listed(paths.size());
  inSlices(paths.size(), availableCpus(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Listed& file = listed[i];
      file.key = absoluteKey(cwd, paths[i]);
      file.usable = !file.key.empty() && usableStatus(reader, paths[i], &file.status);
      // No entry is read or written for a file that is not usable.
      if (!file.usable) std::string().swap(file.key);
    }
  });
  return listed;
}

}  // namespace Hueloom
