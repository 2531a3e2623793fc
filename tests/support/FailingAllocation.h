// Allocation failure on demand, for the tests that fail every allocation of a run in turn. Only
// in test binaries that link support/FailingAllocation.cpp, which replaces operator new.
#pragma once

namespace quimbalet::testsupport {

// From now on, the `nth` allocation through operator new made by this thread throws
// std::bad_alloc (counting from 1); 0 ends it. Allocations of other threads are not counted.
void FailAllocation(long nth);
// How many allocations this thread made since the last FailAllocation().
long AllocationsCounted();
// Whether the chosen allocation came (and failed).
bool AllocationFailed();

}  // namespace quimbalet::testsupport
