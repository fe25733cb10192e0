// Jobs of hueloom-rank-mpi under mpirun on this machine: with 1, 2 and 4
// processes (more than the stores: a process with none searches nothing)
// its output is byte for byte the installed hueloom-rank's over the same
// stores, in every format it writes, under both distances, ties included;
// a process whose store cannot be read ends the job with its message and
// nothing written.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shard_library.h"
#include "test_support.h"

namespace {

using testing_support::RunResult;

const std::string kRank = std::string(HUELOOM_TEST_PREFIX) + "/bin/hueloom-rank";
const std::string kMpiProgram = HUELOOM_MPI_PROGRAM;
const std::string kMpirun = HUELOOM_MPIRUN;

class MpiJob : public ::testing::Test {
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

  // hueloom-rank-mpi with args in a job of processes processes, in dir.
  static RunResult job(const std::string& dir, int processes,
                       const std::vector<std::string>& args) {
    std::vector<std::string> argv{kMpirun, "--oversubscribe", "-np", std::to_string(processes),
                                  kMpiProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::ChildProcess(dir, argv).wait();
  }
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(MpiJob, AnyNumberOfProcessesAnswersAsOneProcess) {
  const ShardLibrary library(kRank);
  std::vector<std::string> stores;
  for (int k = 1; k <= 3; ++k) {
    stores.push_back(library.path("shard-" + std::to_string(k) + ".db"));
    library.index(stores.back(), static_cast<std::size_t>(k), 3);
  }
  std::vector<std::string> storeArgs;
  for (const std::string& store : stores) storeArgs.insert(storeArgs.end(), {"-s", store});
  for (const char* distance : {"perceptual", "rgb"})
    for (const char* format : {"text", "tsv", "json"}) {
      std::vector<std::string> args =
          joined(storeArgs, joined(library.queries("5"),
                                   {"-p", "any blue:60", "-d", distance, "-f", format, "-j", "2"}));
      if (std::string(format) != "tsv") args.push_back("-e");
      const RunResult expected = library.run(args);
      ASSERT_EQ(expected.status, 0) << expected.err;
      for (int processes : {1, 2, 4}) {
        SCOPED_TRACE(std::string(distance) + ", " + format + ", " + std::to_string(processes) +
                     " processes");
        const RunResult got = job(library.dir.path(), processes, args);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, expected.out);
      }
    }
}

TEST_F(MpiJob, AProcessWhoseStoreCannotBeReadEndsTheJob) {
  const ShardLibrary library(kRank);
  const std::string good = library.path("good.db");
  library.index(good);
  const std::string bad = library.path("bad.db");
  testing_support::writeFile(bad, "not a store\n");
  // Process 1 of 2 opens the second store.
  const RunResult r = job(library.dir.path(), 2, {"-s", good, "-s", bad, "-p", "red"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("hueloom-rank-mpi: store \"" + bad + "\" is not a SQLite database"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testing_support::readFile(bad), "not a store\n");
}

}  // namespace
