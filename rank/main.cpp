// hueloom-rank's entry point: the command line (rank/command_line.h), then
// the run (rank/run.h). The one place that chooses where things go: the
// results to standard output, every message to standard error.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "rank/command_line.h"
#include "rank/run.h"
#include "report.h"

int main(int argc, char** argv) {
  Hueloom::RankCommand command;
  // Help and the version are written whole by one loop of write calls, so
  // that the errno of the one that fails is the reason given.
  std::ostringstream text;
  const int status = Hueloom::parseRankCommand(argc, argv, &command, text, std::cerr);
  if (status != Hueloom::kRunGoesOn) {
    const std::string bytes = text.str();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t put = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        std::cerr << "hueloom-rank: cannot write standard output: "
                  << std::strerror(put < 0 ? errno : EIO) << '\n';
        return 1;
      }
      done += static_cast<std::size_t>(put);
    }
    return status;
  }
  return Hueloom::runRank(command, std::cout, Hueloom::standardError());
}
