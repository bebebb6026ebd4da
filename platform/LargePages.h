#pragma once
#include <cstddef>

namespace velk::os {

// Asks the system to back [p, p + bytes) with large pages where it can, before the memory is first touched:
// a buffer of many megabytes then costs a few dozen page faults instead of thousands. Only whole large pages
// inside the range are affected; a hint, without effect where the system does not offer it.
void preferLargePages(void* p, std::size_t bytes);

} // namespace velk::os
