// State of which every process must have its own.
//
// fork() gives the child a copy of our memory and the same open descriptors as its parent, but
// only the thread that forked. What the parent's threads were doing is frozen in the copy: a
// lock one of them held stays locked for good, a count of running workers never comes down, a
// pipe that the parent's threads poll would wake them if the child wrote it (the child's exit
// would end the parent's requests), and the parent's children and bus connections are not the
// child's to touch. So such state lives in a PerProcess<T>: made on first use, and replaced by
// a fresh T in the child of every later fork, before the child runs anything else of ours. The
// parent's copy is left as it is (a locked mutex cannot even be destroyed); a T that holds
// descriptors gives them up in the child through its forget_in_child(). Plain C++, no Python.
//
//     PerProcess<StopSignal> g_stop;    // at namespace scope: never destroyed
//     g_stop.get().request();
#pragma once

#include <atomic>
#include <type_traits>

namespace tunelo::base {

namespace per_process_detail {

// Calls reset(object) in the child after every later fork() of this process.
void on_fork_child(void (*reset)(void*), void* object);

template <typename T, typename = void> struct HasForget : std::false_type {};
template <typename T>
struct HasForget<T, std::void_t<decltype(std::declval<T&>().forget_in_child())>> : std::true_type {
};

} // namespace per_process_detail

template <typename T> class PerProcess {
  public:
    PerProcess() { per_process_detail::on_fork_child(&PerProcess::renew, this); }
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    // This process's T. Any thread.
    T& get() {
        if (T* mine = current_.load(std::memory_order_acquire)) return *mine;
        T* made = new T();
        T* expected = nullptr;
        if (current_.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
            return *made;
        delete made; // another thread was first
        return *expected;
    }

  private:
    // In the child, with only the forking thread alive.
    static void renew(void* self) {
        auto& holder = *static_cast<PerProcess*>(self);
        T* parents = holder.current_.exchange(nullptr);
        if constexpr (per_process_detail::HasForget<T>::value) {
            if (parents) parents->forget_in_child();
        }
    }

    // Never deleted: threads may use it while the process exits. The trivial destructor of the
    // atomic lets a PerProcess live at namespace scope.
    std::atomic<T*> current_{nullptr};
};

} // namespace tunelo::base
