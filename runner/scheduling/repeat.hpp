#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "runner/options/run_settings.hpp"
#include "testrun/register.hpp"

namespace testrun {

// `run_list` and `benchmark_list` each followed by `times - 1` more copies of itself, round
// after round. A copy's index is its original's plus the round times one more than the highest
// index of either list: the lists leave gaps for each other, and no two tests of the run may
// share an index.
template <class Indexed>
void repeat_rounds(std::vector<Indexed>& run_list, std::vector<Indexed>& benchmark_list, std::size_t times) {
  std::size_t numbers = 0;  // one more than the highest index
  for (const std::vector<Indexed>* list : {&run_list, &benchmark_list}) {
    for (const Indexed& test : *list) numbers = std::max<std::size_t>(numbers, test.index + 1);
  }
  for (std::vector<Indexed>* list : {&run_list, &benchmark_list}) {
    const std::size_t once = list->size();
    list->reserve(once * times);
    for (std::size_t round = 1; round < times; ++round) {
      for (std::size_t position = 0; position < once; ++position) {
        Indexed copy = (*list)[position];
        copy.index += round * numbers;
        list->push_back(std::move(copy));
      }
    }
  }
}

}  // namespace testrun
