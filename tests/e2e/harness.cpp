/*
 * Runs a program with a controlled environment and signal state, gathers its two output streams
 * into an Outcome, and compares text with patterns. `run` prepares descriptors, environment and
 * spawn attributes, starts the child, then loops on poll until both streams have ended, sending
 * signals and enforcing the bound between polls, and last reaps the child for its status. A failed
 * system call that passes through `check` becomes an exception, while a program that exits
 * non-zero or dies by a signal is an ordinary Outcome. The matcher works on strings alone, and
 * `ends_within` looks at /proc through `read_file`.
 */
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

// The message comes from errno, so nothing that may change errno can stand between the failing
// call and this one.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

}  // namespace

Outcome run(const Invocation& inv) {
  int out_pipe[2], err_pipe[2];
  int out_parent = -1, out_child = -1;
  if (inv.stdout_is_terminal) {
    check(::openpty(&out_parent, &out_child, nullptr, nullptr, nullptr) == 0, "openpty");
    // Raw mode turns off output processing; otherwise the terminal would turn each line feed into
    // CR LF and the captured bytes would differ from those written.
    termios raw{};
    ::tcgetattr(out_child, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(out_child, TCSANOW, &raw);
  } else {
    // Close-on-exec keeps the child from inheriting the read ends, which would stop it from
    // getting SIGPIPE once the parent closes its own. The dup2 actions below make copies without
    // the flag, so descriptors 1 and 2 survive.
    check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
    out_parent = out_pipe[0];
    out_child = out_pipe[1];
  }
  check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (inv.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_child, 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (inv.cwd) posix_spawn_file_actions_addchdir_np(&actions, inv.cwd->c_str());

  std::vector<std::string> env_strings = {"PATH=" + env_or("PATH", "/usr/bin:/bin"),
                                          "HOME=" + env_or("HOME", "/root")};
  // Sanitizer settings of the suite's own run reach the programs it runs, and so do the worker
  // mode and the isolation, so that the whole suite runs once more on reused workers and once
  // in a process per test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS",
                           "TESTRUN_REUSE_THREADS", "TESTRUN_ISOLATE"}) {
    // A name the invocation sets itself is skipped here, so its value wins and the variable
    // appears once.
    const char* value = std::getenv(name);
    if (value != nullptr && !inv.env.contains(name)) env_strings.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [k, v] : inv.env) env_strings.push_back(k + "=" + v);
  // The pointers refer into the strings, so they are taken only after the last push_back; a later
  // one could move the strings.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings = {inv.program};
  arg_strings.insert(arg_strings.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The child starts with the default SIGPIPE disposition, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Nor do the signals that interrupt a run stay ignored as in a background job.
  for (const int interrupting : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, interrupting);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (inv.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's pid, which is why kill can address it as
    // -pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawn(&pid, inv.program.c_str(), &actions, &attr, argv.data(), envp.data());
  // The parent's write ends are closed along with these: while it held them, the reads below would
  // never see end of file and the loop would not finish.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_child);
  ::close(err_pipe[1]);
  // posix_spawn returns its error number instead of setting errno, which `check` reads.
  if (spawn_error != 0) {
    errno = spawn_error;
    check(false, "posix_spawn");
  }

  Outcome outcome;
  // Index 0 is standard output and 1 standard error, here and in `sinks`. A descriptor of -1 marks
  // a stream that has ended, and `open_count` counts the others.
  pollfd fds[2] = {{out_parent, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  char buf[65536];
  std::size_t signals_sent = 0;
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_signal{};
  const auto stdout_held = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - started < std::chrono::milliseconds(inv.stdout_held_ms)) return true;
    if (!inv.hold_stdout_while_signalling || signals_sent == 0) return false;
    // Until the program has gone (standard error closed), or seems not to go.
    return fds[1].fd >= 0 && (signals_sent < inv.signals.size() || now - last_signal < std::chrono::seconds(5));
  };
  while (open_count > 0) {
    // `signals_sent` is also the index of the next signal. One whose conditions do not hold yet
    // blocks those behind it; with both conditions set, both must hold.
    while (signals_sent < inv.signals.size()) {
      const Invocation::Signal& next = inv.signals[signals_sent];
      if (!next.after_file.empty() && ::access(next.after_file.c_str(), F_OK) != 0) break;
      if (!next.after_stderr.empty() && outcome.err.find(next.after_stderr) == std::string::npos) break;
      ::kill(inv.own_group ? -pid : pid, next.number);
      ++signals_sent;
      last_signal = std::chrono::steady_clock::now();
    }
    // While something waits, look again every few milliseconds.
    const bool held = stdout_held();
    const bool waiting = signals_sent < inv.signals.size() || held;
    // A file appearing or a hold running out does not wake poll, hence the short wait; -1 blocks
    // until there is output.
    int wait_ms = waiting ? 5 : -1;
    if (inv.bound) {
      // Rounding up keeps the kill from coming early: with 0.4 ms left the count is 1, not 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(started + *inv.bound - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(inv.own_group ? -pid : pid, SIGKILL);
        outcome.overran = true;
        // Processes the program started may hold its pipes open still.
        for (pollfd& open : fds) {
          if (open.fd >= 0) ::close(open.fd);
        }
        break;
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(left.count()) : std::min<int>(wait_ms, static_cast<int>(left.count()));
    }
    const int out_fd = fds[0].fd;
    // The complement is negative for every descriptor, 0 included (5 becomes -6, 0 becomes -1),
    // and the real value is put back right after poll.
    if (held && out_fd >= 0) fds[0].fd = ~out_fd;  // poll skips negative descriptors
    const int ready = ::poll(fds, 2, wait_ms);
    fds[0].fd = out_fd;
    if (ready < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without POLLIN also counts, since only a read tells whether the stream has
      // ended.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        // One read may overshoot: with a limit of 10 and 4096 bytes read, the output is cut to 10.
        // Closing the read end makes the program's later writes to the pipe fail.
        if (i == 0 && inv.stdout_limit && outcome.out.size() >= *inv.stdout_limit) {
          outcome.out.resize(*inv.stdout_limit);
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      } else if (n == 0 || errno != EINTR) {
        // End of file (a pseudo-terminal reports EIO once the child has gone).
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Just one of these applies; the other field keeps its default, -1 or 0.
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

std::string built(const std::string& name) { return std::string(BUILD_DIR) + "/" + name; }

namespace {

// Matches pattern[p..] against text[t..]; recursion depth is bounded by the number of tokens
// in the pattern, not by the length of the text.
bool match_from(std::string_view text, std::string_view pattern) {
  const auto digits = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n;
  };
  while (!pattern.empty()) {
    if (pattern.starts_with("{ANY}")) {
      pattern.remove_prefix(5);
      // The literal text up to the next token must follow somewhere; try each place.
      const std::size_t next_token = pattern.find('{');
      const std::string_view literal = pattern.substr(0, next_token);
      // With no literal to search for (a token, a brace or the end comes next), every position is
      // tried, the end of the text included.
      if (literal.empty()) {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
          if (match_from(text.substr(skip), pattern)) return true;
        }
        return false;
      }
      // For "{ANY}ms" and "12ms 3ms", the try at 2 leaves " 3ms" over and fails; the one at 6
      // matches.
      for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + 1)) {
        if (match_from(text.substr(at), pattern)) return true;
      }
      return false;
    }
    if (pattern.starts_with("{TID}")) {
      // Takes all digits at once and never gives any back, so "{TID}5" cannot match "15".
      const std::size_t n = digits(text);
      if (n == 0) return false;
      text.remove_prefix(n);
      pattern.remove_prefix(5);
      continue;
    }
    if (pattern.starts_with("{TIME}")) {
      std::size_t n = digits(text);
      if (n == 0) return false;
      // "0.0004211" takes 1 + 1 + 7 characters. In "3." the dot has no digit after it and is left
      // for the literal text.
      if (n < text.size() && text[n] == '.' && digits(text.substr(n + 1)) > 0) n += 1 + digits(text.substr(n + 1));
      text.remove_prefix(n);
      pattern.remove_prefix(6);
      continue;
    }
    // Searching from 1 makes a brace that opens no token plain text, and each round consumes at
    // least one character.
    std::size_t literal = pattern.find('{', 1);
    if (literal == std::string_view::npos) literal = pattern.size();
    if (!text.starts_with(pattern.substr(0, literal))) return false;
    text.remove_prefix(literal);
    pattern.remove_prefix(literal);
  }
  return text.empty();
}

}  // namespace

bool matches(const std::string& text, const std::string& pattern) { return match_from(text, pattern); }

std::string temp_dir() {
  std::string tmpl = "/tmp/e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so the string returned holds the real name.
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  return tmpl;
}

// A file that cannot be opened gives an empty string, not an error; `ends_within` takes that as
// the process being gone.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ends_within(int pid, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name, which is in parentheses and may itself contain ")
    // ", so the last occurrence counts: "41 (a) b) Z" gives Z.
    const std::size_t state = stat.rfind(") ");
    if (stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0)) return true;
    // Tested after the look, so even a patience of zero checks once.
    if (std::chrono::steady_clock::now() > until) return false;
    ::usleep(1000);
  }
}

}  // namespace e2e
