#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/pipe_write.h"

namespace korvane::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const ProgramOptions& options,
                           Collect collect, bool withInput) {
  int inPipe[2] = {-1, -1};
  int outPipe[2];
  if (withInput && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int outFd = collect == Collect::kOutputAndError ? outPipe[1] : -1;
  pid_ = startProgram(program, args, options, inPipe[0], outFd, outPipe[1]);
  if (withInput) ::close(inPipe[0]);
  ::close(outPipe[1]);
  input_ = inPipe[1];
  reader_ = std::thread([this, fd = outPipe[0]] { this->collect(fd); });
}

ChildProcess::~ChildProcess() {
  if (!waitExit(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    waitExit(kHangGuard);
  }
  closeInput();
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::collect(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      outputClosed_ = true;
      grew_.notify_all();
      break;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    grew_.notify_all();
  }
  ::close(fd);
}

void ChildProcess::write(std::string_view text) {
  // A child that already ended (a refused handshake, say) just misses the input.
  if (input_ >= 0) (void)writeToPipe(input_, text);
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

bool ChildProcess::waitUntil(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  grew_.wait_for(lock, timeout, [&] { return done(output_) || outputClosed_; });
  return done(output_);
}

bool ChildProcess::waitForOutput(std::string_view fragment, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&](const std::string& output) { return output.find(fragment) != std::string::npos; },
      timeout);
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Let the reader take the last lines, so the output shows why the child ended (a
      // loaded machine may take a while to drain the pipe; a child that left a
      // grandchild holding it open is not waited for beyond this).
      std::unique_lock lock(mutex_);
      grew_.wait_for(lock, std::chrono::seconds(30), [&] { return outputClosed_; });
      return status_;
    }
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::signal(int number) {
  if (!status_) ::kill(pid_, number);
}

void ChildProcess::kill() {
  if (!waitExit(std::chrono::milliseconds(0))) ::kill(pid_, SIGKILL);
  waitExit(kHangGuard);
}

}  // namespace korvane::testing
