#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/harness.hpp"

namespace e2e {

// Whether the built program has a .debug_line section, which puts "at FILE:LINE" under the frames
// of its backtraces. Read from the section headers: the name alone also stands in libbacktrace's
// code, linked into every program.
inline bool has_line_information(const std::string& program) {
  std::ifstream file(built(program), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  const auto section = [&](std::size_t index) {
    Elf64_Shdr s{};
    const std::size_t at = header.e_shoff + index * sizeof s;
    if (at + sizeof s <= bytes.size()) std::memcpy(&s, bytes.data() + at, sizeof s);
    return s;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const std::size_t name_at = names.sh_offset + section(i).sh_name;
    if (name_at < bytes.size() && std::strcmp(bytes.c_str() + name_at, ".debug_line") == 0) return true;
  }
  return false;
}

}  // namespace e2e
