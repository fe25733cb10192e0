// hueloom-rank's entry point: the command line (rank/command_line.h), then
// the run (rank/run.h). The one place that chooses where things go: the
// results to standard output, every message to standard error; and the one
// that takes the signals that ask a run to end (rank/interruption.h).
#include <unistd.h>

#include <iostream>

#include "rank/command_line.h"
#include "rank/interruption.h"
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
  // On a terminal a person watches the run: the summary is theirs.
  if (isatty(STDERR_FILENO) == 1) command.verbose = true;
  int ended;
  {
    Hueloom::InterruptionScope signals;
    ended = Hueloom::runRank(command, std::cout, Hueloom::standardError());
  }
  // Asked to end, the run has kept what it finished; the process ends as
  // the signal would have ended it.
  if (Hueloom::interruption() != 0) Hueloom::endBySignal(Hueloom::interruption());
  return ended;
}
