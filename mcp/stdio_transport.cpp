#include "mcp/stdio_transport.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "access/call_deadline.h"
#include "base/json_value.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"
#include "mcp/json_rpc.h"

namespace korvane::mcp {

namespace {

// The error name of a failed read or write.
Error ioError(int error) { return error == EPIPE ? Error::BrokenPipe : errorFromFileErrno(error); }

// Federation calls wait on another server for up to their call time; they run beside
// the session so a ping or a local tool is not held behind them. No more than this
// many wait at once: a further one waits for a place before the next line is read.
constexpr std::size_t kFederationCallsInFlight = 4;

// Whether the line is a tools/call of a tool that talks to the central server.
bool isFederationCall(const ToolContext& context, std::string_view line) {
  if (context.central == nullptr) return false;
  if (line.find("memory_fetch") == std::string_view::npos &&
      line.find("memory_share") == std::string_view::npos) {
    return false;
  }
  auto message = readJson(line, kMessageRules);
  if (!message || !message->isObject()) return false;
  const JsonValue* method = message->find("method");
  const JsonValue* params = message->find("params");
  if (method == nullptr || !method->isString() || method->asString() != "tools/call") return false;
  if (params == nullptr || !params->isObject()) return false;
  const JsonValue* name = params->find("name");
  return name != nullptr && name->isString() &&
         (name->asString() == "memory_fetch" || name->asString() == "memory_share");
}

// Tool calls of a --remote run queued for their thread; more wait for a place before
// the next line is read, so the queue holds no more than this many lines.
constexpr std::size_t kRemoteCallsQueued = 256;

// Whether the line is a tools/call of a run whose tools reach an engine in another
// process (--remote).
bool isRemoteCall(const ToolContext& context, std::string_view line) {
  if (context.remote.empty() || line.find("tools/call") == std::string_view::npos) return false;
  auto message = readJson(line, kMessageRules);
  if (!message || !message->isObject()) return false;
  const JsonValue* method = message->find("method");
  return method != nullptr && method->isString() && method->asString() == "tools/call";
}

class StdioSession {
 public:
  StdioSession(LineInput& input, ReplyOutput& output, const ToolContext& context)
      : input_(input), output_(output), context_(context) {}

  // Every call still waiting is answered before the session ends.
  ~StdioSession() {
    joinCalls();
    stopRemoteCalls();
  }

  Result<void> run() {
    auto served = serve();
    joinCalls();
    stopRemoteCalls();
    if (!served) return served;
    std::lock_guard lock(outputMutex_);
    if (callWriteError_) return fail(*callWriteError_);
    return {};
  }

 private:
  Result<void> serve() {
    // Lines are mostly short: the buffer grows towards the limit only for a long one.
    auto reader =
        LineReader::over(input_, kStdioLineLimit, LineReader::LastLine::kNeedsRoomForNewline,
                         {.firstSize = kStdioReadSize, .headBytes = kOversizedHeadBytes});
    if (!reader) return readFailed(reader.error());
    for (;;) {
      auto next = reader->next();
      if (!next) return readFailed(next.error());
      switch (next->event) {
        case LineReader::Event::kEnd: return {};
        case LineReader::Event::kTooLong:
          // Its reply is made from its first bytes, which the reader kept.
          KORVANE_TRY_VOID(refuseOversized(replyToOversizedMessage(next->line, kStdioLineLimit)));
          break;
        case LineReader::Event::kLine: KORVANE_TRY_VOID(answer(next->line)); break;
      }
    }
  }

  static Result<void> readFailed(Error error) {
    log::error(log_scope::kMcp, "Read error: error.", errorName(error));
    return fail(error);
  }

  Result<void> refuseOversized(Result<std::string> reply) {
    log::error(log_scope::kMcp, "Rejected an oversized stdio line (> ", kStdioLineLimit, " bytes)");
    if (!reply) return {};
    return send(*reply);
  }

  // Replies of the session and of the calls beside it go out whole, one at a time.
  Result<void> send(std::string& reply) {
    reply.push_back('\n');
    std::lock_guard lock(outputMutex_);
    if (callWriteError_) return fail(*callWriteError_);
    KORVANE_TRY_VOID(output_.write(reply));
    return output_.flush();
  }

  Result<void> answer(std::string_view line) {
    line = trimCarriageReturn(line);
    if (line.empty()) return {};
    log::debug(log_scope::kMcp, "Read line: ", log::clip(line));
    if (isFederationCall(context_, line)) return startCall(std::string(line));
    if (isRemoteCall(context_, line)) return queueRemoteCall(std::string(line));
    return answerNow(line);
  }

