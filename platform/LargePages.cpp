/*
 * Narrows a buffer to the whole 2 MB blocks inside it and hands those to madvise.
 */
#include "LargePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace velk::os {

void preferLargePages(void* p, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    // Start rounds up, end rounds down: 4 MB at address 3 MB gives 4 to 6 MB.
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLarge - 1);
    if (p && to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace velk::os
