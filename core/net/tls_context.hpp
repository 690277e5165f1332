// The TLS client context of a web service instance: made once when the instance is built and
// shared, read-only, by every request of its built-in HTTP client (core/net/http_client.hpp).
//
// The default context verifies server certificates against the platform's default trust store
// (OpenSSL's default file and directory, or SSL_CERT_FILE / SSL_CERT_DIR when set), which is
// loaded once here rather than per request, and checks host names. When that store holds no CA
// certificate, or cannot be built, the context verifies neither. Plain C++, no GIL needed.
#pragma once

#include <cstddef>
#include <memory>

struct x509_store_st; // OpenSSL's X509_STORE, kept out of this header

namespace tunelo::net {

class TlsContext {
  public:
    // The default context, or the unverified one when the trust store is empty or broken.
    static std::shared_ptr<const TlsContext> create_default();
    // A context that checks neither certificates nor host names.
    static std::shared_ptr<const TlsContext> unverified();

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Whether server certificates and host names are verified.
    bool verifies() const { return store_ != nullptr; }
    // CA certificates loaded from the trust store's file (those of a hashed directory are looked
    // up when needed and not counted).
    size_t ca_certificates() const { return ca_certificates_; }

    // Puts the shared trust store into an OpenSSL SSL_CTX (passed as void* so that callers need
    // no OpenSSL header). Does nothing for the unverified context.
    void install_trust_store(void* ssl_ctx) const;

  private:
    TlsContext(x509_store_st* store, size_t ca_certificates)
        : store_(store), ca_certificates_(ca_certificates) {}

    x509_store_st* store_; // owned; null when nothing is verified
    size_t ca_certificates_;
};

} // namespace tunelo::net
