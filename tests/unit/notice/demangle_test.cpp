#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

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
  char buffer[1024];
  return std::string(testrun::demangle_without_allocating(mangled, buffer, sizeof buffer));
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

TEST(DemangleWithoutAllocating, NamesOfFunctionsInBacktraces) {
  const char* const names[] = {
      "_ZN5crash18store_through_nullEv",
      "_ZN5crashL30testrun_entry_null_dereferenceEv",
      "_ZN7testrun14run_in_processENS_11IndexedCaseERKNS_12WorkerConfigE",
      "_ZN7testrun23run_test_on_this_threadENS_11IndexedCaseERKNS_12WorkerConfigERNS_13ResultChannelENS4_4SlotE",
      "_ZN7testrun12_GLOBAL__N_115on_fatal_signalEi",
      "_ZN7testrun6detail7text_ofIDnEESt8optionalISt17basic_string_viewIcSt11char_traitsIcEEERKT_",
      "_ZN7testrun6detail8run_bodyIPFvvEEENS_15TestEntryResultET_",
      "_ZZN7testrun3fooEvENKUlvE_clEv",
      "_ZNK7testrun5Table4findEPKcm.isra.0",
      "_ZNSt6vectorIiSaIiEE9push_backERKi",
      "_ZN7testrun4SinkD2Ev",
      "_Z4mainiPPc",
  };
  for (const char* name : names) EXPECT_EQ(ours(name), reference(name)) << name;
  EXPECT_EQ(ours("_ZN5crash18store_through_nullEv"), "crash::store_through_null()");
}

TEST(DemangleWithoutAllocating, GivesNothingForWhatItCannotShowOrFit) {
  for (const char* name : {"main", "_ZTV7testrun", "_ZN7testrun", "_ZN7testrun5stateE_junk", ""}) {
    EXPECT_EQ(ours(name), "") << name;
  }
  char small[8];
  EXPECT_EQ(testrun::demangle_without_allocating("_ZN5crash18store_through_nullEv", small, sizeof small), "");
}

// Every mangled name of this program, std's and the test framework's included: a text it gives
// is the standard library's.
TEST(DemangleWithoutAllocating, AgreesWithTheStandardLibraryOnThisProgramsSymbols) {
  const std::vector<std::string> names = own_mangled_names();
  ASSERT_FALSE(names.empty());
  std::size_t shown = 0;
  for (const std::string& name : names) {
    const std::string text = ours(name);
    if (text.empty()) continue;
    ++shown;
    EXPECT_EQ(text, reference(name)) << name;
  }
  EXPECT_GT(shown, 0u);
}

}  // namespace
