// The signals that ask a run to end, each case in a child process of its
// own, since the cases end processes: the first is recorded, a second ends
// the process by its default action, one ignored from the start stays
// ignored, and the end by a signal is an end by that signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rank/interruption.h"

namespace {

using Hueloom::endBySignal;
using Hueloom::interruption;
using Hueloom::InterruptionScope;

// How a child that runs body ended: "exit N" or "signal N".
std::string endOf(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST(Interruption, TheFirstSignalIsARequestTheSecondAnEnd) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(s);
    // Recorded, and the process goes on to its own end.
    EXPECT_EQ(endOf([s] {
                InterruptionScope scope;
                raise(s);
                return interruption() == s ? 3 : 4;
              }),
              "exit 3");
    // A second one ends it by the default action.
    EXPECT_EQ(endOf([s] {
                InterruptionScope scope;
                raise(s);
                raise(s);
                return 5;
              }),
              "signal " + std::to_string(s));
    // Out of the scope, the disposition the process had is back.
    EXPECT_EQ(endOf([s] {
                { InterruptionScope scope; }
                raise(s);
                return 6;
              }),
              "signal " + std::to_string(s));
    // The end that stands for it.
    EXPECT_EQ(endOf([s]() -> int { endBySignal(s); }), "signal " + std::to_string(s));
  }
  // A signal the process was started to ignore (nohup) stays ignored.
  EXPECT_EQ(endOf([] {
              signal(SIGHUP, SIG_IGN);
              InterruptionScope scope;
              raise(SIGHUP);
              return interruption() == 0 ? 7 : 8;
            }),
            "exit 7");
  // A new scope forgets the signal of the last.
  EXPECT_EQ(endOf([] {
              {
                InterruptionScope scope;
                raise(SIGTERM);
              }
              InterruptionScope again;
              return interruption() == 0 ? 9 : 10;
            }),
            "exit 9");
}

}  // namespace
