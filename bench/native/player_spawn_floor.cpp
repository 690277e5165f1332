// The floor under one player query: posix_spawn of the fake osascript with the query's
// arguments, read its output through a pipe, wait for it. No lookup on PATH, no time limit,
// no parsing. Prints the best mean in microseconds per call over `rounds` rounds.
//
// Usage: player_spawn_floor <fake osascript path> <query script> <calls per round> <rounds>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared by no macOS header; a program (unlike a shared library) may use it directly.
extern char** environ;

static bool spawn_read_wait(char* path, char* script) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    ::posix_spawn_file_actions_addclose(&actions, fds[1]);
    char dash_e[] = "-e";
    char* argv[] = {path, dash_e, script, nullptr};
    pid_t pid;
    int rc = ::posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    char buffer[4096];
    size_t total = 0;
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        total += static_cast<size_t>(n);
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return total > 0;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FAKE SCRIPT CALLS ROUNDS\n", argv[0]);
        return 2;
    }
    int calls = std::atoi(argv[3]);
    int rounds = std::atoi(argv[4]);
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            if (!spawn_read_wait(argv[1], argv[2])) return 1;
        std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        if (spent.count() / calls < best) best = spent.count() / calls;
    }
    std::printf("%.3f\n", best);
    return 0;
}
