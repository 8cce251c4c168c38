#include "room/FreedMemory.h"

#include <cstdlib> // defines __GLIBC__ with glibc
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace media::lk {

void limitAllocatorArenas()
{
#if defined(__GLIBC__)
    // A limit set in the environment is the user's and stays.
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "arena_max")))
        return;
    // One arena: the media threads allocate little (buffers come from
    // pools), so they hardly ever wait for each other on its lock.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace media::lk