  // A --remote run's tool calls wait on the engine: they run one after another, in the
  // order they came, on a thread beside the session, so ping and the other methods
  // are answered meanwhile. Each keeps to its deadline from the moment its line was
  // read, the wait in the queue included, so none is answered later than that.
  Result<void> queueRemoteCall(std::string line) {
    const access::CallClock::time_point deadline =
        access::CallClock::now() +
        std::chrono::duration_cast<access::CallClock::duration>(context_.remoteDeadline);
    std::unique_lock lock(remoteMutex_);
    remoteChanged_.wait(lock, [&] { return remoteQueue_.size() < kRemoteCallsQueued; });
    remoteQueue_.push_back({std::move(line), deadline});
    if (!remoteWorker_.joinable()) {
      try {
        remoteWorker_ = std::thread([this] { runRemoteCalls(); });
      } catch (const std::system_error&) {
        // No thread to spare: the call is answered in line.
        RemoteCall call = std::move(remoteQueue_.back());
        remoteQueue_.pop_back();
        lock.unlock();
        access::CallDeadlineScope scope(call.deadline);
        return answerNow(call.line);
      }
    }
    remoteChanged_.notify_all();
    return {};
  }

  void runRemoteCalls() {
    std::unique_lock lock(remoteMutex_);
    for (;;) {
      remoteChanged_.wait(lock, [&] { return !remoteQueue_.empty() || remoteClosing_; });
      if (remoteQueue_.empty()) return;
      RemoteCall call = std::move(remoteQueue_.front());
      remoteQueue_.pop_front();
      remoteChanged_.notify_all();
      lock.unlock();
      {
        access::CallDeadlineScope scope(call.deadline);
        if (auto sent = answerNow(call.line); !sent) {
          std::lock_guard output(outputMutex_);
          if (!callWriteError_) callWriteError_ = sent.error();
        }
      }
      lock.lock();
    }
  }

  // Lets the thread answer what is queued, then ends it.
  void stopRemoteCalls() {
    {
      std::lock_guard lock(remoteMutex_);
      remoteClosing_ = true;
    }
    remoteChanged_.notify_all();
    if (remoteWorker_.joinable()) remoteWorker_.join();
  }

  Result<void> answerNow(std::string_view line) {
    auto reply = handleRequest(context_, line);
    if (!reply) {
      logHandlerError(reply.error());
      reply = replyToFailedRequest(line, reply.error());
      if (!reply) return {};
    }
    if (reply->empty()) return {};
    return send(*reply);
  }

  Result<void> startCall(std::string line) {
    {
      std::unique_lock lock(callsMutex_);
      callsChanged_.wait(lock, [&] { return callsRunning_ < kFederationCallsInFlight; });
      ++callsRunning_;
    }
    reapFinishedCalls();
    auto text = std::make_shared<const std::string>(std::move(line));
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      calls_.push_back({std::thread([this, text, done] {
                          if (auto sent = answerNow(*text); !sent) {
                            std::lock_guard lock(outputMutex_);
                            if (!callWriteError_) callWriteError_ = sent.error();
                          }
                          done->store(true);
                          std::lock_guard lock(callsMutex_);
                          --callsRunning_;
                          callsChanged_.notify_all();
                        }),
                        done});
    } catch (const std::system_error&) {
      // No thread to spare: the call is answered in line.
      {
        std::lock_guard lock(callsMutex_);
        --callsRunning_;
      }
      return answerNow(*text);
    }
    return {};
  }

  void reapFinishedCalls() {
    std::erase_if(calls_, [](Call& call) {
      if (!call.done->load()) return false;
      call.thread.join();
      return true;
    });
  }

  void joinCalls() {
    for (Call& call : calls_) {
      if (call.thread.joinable()) call.thread.join();
    }
    calls_.clear();
  }

  struct Call {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  LineInput& input_;
  ReplyOutput& output_;
  const ToolContext& context_;
  std::mutex outputMutex_;
  std::optional<Error> callWriteError_;
  std::mutex callsMutex_;
  std::condition_variable callsChanged_;
  std::size_t callsRunning_ = 0;
  std::vector<Call> calls_;

  struct RemoteCall {
    std::string line;
    access::CallClock::time_point deadline;
  };
  std::mutex remoteMutex_;
  std::condition_variable remoteChanged_;
  std::deque<RemoteCall> remoteQueue_;
  bool remoteClosing_ = false;
  std::thread remoteWorker_;
};

}  // namespace

Result<std::size_t> FileLineInput::read(char* buffer, std::size_t max) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, max);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // A peer that went away counts as the end of what it sent.
    if (errno == ECONNRESET) return std::size_t{0};
    return fail(ioError(errno));
  }
}

Result<void> FileReplyOutput::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kStdioReadSize) KORVANE_TRY_VOID(flush());
  if (bytes.size() >= kStdioReadSize) {
    buffer_.append(bytes);
    return flush();
  }
  buffer_.append(bytes);
  return {};
}

Result<void> FileReplyOutput::flush() {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      buffer_.clear();
      return fail(ioError(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer_.clear();
  return {};
}

Result<void> serveStdio(LineInput& input, ReplyOutput& output, const ToolContext& context) {
  StdioSession session(input, output, context);
  return session.run();
}

}  // namespace korvane::mcp
