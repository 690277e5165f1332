// Keeping fork() out of libraries that a thread of ours is inside.
//
// SQLite, OpenSSL and libcurl are not fork-safe: a lock that a parent thread holds at the fork
// (SQLite's allocator mutex, an OpenSSL store lock) stays locked in the child for good, and
// SQLite's table of open files and their locks is copied as it stands, so a child's connection
// waits for a lock held by a connection that does not exist there. A child that uses the engine
// after a fork then hangs. So every use of such a library holds an Inside, and a fork (a
// pthread_atfork handler) waits until no thread holds one, and keeps new ones out until it is
// done: the child starts with every library at rest and no connection open.
//
// An Inside must be short and wait for nothing but the library itself: a wait on the network is
// done Outside (the library holds no lock then). It must never be taken while holding the GIL,
// which the forking thread holds.
//
//     { base::fork_fence::Inside inside;  ...sqlite3 calls...  }
#pragma once

namespace tunelo::base::fork_fence {

// Held while the calling thread uses a library that is not fork-safe. Nests: only the outermost
// waits (while a fork is under way) and counts.
class Inside {
  public:
    Inside();
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

// Within an Inside, around a wait during which the library holds no lock of its own (a poll
// on sockets): a fork may go ahead meanwhile. Nothing when the thread holds no Inside.
class Outside {
  public:
    Outside();
    ~Outside();
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;

  private:
    int depth_;
};

} // namespace tunelo::base::fork_fence
