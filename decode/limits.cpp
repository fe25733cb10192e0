/*
 * Reads the process's resource figures from the kernel (sysconf, /proc/self, the cgroup files,
 * rlimits) and turns them into budgets and limits for decoding. The budget starts from physical
 * memory, is lowered to the tightest cgroup limit, and is then cut to the room left under an
 * inherited hard address-space limit. Mapped size is the shared measure: decodeBudget subtracts it
 * from that hard limit, and limitAddressSpace adds the allowed growth to it. Figures that cannot
 * be read fall back to a fixed value instead of an error.
 */
#include "decode/limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace Hueloom {

namespace {

std::size_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Without usable figures, 4 GiB is assumed.
  if (pages <= 0 || pageSize <= 0) return std::size_t{4} << 30;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

// The lowest memory limit of the cgroups this process is in and their
// ancestors (cgroup v2 memory.max, v1 memory.limit_in_bytes), or 0.
std::size_t cgroupLimit() {
  std::ifstream in("/proc/self/cgroup");
  std::size_t lowest = 0;
  auto consider = [&lowest](const std::string& file) {
    std::ifstream limit(file);
    unsigned long long value = 0;
    // An unlimited v2 group holds the word "max", which fails to parse as a number and so leaves
    // lowest alone.
    if (limit >> value && value > 0 && (lowest == 0 || value < lowest))
      lowest = static_cast<std::size_t>(value);
  };
  for (std::string line; std::getline(in, line);) {
    // hierarchy-ID:controllers:path
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root, file;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
      // The commas on both sides make this match a whole controller name: "cpu,memory" matches, a
      // name merely containing "memory" does not.
      file = "/memory.max";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    // Ancestors bind too, so each level is read: "/a/b", then "/a", then the root, where the loop
    // ends.
    for (;;) {
      consider(root + (path == "/" ? "" : path) + file);
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.rfind('/'));
      if (path.empty()) path = "/";
    }
  }
  return lowest;
}

// Threads of this process, from the kernel's account; 0 when unknown.
int threadCount() {
  std::ifstream in("/proc/self/status");
  const std::string field = "Threads:";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, field.size(), field) == 0) return std::atoi(line.c_str() + field.size());
  return 0;
}

}  // namespace

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::size_t defaultMemoryBudget() {
  std::size_t memory = physicalMemory();
  const std::size_t limit = cgroupLimit();
  if (limit > 0 && limit < memory) memory = limit;
  // Dividing first keeps the product from overflowing; it loses at most a few bytes.
  return memory / 4 * 3;
}

std::size_t decodeBudget(std::size_t asked) {
  std::size_t budget = asked > 0 ? asked : defaultMemoryBudget();
#ifndef HUELOOM_ASAN
  rlimit inherited{};
  if (getrlimit(RLIMIT_AS, &inherited) == 0 && inherited.rlim_max != RLIM_INFINITY) {
    const std::size_t size = addressSpace();
    // With a hard limit of 8 GiB and 1 GiB mapped, the room is 7 GiB; a process already at its
    // limit gets 0, not a wrapped difference.
    const std::size_t room =
        inherited.rlim_max > size ? static_cast<std::size_t>(inherited.rlim_max) - size : 0;
    budget = std::min(budget, room);
  }
#endif
  return budget;
}

std::size_t addressSpace() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // The first field of statm is the total mapped size in pages; strtoull stops at the space after
  // it.
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void limitAddressSpace(std::size_t growth) {
#ifndef HUELOOM_ASAN
  rlimit current{};
  getrlimit(RLIMIT_AS, &current);
  rlim_t wanted = static_cast<rlim_t>(addressSpace() + growth);
  // An unprivileged process may not raise its hard limit, so asking for more would make setrlimit
  // fail and set nothing.
  if (current.rlim_max != RLIM_INFINITY && wanted > current.rlim_max) wanted = current.rlim_max;
  // Soft and hard limit are both lowered, so an unprivileged process cannot lift the cap again.
  const rlimit next{wanted, wanted};
  setrlimit(RLIMIT_AS, &next);
#else
  (void)growth;
#endif
}

std::size_t spareDescriptors() {
  rlimit limit{};
  DIR* open = opendir("/proc/self/fd");
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || open == nullptr) {
    if (open != nullptr) closedir(open);
    return std::numeric_limits<std::size_t>::max();
  }
  // Descriptors are numbered below the limit; one held above it (opened
  // before the limit was lowered) takes no place. The listing's own
  // descriptor is closed again below.
  const std::size_t most = static_cast<std::size_t>(limit.rlim_cur);
  const int own = dirfd(open);
  std::size_t held = 0;
  while (const dirent* entry = readdir(open)) {
    if (entry->d_name[0] == '.') continue;
    const unsigned long long fd = std::strtoull(entry->d_name, nullptr, 10);
    if (fd < most && static_cast<int>(fd) != own) ++held;
  }
  closedir(open);
  // With a limit of 1024 and descriptors 0, 1 and 2 open, this gives 1021.
  return most > held ? most - held : 0;
}

bool onlyThreadLeft(const std::function<void(int threads)>& counted) {
  const auto alone = [&counted] {
    const int threads = threadCount();
    if (counted) counted(threads);
    // An unknown count, 0, passes as alone.
    return threads <= 1;
  };
  for (int waited = 0; waited < 1000; ++waited) {
    if (alone()) return true;
    usleep(1000);
  }
  // One last count after the final sleep, so a thread that ended during it is not reported as
  // running.
  return alone();
}

}  // namespace Hueloom
