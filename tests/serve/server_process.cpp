/*
 * Forks a program with pipes on its three standard streams, so that a test can talk to it while it
 * runs. A thread of its own drains standard error into errors_ under lock_ and announces each
 * change on changed_, which waitForError() and wait() sleep on. Standard output is read by the
 * caller's thread through outBuffer_, shared by firstLine() and wait(). ready() has to succeed
 * before port_ and token_ hold anything.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <stdexcept>

namespace serve_testing {

namespace {

// Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& dir, const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipes");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("no fork");
  if (pid_ == 0) {
    // The copies dup2 makes lack the close-on-exec flag, so the program keeps these three while
    // the pipes' own descriptors close at execv.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  // The child's ends must go here too: a write end left open in this process would keep output_
  // and error_ from ever reaching their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  errorReader_ = std::thread([this] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(error_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // Locked only after read() returns, so a silent program does not block those who want
      // errors_.
      std::lock_guard<std::mutex> lock(lock_);
      if (n <= 0) {
        errorEnded_ = true;
        changed_.notify_all();
        return;
      }
      errors_.append(chunk, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  });
}

ServerProcess::~ServerProcess() {
  // A status_ of 0 or more means wait() has already reaped the child, whose pid may by now belong
  // to another process.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
  // Joined before error_ is closed, since the thread reads from it.
  if (errorReader_.joinable()) errorReader_.join();
  if (input_ >= 0) close(input_);
  close(output_);
  close(error_);
}

std::string ServerProcess::firstLine() {
  for (;;) {
    const std::size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      const std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return line;
    }
    char chunk[1024];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A last line without a newline stays in outBuffer_, where wait() can still hand it out.
    if (n <= 0) return "";
    outBuffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ServerProcess::ready() {
  const std::string line = firstLine();
  static const std::regex kAddress("http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64})");
  std::smatch m;
  if (!std::regex_match(line, m, kAddress)) return false;
  port_ = static_cast<unsigned>(std::stoul(m[1]));
  token_ = m[2];
  return true;
}

bool ServerProcess::waitForError(const std::string& text, int count) {
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [&] {
    return errorEnded_ || occurrences(errors_, text) >= static_cast<std::size_t>(count);
  });
  return occurrences(errors_, text) >= static_cast<std::size_t>(count);
}

std::string ServerProcess::errors() {
  std::lock_guard<std::mutex> lock(lock_);
  return errors_;
}

void ServerProcess::closeInput() {
  // The -1 keeps the destructor from closing the descriptor a second time.
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void ServerProcess::signal(int number) { kill(pid_, number); }

int ServerProcess::wait(std::string* rest) {
  if (status_ < 0) {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // Kept for later calls, which skip the waiting; an end by SIGTERM (15) gives 143.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // What it wrote last may still be in the pipe when it has ended: its
    // messages are whole once the pipe's last writer (it, or a helper it
    // forked) has closed it.
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return errorEnded_; });
  }
  if (rest != nullptr) {
    char chunk[1024];
    ssize_t n;
    while ((n = read(output_, chunk, sizeof chunk)) > 0)
      outBuffer_.append(chunk, static_cast<std::size_t>(n));
    *rest = outBuffer_;
  }
  return status_;
}

}  // namespace serve_testing
