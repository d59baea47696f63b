#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runner/registry/bencher.hpp"
#include "runner/registry/render.hpp"
#include "testrun/declare.hpp"
#include "testrun/register.hpp"
#include "testrun/source_location.hpp"
#include "testrun/typed.hpp"

namespace testrun {

// Two tests of one full name, in source order; the first such name in byte order.
struct DuplicateName {
  const TestDescriptor* first;
  const TestDescriptor* second;
};
std::optional<DuplicateName> find_duplicate_name(std::span<const TestCase> tests);

// The longest time limit a test may have, declared or from the environment.
inline constexpr std::uint64_t longest_time_limit_secs = 1'000'000'000;

namespace detail {

TestDescriptor make_descriptor(const Declaration& declaration);

// The declared case: its descriptor from the declaration and the attributes, and its function,
// wrapped when it must throw a given exception.
TestCase make_case(const Declaration& declaration, TestFunction fn, const DeclaredAttributes& attributes);

// The test's function wrapped so that it must throw an exception that `matches` accepts; called
// inside the handler, `matches` tells whether the exception being handled is the one asked for.
TestFunction expect_exception(TestFunction inner, const TestDescriptor& desc, std::string expected_name,
                              bool (*matches)());

}  // namespace detail
}  // namespace testrun
