// What differs between the systems the engine is built for: Linux (glibc, libstdc++) and macOS
// (Darwin's libc, libc++), on x86_64 and arm64. Everything else in core/ and src/ is plain
// POSIX and C++17; a difference found elsewhere belongs here instead.
//
// The definitions are in core/base/platform.cpp, one section per system.
#pragma once

#include <cstddef> // any standard header defines the macro that names the C++ runtime

#include <spawn.h>
#include <sys/types.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace tunelo::base::platform {

// ---- Threads ended from outside ----

#if defined(__GLIBCXX__)
// glibc ends a thread (pthread_exit, cancellation; CPython does this to a thread that asks for
// the GIL while the interpreter finalizes) by unwinding its stack with this exception. A
// `catch (...)` must let it through (`catch (ForcedUnwind&) { throw; }` before it), or the
// process aborts.
using ForcedUnwind = abi::__forced_unwind;
#else
// Darwin ends a thread without unwinding its C++ frames, so libc++ has no such exception. This
// type is never thrown: it keeps the guards above spelled the same on every system.
struct ForcedUnwind {
    ForcedUnwind() = delete;
};
#endif

// The unwind carries no C++ object, so libstdc++ binds `catch (ForcedUnwind&)` to a null
// reference; UBSan's null check reports that binding. A function holding such a catch is marked
// with this, which leaves that one check out of it and changes nothing else.
#if defined(__clang__) || defined(__GNUC__)
#define TUNELO_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))
#else
#define TUNELO_CATCHES_FORCED_UNWIND
#endif

// ---- Child processes ----
//
// What holds for descriptors:
//  - Linux: pipe2(O_CLOEXEC) makes both ends close-on-exec atomically, so no spawn on any
//    thread can inherit them; our spawns also close every descriptor but 0, 1 and 2 (glibc
//    2.34+), like subprocess's close_fds.
//  - macOS has no pipe2: a pipe is made, then each end is marked close-on-exec. Our own spawns
//    use POSIX_SPAWN_CLOEXEC_DEFAULT and get only what they are handed, whatever its flags and
//    whoever opened it, so they never inherit a stray end. A spawn on another thread can take
//    an end with it only if it falls between those two steps AND keeps inherited descriptors
//    (Python's subprocess closes them: close_fds is on by default). If that is a write end, our
//    read ends only when that process exits or our time limit passes (a timeout, with our
//    child killed and reaped), never later.

// Makes a pipe with both ends close-on-exec (see above). Returns 0, or -1 with errno set.
int make_cloexec_pipe(int fds[2]);

// Adds to `actions` what keeps every descriptor but 0, 1 and 2 out of the child, and returns
// the posix_spawnattr flags to set with it. Call it after the dup2 actions onto the standard
// streams; `output_inherited` says the child writes to our own stdout and stderr instead.
// Standard streams of ours that are closed stay closed in the child.
short confine_child_descriptors(posix_spawn_file_actions_t* actions, bool output_inherited);

// The environment a child starts with: this process's current one. (A macOS shared library
// cannot link to `environ` directly.)
char** current_environment();

// A close-on-exec descriptor that poll() reports readable once the child `pid` has ended, or
// -1 where the system has none (the caller then checks with waitpid from time to time).
int open_exit_notifier(pid_t pid);

} // namespace tunelo::base::platform
