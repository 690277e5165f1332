// A stretch of OpenSSL use (libcurl's transfers included) on any thread: a library-gate pass
// (core/base/library_gate.hpp) and a place inside the fork fence (core/base/fork_fence.hpp;
// network waits step outside), and at its end the thread's OpenSSL state given back while the
// pass is still held. A thread that used OpenSSL otherwise frees that state when it ends, which
// races OpenSSL's own clean-up if the thread ends, or was abandoned, while the process exits.
#pragma once

#include "core/base/fork_fence.hpp"
#include "core/base/library_gate.hpp"

#include <openssl/crypto.h>

namespace tunelo::net {

class OpenSslUse {
  public:
    OpenSslUse() = default;
    ~OpenSslUse() { OPENSSL_thread_stop(); }
    OpenSslUse(const OpenSslUse&) = delete;
    OpenSslUse& operator=(const OpenSslUse&) = delete;

  private:
    base::library_gate::Pass pass_; // first: a thread parked here holds no place in the fence
    base::fork_fence::Inside inside_;
};

} // namespace tunelo::net
