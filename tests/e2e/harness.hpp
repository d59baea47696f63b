#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// One run of a built executable.
struct Invocation {
  std::string program;                // path of the executable
  std::vector<std::string> args{};      // after the program path
  // The whole environment besides PATH, HOME and the settings passed through (run()).
  std::map<std::string, std::string> env{};
  bool stdout_is_terminal = false;    // standard output on a pseudo-terminal (raw mode)
  bool close_stdout = false;          // start with standard output closed
  std::optional<std::string> cwd{};
  // Read only this many bytes of standard output, then close the read end.
  std::optional<std::size_t> stdout_limit{};

  // A signal sent to the program while it runs, once its condition holds.
  struct Signal {
    int number;
    std::string after_file{};    // once this file exists
    std::string after_stderr{};  // once standard error holds this text
  };
  std::vector<Signal> signals{};  // sent in order
  // Standard output is not read from the first signal on until the program has gone (or
  // five seconds after the last signal), so that an ending that writes much is still writing
  // when the next signal comes, and cannot finish unless the program goes on.
  bool hold_stdout_while_signalling = false;
  // Standard output is not read during this many milliseconds from the start (a slow reader).
  int stdout_held_ms = 0;
  // A program still running this long after its start is killed (SIGKILL), so that a hang fails
  // its test instead of holding the suite; what it wrote until then is kept.
  std::optional<std::chrono::milliseconds> bound{};
  // The program leads a process group of its own, which its signals (and the bound's SIGKILL)
  // reach as a whole, as a terminal's Ctrl-C reaches its foreground group.
  bool own_group = false;
};

struct Outcome {
  std::string out;
  std::string err;
  int exit_code = -1;  // when the process exited
  int signal = 0;      // when a signal ended it
  bool overran = false;  // killed for running past Invocation::bound
};

Outcome run(const Invocation& invocation);

// Path of an executable at the top of the build directory.
std::string built(const std::string& name);

// Whether `text` matches `pattern` as a whole. The pattern is literal text except for:
//   {TID}  a decimal thread number      {TIME}  a decimal number such as 0.00 or 0.0004211
//   {ANY}  any text, line feeds included (shortest match)
bool matches(const std::string& text, const std::string& pattern);

// A fresh, empty temporary directory, removed by the caller's fixture when wanted.
std::string temp_dir();

std::string read_file(const std::string& path);

// Whether the process `pid` is gone (or a zombie nobody reaped) within `patience`.
bool ends_within(int pid, std::chrono::milliseconds patience);

}  // namespace e2e
