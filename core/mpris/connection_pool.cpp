#include "core/mpris/connection_pool.hpp"

#include "core/base/per_process.hpp"

#include <mutex>
#include <vector>

namespace tunelo::mpris {
namespace {

// More than enough for the threads of one host polling at once; beyond it connections close.
constexpr size_t kMaxKept = 4;

struct Pool {
    std::mutex lock;
    std::vector<std::unique_ptr<Connection>> idle;
};

// Per process: a forked child must not use (nor close) its parent's connections, so it starts
// with an empty pool and the parent's is left alone. Never destroyed: its connections may still
// be in use while the process exits.
base::PerProcess<Pool> g_pool;

} // namespace

std::unique_ptr<Connection> take_connection(const std::string& address, bool& reused) {
    reused = false;
    if (address.empty()) return nullptr;
    {
        Pool& kept = g_pool.get();
        std::lock_guard<std::mutex> hold(kept.lock);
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
    Pool& kept = g_pool.get();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.idle.size() >= kMaxKept) {
        dropped = std::move(kept.idle.front()); // the oldest goes (closed after the lock)
        kept.idle.erase(kept.idle.begin());
    }
    kept.idle.push_back(std::move(connection));
}

} // namespace tunelo::mpris
