// Telling the background workers of a module that the interpreter is exiting, so that their
// waits (the network, a child process, a locked database) end at once instead of running on to
// their time limits: the exit hook can then let every worker end, and let go of its Python
// objects, while the interpreter is still alive. A host's own threads are not affected: they
// wait as usual. Plain C++, no GIL needed.
//
//     base::worker_stop::mark_this_thread();                  // first thing on a worker thread
//     pollfd fds[] = {{fd, POLLIN, 0}, {base::worker_stop::wake_fd(), POLLIN, 0}};
//     if (fds[1].revents) ...                           // asked to stop: give up the wait
#pragma once

namespace tunelo::base::worker_stop {

// Marks the calling thread as a background worker (for the rest of its life).
void mark_this_thread();
bool this_thread_is_worker();

// Asks every worker to stop; wakes the waits they poll. Any thread, any number of times.
void request();

// Whether the calling thread is a worker that has been asked to stop.
bool requested();

// On a worker thread, a descriptor that becomes readable when requested() becomes true; poll it
// beside what the worker waits for. -1 on any other thread (poll() skips it).
int wake_fd();

} // namespace tunelo::base::worker_stop
