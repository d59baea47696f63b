#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runner/capture/capture.hpp"
#include "runner/capture/console_line.hpp"
#include "runner/notice/notice.hpp"
#include "runner/registry/assert.hpp"
#include "runner/registry/render.hpp"
#include "runner/text/process_exit.hpp"
#include "runner/text/write_all.hpp"
#include "testrun/death.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TESTRUN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TESTRUN_LEAK_CHECKED 1
#endif
#endif

#if defined(TESTRUN_LEAK_CHECKED)
namespace {
bool in_death_child = false;  // only ever set in the child, a copy of the process
}  // namespace
// A child that ends through exit() leaves the parent's heap unfreed, which is no leak: the leak
// check at its end would change the status it ends with.
extern "C" int __lsan_is_turned_off() { return in_death_child ? 1 : 0; }
#endif

namespace testrun {
namespace {

// What the child tells the parent when the statement did not end it: 'R' and nothing else
// when it returned, 'T' and the exception's text when it threw.
constexpr char returned = 'R';
constexpr char threw = 'T';

// Reads the child's output and its word until both pipes end, or until the child itself has
// ended: a process the statement left behind may hold them open for as long as it lives.
void read_from_child(pid_t child, int output, int verdict, std::string& printed, std::string& word) {
  const ProcessExit exited(child);
  struct Source {
    int fd;
    std::string* into;
  };
  Source sources[2] = {{output, &printed}, {verdict, &word}};
  char chunk[4096];
  const auto take = [&](Source& source) {
    const ssize_t got = ::read(source.fd, chunk, sizeof chunk);
    if (got > 0) {
      source.into->append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      source.fd = -1;
    }
  };
  while (sources[0].fd >= 0 || sources[1].fd >= 0) {
    pollfd watched[3] = {{sources[0].fd, POLLIN, 0}, {sources[1].fd, POLLIN, 0}, {exited.fd(), POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[2].revents != 0) {
      // All the child wrote is in the pipes by now.
      for (Source& source : sources) {
        while (source.fd >= 0 && readable_now(source.fd)) take(source);
      }
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (watched[i].revents != 0) take(sources[i]);
    }
  }
}

std::string signal_words(int number) {
  const char* const description = ::strsignal(number);
  std::string words = "signal " + std::to_string(number);
  if (description != nullptr) words += std::string(" (") + description + ")";
  return words;
}

std::string expected_words(ProcessEnd end) {
  return end.kind == ProcessEnd::Kind::signal ? "is killed by " + signal_words(end.value)
                                              : "exits with status " + std::to_string(end.value);
}

// The child's side: the statement with the child's output going to `output`, then word of how it
// came back if it did. Never returns.
[[noreturn]] void run_child(pid_t parent, int output, int verdict, void (*run)(const void*),
                            const void* statement) {
#if defined(TESTRUN_LEAK_CHECKED)
  in_death_child = true;
#endif
  // A statement that hangs ends with the process that waits for it, however that ends (a
  // signal, a time limit, a crash elsewhere): nothing else would end it. The forking thread
  // waits until the child has ended, so its end is the process's.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);  // already gone before the request
  // The test's capture and console line are the parent's: the child writes straight through.
  (void)set_current_capture(nullptr);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(output, STDERR_FILENO);
  if (output != STDOUT_FILENO && output != STDERR_FILENO) ::close(output);
  std::string word(1, returned);
  try {
    run(statement);
  } catch (...) {
    word = std::string(1, threw) + current_exception_text();
  }
  flush_console_line();
  std::fflush(nullptr);
  (void)write_all(verdict, word);
  ::_exit(0);
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() { 
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void close_write() {
    ::close(write);
    write = -1;
  }
};

}  // namespace

namespace detail {

ChildEnd run_in_child(void (*run)(const void*), const void* statement) {
  ChildEnd end;
  const auto not_run = [&end](const char* why) {
    end.kind = ChildEnd::Kind::not_run;
    end.detail.append(why).append(": ").append(std::strerror(errno));
    return std::move(end);
  };
  Pipe output, verdict;
  if (!output.open() || !verdict.open()) return not_run("no pipe for the child");
  // Nothing buffered in C stdio may come out twice.
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return not_run("no child");
  if (child == 0) {
    keep_backtrace_note_here();
    run_child(parent, output.write, verdict.write, run, statement);
  }
  output.close_write();
  verdict.close_write();
  std::string printed;
  std::string word;
  read_from_child(child, output.read, verdict.read, printed, word);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  end.wait_status = status;
  end.printed.append(printed);
  if (!word.empty() && word[0] == returned) {
    end.kind = ChildEnd::Kind::returned;
  } else if (!word.empty() && word[0] == threw) {
    end.kind = ChildEnd::Kind::threw;
    end.detail.append(word.data() + 1, word.size() - 1);
  } else if (WIFSIGNALED(status)) {
    end.kind = ChildEnd::Kind::killed;
    end.value = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    end.kind = ChildEnd::Kind::exited;
    end.value = WEXITSTATUS(status);
  }
  return end;
}

void check_death(const CheckSite& site, const char* as_written, ProcessEnd end, const char* text,
                 std::size_t text_size, void (*run)(const void*), const void* statement) {
  const std::string_view wanted(text != nullptr ? text : "", text != nullptr ? text_size : 0);
  std::string asked = std::string("assertion failed: `") + as_written + "` " + expected_words(end);
  if (!wanted.empty()) asked += " and prints " + quoted_text(wanted);

  const ChildEnd child = run_in_child(run, statement);
  std::string ended;
  switch (child.kind) {
    case ChildEnd::Kind::not_run: {
      const std::string message = asked + "\n  " + std::string(child.detail.data(), child.detail.size());
      report_check_failure(site, TextBuilder(message.data(), message.size()));
      return;
    }
    case ChildEnd::Kind::returned: ended = "the statement returned"; break;
    case ChildEnd::Kind::threw: ended = "the statement threw " + std::string(child.detail.data(), child.detail.size()); break;
    case ChildEnd::Kind::killed:
      ended = "killed by " + signal_words(child.value);
      if (end.kind == ProcessEnd::Kind::signal && child.value == end.value) ended.clear();
      break;
    case ChildEnd::Kind::exited:
      ended = "exited with status " + std::to_string(child.value);
      if (end.kind == ProcessEnd::Kind::status && child.value == end.value) ended.clear();
      break;
    case ChildEnd::Kind::unknown: ended = "ended in an unknown way"; break;
  }
  const std::string_view printed(child.printed.data(), child.printed.size());
  if (ended.empty() && printed.find(wanted) != std::string::npos) return;
  std::string message = asked;
  message += "\n  ended: " + (ended.empty() ? std::string("as asked") : ended);
  message += "\n  printed: " + quoted_text(printed);
  report_check_failure(site, TextBuilder(message.data(), message.size()));
}

}  // namespace detail
}  // namespace testrun
