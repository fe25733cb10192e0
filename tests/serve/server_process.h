// hueloom-rank --serve run as a user runs it, for whole-run tests: its
// printed address read as soon as it is there, its standard error kept
// and waited on, SIGTERM sent and its end waited for.
#ifndef HUELOOM_TESTS_SERVE_SERVER_PROCESS_H_
#define HUELOOM_TESTS_SERVE_SERVER_PROCESS_H_

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serve_testing {

class ServerProcess {
 public:
  // Starts program with args in dir; standard input a pipe kept open
  // until closeInput().
  ServerProcess(const std::string& dir, const std::vector<std::string>& argv);
  ~ServerProcess();  // kills it when still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The first line of standard output (the address), "" when the program
  // ends first.
  std::string firstLine();
  unsigned port() const { return port_; }
  const std::string& token() const { return token_; }
  // Reads the address and its port and token; false when there is none.
  bool ready();

  // Waits until standard error holds text (count times), or the program
  // ends; whether it does.
  bool waitForError(const std::string& text, int count = 1);
  std::string errors();

  void closeInput();
  void signal(int number);
  // Waits for the end, and for its standard error to close: the exit
  // status, or 128 + signal. Whatever more it wrote on standard output is
  // in *rest.
  int wait(std::string* rest = nullptr);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, error_ = -1;
  std::string outBuffer_;
  unsigned port_ = 0;
  std::string token_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string errors_;
  bool errorEnded_ = false;
  std::thread errorReader_;
  int status_ = -1;
};

}  // namespace serve_testing

#endif  // HUELOOM_TESTS_SERVE_SERVER_PROCESS_H_
