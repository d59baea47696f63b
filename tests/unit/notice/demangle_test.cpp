#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/notice/backtrace_demangle.hpp"

namespace {

std::string ours(const std::string& mangled) {
  char buffer[4096];
  return std::string(testrun::demangle_without_allocating(mangled.c_str(), buffer, sizeof buffer));
}

// Built without the demangler, every name stays as it is.
constexpr bool demangles = TESTRUN_TESTS_HAVE_DEMANGLER;

std::string reference(const std::string& mangled) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string();
}

// The names of this program's symbol table that are mangled.
std::vector<std::string> own_mangled_names() {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> names;
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return names;
  std::memcpy(&header, bytes.data(), sizeof header);
  const auto section = [&](std::size_t index) {
    Elf64_Shdr s{};
    if (header.e_shoff + (index + 1) * sizeof s <= bytes.size()) {
      std::memcpy(&s, bytes.data() + header.e_shoff + index * sizeof s, sizeof s);
    }
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_SYMTAB) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
      const char* name = bytes.c_str() + strings.sh_offset + symbol.st_name;
      if (std::strncmp(name, "_Z", 2) == 0) names.emplace_back(name);
    }
  }
  return names;
}

// Every mangled name of this program, std's and the test framework's included, that the
// standard library demangles shows as it shows it. Names with expressions in their types
// (decltype) are left out: the two demanglers' versions parenthesise those differently.
TEST(DemangleWithoutAllocating, AgreesWithTheStandardLibraryOnThisProgramsSymbols) {
  const std::vector<std::string> names = own_mangled_names();
  ASSERT_FALSE(names.empty());
  std::size_t compared = 0;
  for (const std::string& name : names) {
    const std::string expected = reference(name);
    if (name.size() > testrun::longest_demangled_name || expected.empty()) continue;
    if (expected.find("decltype") != std::string::npos) continue;
    EXPECT_EQ(ours(name), demangles ? expected : name) << name;
    ++compared;
  }
  EXPECT_GT(compared, names.size() / 2);
  EXPECT_EQ(ours("_ZN5crash18store_through_nullEv"),
            demangles ? "crash::store_through_null()" : "_ZN5crash18store_through_nullEv");
}

// Parameters of builtin types, one a character: the most stack a name of its length takes.
std::string longest_costliest_name() {
  return "_Z1f" + std::string(testrun::longest_demangled_name - 4, 'i');
}

TEST(DemangleWithoutAllocating, ShowsAsItIsWhatItCannotDemangleOrFit) {
  const std::string too_long = longest_costliest_name() + "i";
  ASSERT_FALSE(reference(too_long).empty());
  for (const std::string& name : {std::string("main"), std::string("_ZN7testrun"), std::string(""), too_long}) {
    EXPECT_EQ(ours(name), name);
  }
  char small[8];
  EXPECT_EQ(testrun::demangle_without_allocating("_ZN5crash18store_through_nullEv", small, sizeof small),
            "_ZN5crash18store_through_nullEv");
}

// What the signal handler below demangles, and where it puts the text: a handler takes no
// arguments.
struct OnSignalStack {
  const char* name = nullptr;
  char buffer[4096] = {};
  std::string_view shown;
};
OnSignalStack on_signal_stack;

void demangle_on_signal_stack(int) {
  on_signal_stack.shown =
      testrun::demangle_without_allocating(on_signal_stack.name, on_signal_stack.buffer, sizeof on_signal_stack.buffer);
}

// A crash report keeps demangle_stack_reserve of its signal stack for the demangler: a signal
// handler on a signal stack of that size, a guard page below it, demangles the longest name it
// is given, of the costliest kind.
TEST(DemangleWithoutAllocating, LongestNameFitsTheStackKeptForIt) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = (testrun::demangle_stack_reserve + page - 1) / page * page;
  void* const mapping = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(::mprotect(mapping, page, PROT_NONE), 0);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = size;
  stack_t previous_stack{};
  ASSERT_EQ(::sigaltstack(&stack, &previous_stack), 0);
  struct sigaction action {};
  action.sa_handler = demangle_on_signal_stack;
  action.sa_flags = SA_ONSTACK;
  struct sigaction previous_action {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_action), 0);

  const std::string name = longest_costliest_name();
  on_signal_stack.name = name.c_str();
  ::raise(SIGUSR1);
  EXPECT_EQ(on_signal_stack.shown.starts_with("f(int, int"), demangles) << on_signal_stack.shown;
  EXPECT_EQ(on_signal_stack.shown == name, !demangles) << on_signal_stack.shown;

  ::sigaction(SIGUSR1, &previous_action, nullptr);
  ::sigaltstack(&previous_stack, nullptr);
  ::munmap(mapping, page + size);
}

}  // namespace
