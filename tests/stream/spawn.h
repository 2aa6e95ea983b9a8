// A tool started with standard streams the test makes itself: a file under
// a file-size limit, or a pipe that the test reads or writes at its own pace
// and has made non-blocking. SIGXFSZ and SIGPIPE are set in the child, so the
// run meets them as a shell's child would, whatever the test runner's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace spawn {

namespace fs = std::filesystem;

struct Streams {
  int in = -1;   // standard input; /dev/null where -1
  int out = -1;  // standard output; /dev/null where -1
  std::optional<rlim_t> file_size_limit;
  bool sigpipe_ignored = false;

  Streams& withIn(int fd) {
    in = fd;
    return *this;
  }
  Streams& withOut(int fd) {
    out = fd;
    return *this;
  }
  Streams& withFileSizeLimit(rlim_t bytes) {
    file_size_limit = bytes;
    return *this;
  }
  Streams& withSigpipeIgnored(bool ignored) {
    sigpipe_ignored = ignored;
    return *this;
  }
};

// A started tool; standard error goes to a file of its own, read by finish().
class Tool {
 public:
  Tool(const fs::path& cwd, const std::string& binary, const std::vector<std::string>& args,
       const Streams& streams) {
    const std::string err = (capture_ / "err").string();
    // Everything the child needs is made before the fork: after it, the
    // child makes only calls that are safe there.
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = streams.in >= 0 ? streams.in : null;
    const int out = streams.out >= 0 ? streams.out : null;
    pid_ = ::fork();
    if (pid_ == 0) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGXFSZ, &dfl, nullptr);
      struct sigaction pipe {};
      pipe.sa_handler = streams.sigpipe_ignored ? SIG_IGN : SIG_DFL;
      ::sigaction(SIGPIPE, &pipe, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (streams.file_size_limit) {
        const rlimit limit{*streams.file_size_limit, *streams.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(120);
      }
      if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(121);
      if (::chdir(cwd.c_str()) != 0) ::_exit(122);
      ::execv(pointers[0], pointers.data());
      ::_exit(123);
    }
    ::close(null);
    ::close(err_fd);
    EXPECT_GT(pid_, 0) << "fork failed";
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  ~Tool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits for the end of the run, 60 seconds at most (a run that waits
  // longer is stuck, and is killed): its exit status, or 128 + the signal
  // that ended it; `err` is what it wrote to standard error.
  int finish(std::string& err) {
    int status = 0;
    for (int waited = 0; ::waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
      if (waited == 6000) {
        ADD_FAILURE() << "the run is stuck";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(10000);
    }
    pid_ = -1;
    err = harness::readFile(capture_ / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  harness::TempDir capture_;
  pid_t pid_ = -1;
};

// A pipe, both ends closed on exec; close() ends one of them early.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close(read);
    close(write);
  }
  static void close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// While it lives, SIGPIPE is ignored in the test program: a write to a pipe
// whose reader is gone fails with EPIPE.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved_);
  }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;
  ~SigpipeIgnored() { ::sigaction(SIGPIPE, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

// Makes the open file under `fd` non-blocking, as a parent may leave it.
inline void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ASSERT_GE(flags, 0);
  ASSERT_EQ(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
}

// The bytes waiting in a pipe.
inline int waiting(int fd) {
  int n = -1;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &n), 0);
  return n;
}

inline void pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace spawn
