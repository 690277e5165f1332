#include "core/mpris/connection_pool.hpp"

#include <mutex>
#include <unistd.h>
#include <vector>

namespace tunelo::mpris {
namespace {

// More than enough for the threads of one host polling at once; beyond it connections close.
constexpr size_t kMaxKept = 4;

struct Pool {
    std::mutex lock;
    pid_t owner = getpid();
    std::vector<std::unique_ptr<Connection>> idle;

    // A child of fork() must not use (nor close) its parent's connections: they are left alone.
    void forget_if_forked() {
        if (owner == getpid()) return;
        for (auto& connection : idle)
            (void)connection.release();
        idle.clear();
        owner = getpid();
    }
};

// Never destroyed: its connections may still be in use while the process exits.
Pool& pool() {
    static Pool* kept = new Pool();
    return *kept;
}

} // namespace

std::unique_ptr<Connection> take_connection(const std::string& address, bool& reused) {
    reused = false;
    if (address.empty()) return nullptr;
    {
        Pool& kept = pool();
        std::lock_guard<std::mutex> hold(kept.lock);
        kept.forget_if_forked();
        for (auto it = kept.idle.rbegin(); it != kept.idle.rend(); ++it) {
            if ((*it)->address() != address) continue;
            std::unique_ptr<Connection> connection = std::move(*it);
            kept.idle.erase(std::next(it).base());
            if (sd_bus_is_open(connection->get()) > 0) {
                reused = true;
                return connection;
            }
            break; // a closed one is dropped; the others may be as old: open a new one
        }
    }
    return Connection::open(address);
}

void give_back_connection(std::unique_ptr<Connection> connection) {
    if (!connection) return;
    std::unique_ptr<Connection> dropped;
    Pool& kept = pool();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.forget_if_forked();
    if (kept.idle.size() >= kMaxKept) {
        dropped = std::move(kept.idle.front()); // the oldest goes (closed after the lock)
        kept.idle.erase(kept.idle.begin());
    }
    kept.idle.push_back(std::move(connection));
}

} // namespace tunelo::mpris
