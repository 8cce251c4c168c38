#pragma once

namespace media::lk {

// A call runs dozens of GStreamer and libnice threads that come and go with
// it. glibc gives threads arenas of their own (up to eight per core) and
// keeps what is freed in them, so after every call the process held on to
// a little more memory nobody used: about 0.14 MiB a join and leave, 8 MiB
// over 30. Fewer arenas keep the freed memory together, and handing it back
// once a call is gone keeps the resident size flat. Both do nothing outside
// glibc.

// Before any thread starts: first thing in main. Leaves a limit set in the
// environment (MALLOC_ARENA_MAX, GLIBC_TUNABLES) alone.
void limitAllocatorArenas();

// Gives memory freed inside the allocator back to the system.
void releaseFreedMemory();

} // namespace media::lk
