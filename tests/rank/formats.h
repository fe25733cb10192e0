// The formats an installed hueloom-rank has, read from its refusal of one it
// has not, so that whole-run tests compare a format it gains too.
#ifndef HUELOOM_TESTS_RANK_FORMATS_H_
#define HUELOOM_TESTS_RANK_FORMATS_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

inline std::vector<std::string> rankFormats(const std::string& program) {
  const testing_support::RunResult r =
      testing_support::ChildProcess(".", {program, "-f", "?", "-p", "000000:1"}).wait();
  const std::string lead = "not one of ";
  const std::size_t from = r.err.find(lead);
  EXPECT_NE(from, std::string::npos) << r.err;
  std::vector<std::string> names;
  const std::string list = r.err.substr(from + lead.size(), r.err.find('\n') - from - lead.size());
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(", ", start);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_GE(names.size(), 3u) << r.err;
  return names;
}

#endif  // HUELOOM_TESTS_RANK_FORMATS_H_
