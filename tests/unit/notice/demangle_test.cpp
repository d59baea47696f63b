#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "runner/notice/backtrace_demangle.hpp"

namespace {

std::string ours(const std::string& mangled) {
  char buffer[4096];
  return std::string(testrun::demangle_without_allocating(mangled.c_str(), buffer, sizeof buffer));
}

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
// standard library demangles shows as it shows it.
TEST(DemangleWithoutAllocating, AgreesWithTheStandardLibraryOnThisProgramsSymbols) {
  const std::vector<std::string> names = own_mangled_names();
  ASSERT_FALSE(names.empty());
  std::size_t compared = 0;
  for (const std::string& name : names) {
    const std::string expected = reference(name);
    if (name.size() > testrun::longest_demangled_name || expected.empty()) continue;
    EXPECT_EQ(ours(name), expected) << name;
    ++compared;
  }
  EXPECT_GT(compared, names.size() / 2);
  EXPECT_EQ(ours("_ZN5crash18store_through_nullEv"), "crash::store_through_null()");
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

void* demangle_costliest(void* shown) {
  *static_cast<std::string*>(shown) = ours(longest_costliest_name());
  return nullptr;
}

// A crash report keeps demangle_stack_reserve of its signal stack for the demangler; a thread
// with no more stack than that demangles the longest name it is given, of the costliest kind.
TEST(DemangleWithoutAllocating, LongestNameFitsTheStackKeptForIt) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, testrun::demangle_stack_reserve), 0);
  std::string shown;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, demangle_costliest, &shown), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(shown.starts_with("f(int, int")) << shown;
}

}  // namespace
