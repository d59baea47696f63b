// The floor of one process per test: COUNT children that do nothing, forked, ended with _exit
// and reaped by PROCESSES forking processes side by side, each holding MIB mebibytes of
// memory of its own that every fork copies the mapping of (the runner's launchers hold the
// test list and the registry). No pipe, no output file, no test: whatever forks a process per
// test pays at least this.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fork_children(std::size_t count, std::size_t mebibytes) {
  std::vector<char> held(mebibytes << 20);
  std::memset(held.data(), 1, held.size());  // its own pages, not the parent's
  for (std::size_t i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child < 0) ::_exit(1);
    // The read keeps the memory from being optimised away; it copies nothing.
    if (child == 0) ::_exit(held.empty() ? 0 : held[i % held.size()] - 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ::_exit(1);
  }
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s COUNT PROCESSES MIB\n", argv[0]);
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  const std::size_t processes = std::max<std::size_t>(1, std::strtoull(argv[2], nullptr, 10));
  const std::size_t mebibytes = std::strtoull(argv[3], nullptr, 10);
  std::vector<pid_t> forkers;
  for (std::size_t p = 0; p < processes; ++p) {
    // The first ones take the remainder, so the counts add up to COUNT.
    const std::size_t share = count / processes + (p < count % processes ? 1 : 0);
    const pid_t forker = ::fork();
    if (forker < 0) return 1;
    if (forker == 0) fork_children(share, mebibytes);
    forkers.push_back(forker);
  }
  int failed = 0;
  for (const pid_t forker : forkers) {
    int status = 0;
    while (::waitpid(forker, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
  }
  return failed;
}
