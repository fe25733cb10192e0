// The installed hueloom-rank as the whole-run tests of tests/rank/ run it.
#ifndef HUELOOM_TESTS_RANK_RANK_RUN_H_
#define HUELOOM_TESTS_RANK_RANK_RUN_H_

#include <string>
#include <vector>

#include "test_support.h"

inline const std::string kRank = std::string(HUELOOM_TEST_PREFIX) + "/bin/hueloom-rank";

// hueloom-rank with args, in dir, until it ends.
inline testing_support::RunResult rank(const std::string& dir, const std::vector<std::string>& args,
                                       const testing_support::ChildProcess::Options& options = {}) {
  std::vector<std::string> argv{kRank};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::ChildProcess(dir, argv, options).wait();
}

// The same with input on its standard input.
inline testing_support::RunResult rank(const std::string& dir, const std::vector<std::string>& args,
                                       const std::string& input) {
  testing_support::ChildProcess::Options options;
  options.input = input;
  return rank(dir, args, options);
}

#endif  // HUELOOM_TESTS_RANK_RANK_RUN_H_
