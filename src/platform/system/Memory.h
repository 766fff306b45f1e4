#pragma once

#include <cstddef>

namespace kelvara {

// Makes every page of [data, data + bytes) present and writable now, so that a thread on a deadline
// does not take a page fault per page on its first write. The kernel fills the range in one call;
// first writes page by page cost a fault each, tens of microseconds apiece in a virtual machine.
// Where the kernel cannot (before Linux 5.14), each page is written once. The contents are
// unspecified afterwards.
void prefaultPages(void* data, std::size_t bytes);

} // namespace kelvara
