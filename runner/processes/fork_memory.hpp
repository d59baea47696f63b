#pragma once

namespace testrun {

// A fork copies an entry per page of the launcher's private memory: for a large suite (its test
// list, the runner's records) that copy is most of a test's cost. Put in huge pages, whose entries
// cover 2 MiB each, it costs a few entries. The launcher then owns its copy of them, so that its
// own writes between children keep them whole. Without MADV_COLLAPSE nothing changes.
void compact_for_forks();

// The heap's last huge page would reach past its end, where a launcher's forks could only copy
// its pages one by one: grown to the boundary here, in the runner, before a fork ties the heap
// to another process and a later growth would be a mapping of its own, the launchers collapse it
// too. malloc takes a break moved by another for space it does not join to its own, so the
// growth is address space only, never used.
void end_heap_at_huge_page();

}  // namespace testrun
