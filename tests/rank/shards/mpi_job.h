// What the tests of hueloom-rank-mpi's jobs share: the programs, a fixture
// that skips without Open MPI and sets the job's environment, mpirun's
// command line, and a library split into shard stores.
#ifndef HUELOOM_TESTS_RANK_SHARDS_MPI_JOB_H_
#define HUELOOM_TESTS_RANK_SHARDS_MPI_JOB_H_

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shard_library.h"

inline const std::string kRank = std::string(HUELOOM_TEST_PREFIX) + "/bin/hueloom-rank";
inline const std::string kMpiProgram = HUELOOM_MPI_PROGRAM;
inline const std::string kMpirun = HUELOOM_MPIRUN;

class MpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kMpiProgram.empty() || kMpirun.empty())
      GTEST_SKIP() << "Open MPI not found (mpirun, libopenmpi-dev): hueloom-rank-mpi is not "
                      "built (scripts/setup-deps.sh test installs them)";
    // Open MPI refuses root unless told twice.
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    // Open MPI keeps allocations past MPI_Finalize in components it has
    // already unloaded, so a sanitized build's leak check fails every job
    // on frames it cannot even name. Only the leak check is off, and only
    // for the job: the code the job runs is hueloom-rank's own, checked for
    // leaks by its tests, and the other sanitizer checks stay on.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
  }
};

// mpirun's command line for hueloom-rank-mpi with args, in processes
// processes (more than the CPUs allowed).
inline std::vector<std::string> mpirunArgv(int processes, const std::vector<std::string>& args) {
  std::vector<std::string> argv{kMpirun, "--oversubscribe", "-np", std::to_string(processes),
                                kMpiProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The library indexed as shards shard stores, each its --shard K/shards:
// "-s", STORE for each, in order.
inline std::vector<std::string> shardStoreArgs(const ShardLibrary& library, int shards) {
  std::vector<std::string> args;
  for (int k = 1; k <= shards; ++k) {
    const std::string store = library.path("shard-" + std::to_string(k) + ".db");
    library.index(store, static_cast<std::size_t>(k), static_cast<std::size_t>(shards));
    args.insert(args.end(), {"-s", store});
  }
  return args;
}

#endif  // HUELOOM_TESTS_RANK_SHARDS_MPI_JOB_H_
