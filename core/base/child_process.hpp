// Running one helper program (osascript, curl) as a child process with a time limit.
//
// Plain C++, no Python: call it with the GIL released. Typical use:
//
//     tunelo::base::ChildResult r = tunelo::base::run_child({"osascript", "-e", script}, 2.0);
//     // r.out / r.err hold the raw bytes; r.exit_status is 0 on success
//
// Modules reach Python's view of it (FileNotFoundError, TimeoutError, strict UTF-8 text) through
// py/child_process_py.hpp.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tunelo::base {

struct ChildResult {
    // As Python's returncode: the exit code, or minus the signal number that ended the child.
    int exit_status = 0;
    std::string out; // standard output bytes (empty with ChildOutput::Inherit)
    std::string err; // standard error bytes (empty with ChildOutput::Inherit)
};

enum class ChildOutput {
    Capture, // stdout and stderr are read into ChildResult, whatever their size
    Inherit, // the child writes to our own stdout and stderr
};

// The program could not be started: not found on PATH (ENOENT), not executable (EACCES), or no
// resources to start it (pipes, processes). code() holds the errno value.
class ChildNotFound : public std::system_error {
  public:
    ChildNotFound(int error_number, const std::string& program)
        : std::system_error(error_number, std::generic_category(), program), program_(program) {}
    const std::string& program() const { return program_; }

  private:
    std::string program_;
};

// The time limit passed. The child has been killed and reaped when this is thrown.
class ChildTimeout : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An output stream grew past the caller's limit. The child has been killed and reaped.
class ChildOutputTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A background worker was asked to stop (the interpreter is exiting; core/base/worker_stop.hpp)
// while it waited for the child. The child has been killed and reaped when this is thrown.
class ChildStopped : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

constexpr size_t kUnlimitedOutput = static_cast<size_t>(-1);

// Runs `argv[0]`, found on PATH at the moment of the call (or taken as a path when it holds a
// slash), with `argv`, without a shell. The child inherits stdin and the environment; every
// other descriptor of ours stays closed in it. Waits for it to end and, with Capture, for both
// its output pipes to close, at most `timeout_seconds` in all (infinity: no limit).
//
// With Capture, `max_output_bytes` bounds each of the two streams: a child that writes more is
// killed (ChildOutputTooLarge), so a runaway child cannot exhaust our memory.
//
// On a worker thread, the wait ends early when the worker is asked to stop (ChildStopped).
//
// Throws ChildNotFound, ChildTimeout, ChildOutputTooLarge or ChildStopped. Never leaves a zombie:
// the child is killed and reaped whenever this returns or unwinds before it ended (timeout, an
// exception, the thread being cancelled or ended by the interpreter).
ChildResult run_child(const std::vector<std::string>& argv, double timeout_seconds,
                      ChildOutput output = ChildOutput::Capture,
                      size_t max_output_bytes = kUnlimitedOutput);

// Kills every child that run_child started in this process and that is still running, whichever
// thread waits for it, and from then on kills each new child as soon as it starts: for the exit
// of the process, so that no child outlives it (a thread the interpreter abandoned in its wait
// would never kill its child). The waiting threads reap theirs as usual.
void end_running_children();

} // namespace tunelo::base
