// hueloom-rank's entry point: the command line (rank/command_line.h), then
// the run (rank/run.h). The one place that chooses where things go: the
// results to standard output, every message to standard error; the one
// place that asks which of them are terminals; and, for a run a signal
// asked to end (rank/interruption.h), how the process ends.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "common/reporter.h"
#include "rank/command_line.h"
#include "rank/interruption.h"
#include "rank/run.h"

int main(int argc, char** argv) {
  Hueloom::ConsoleReporter reporter(Hueloom::kRankErrorLead);
  Hueloom::RankCommand command;
  // Help and the version are written whole by one loop of write calls, so
  // that the errno of the one that fails is the reason given.
  std::ostringstream text;
  if (const std::optional<int> status =
          Hueloom::parseRankCommand(argc, argv, &command, text, reporter)) {
    const std::string bytes = text.str();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t put = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        reporter.error(std::string("cannot write standard output: ") +
                       std::strerror(put < 0 ? errno : EIO));
        return 1;
      }
      done += static_cast<std::size_t>(put);
    }
    return *status;
  }
  // On a terminal a person watches the run: the summary is theirs (every
  // warning of a kind that repeats is -v's).
  if (isatty(STDERR_FILENO) == 1) command.summary = true;
  Hueloom::Terminals terminals;
  terminals.input = isatty(STDIN_FILENO) == 1;
  terminals.output = isatty(STDOUT_FILENO) == 1;
  const int ended = Hueloom::runRank(command, terminals, std::cout, reporter);
  // A run that a signal asked to end has kept what it finished and let go
  // of what it held; the process ends as the signal would have ended it.
  if (Hueloom::interruption() != 0) Hueloom::endBySignal(Hueloom::interruption());
  return ended;
}
