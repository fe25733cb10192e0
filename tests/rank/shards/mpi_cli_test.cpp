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

#include "mpi_job.h"
#include "shard_library.h"
#include "test_support.h"

namespace {

using testing_support::RunResult;

class MpiJob : public MpiTest {
 protected:
  // hueloom-rank-mpi with args in a job of processes processes, in dir.
  static RunResult job(const std::string& dir, int processes,
                       const std::vector<std::string>& args) {
    return testing_support::ChildProcess(dir, mpirunArgv(processes, args)).wait();
  }
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(MpiJob, AnyNumberOfProcessesAnswersAsOneProcess) {
  const ShardLibrary library(kRank);
  const std::vector<std::string> storeArgs = shardStoreArgs(library, 3);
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
