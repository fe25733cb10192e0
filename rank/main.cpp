// hueloom-rank's entry point: the command line (rank/command_line.h), then
// the run (rank/run.h). The one place that chooses where things go: the
// results to standard output, every message to standard error.
#include <iostream>

#include "rank/command_line.h"
#include "rank/run.h"
#include "report.h"

int main(int argc, char** argv) {
  Hueloom::RankCommand command;
  const int status = Hueloom::parseRankCommand(argc, argv, &command, std::cout, std::cerr);
  if (status != Hueloom::kRunGoesOn) {
    std::cout.flush();
    if (std::cout) return status;
    std::cerr << "hueloom-rank: cannot write standard output\n";
    return 1;
  }
  return Hueloom::runRank(command, std::cout, Hueloom::standardError());
}
