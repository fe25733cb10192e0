// The signals that ask a run to end, each case in a child process of its
// own, since the cases end processes: the first is recorded, Ctrl-C
// pressed again ends the process by its default action while the same
// request sent again by a process does not, one ignored from the start
// stays ignored, and the end by a signal is an end by that signal.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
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

// Makes a new pseudo-terminal the controlling terminal of this process,
// in a session of its own, with the line discipline's signals on (as a
// terminal is made); returns its master side, or -1. Writing ^C there is
// Ctrl-C pressed: the kernel sends SIGINT to this process.
int becomeTerminalOwner() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0) return -1;
  const char* name = ptsname(master);
  // The first terminal a session leader opens is its controlling one.
  return name != nullptr && open(name, O_RDWR) >= 0 ? master : -1;
}

// Presses Ctrl-C on the terminal of master and waits until the signal has
// been handled (it comes from the line discipline, after write returns);
// a SIGINT that ends the process never returns here.
void pressCtrlC(int master) {
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &before);
  if (write(master, "\x03", 1) == 1) {
    sigset_t open = before;
    sigdelset(&open, SIGINT);
    sigsuspend(&open);  // returns once a handler has run
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

TEST(Interruption, TheFirstSignalIsARequestCtrlCAgainAnEnd) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(s);
    // Recorded, and the process goes on to its own end.
    EXPECT_EQ(endOf([s] {
                InterruptionScope scope;
                raise(s);
                return interruption() == s ? 3 : 4;
              }),
              "exit 3");
    // The same request again, as timeout(1) sends it to the process and
    // then to its group, and any other signal after it: nothing changes.
    for (int then : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(then);
      EXPECT_EQ(endOf([s, then] {
                  InterruptionScope scope;
                  kill(getpid(), s);
                  kill(getpid(), then);
                  return interruption() == s ? 5 : 6;
                }),
                "exit 5");
    }
    // Ctrl-C pressed after it ends the process by the default action.
    EXPECT_EQ(endOf([s] {
                const int terminal = becomeTerminalOwner();
                if (terminal < 0) return 1;
                InterruptionScope scope;
                raise(s);
                pressCtrlC(terminal);
                return 7;
              }),
              "signal " + std::to_string(SIGINT));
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
  // Ctrl-C pressed twice: the first a request, the second an end.
  EXPECT_EQ(endOf([] {
              const int terminal = becomeTerminalOwner();
              if (terminal < 0) return 1;
              InterruptionScope scope;
              pressCtrlC(terminal);
              if (interruption() != SIGINT) return 2;
              pressCtrlC(terminal);
              return 3;
            }),
            "signal " + std::to_string(SIGINT));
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
