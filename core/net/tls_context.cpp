#include "core/net/tls_context.hpp"

#include "core/base/fork_fence.hpp"
#include "core/base/library_gate.hpp"
#include "core/net/openssl_use.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>

namespace tunelo::net {
namespace {

// CA certificates among the objects already loaded into the store (the default file's).
size_t count_loaded_ca_certificates(X509_STORE* store) {
    size_t count = 0;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (cert && X509_check_ca(cert) != 0) ++count;
    }
    return count;
}

// OpenSSL finds certificates of a hashed directory by their "<hash>.<n>" file names.
bool looks_like_hashed_name(const char* name) {
    size_t i = 0;
    for (; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    if (name[i++] != '.') return false;
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    for (; name[i]; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

bool file_holds_ca_certificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    bool ca = cert && X509_check_ca(cert) != 0;
    X509_free(cert);
    return ca;
}

// Whether the default certificate directory (or SSL_CERT_DIR, a colon-separated list) offers
// at least one CA certificate to the store's directory lookup.
bool default_directory_has_ca_certificate() {
    const char* env = std::getenv(X509_get_default_cert_dir_env());
    std::string dirs = env ? env : X509_get_default_cert_dir();
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        DIR* listing = ::opendir(dir.c_str());
        if (!listing) continue;
        bool found = false;
        while (dirent* entry = ::readdir(listing)) {
            if (looks_like_hashed_name(entry->d_name) &&
                file_holds_ca_certificate(dir + "/" + entry->d_name)) {
                found = true;
                break;
            }
        }
        ::closedir(listing);
        if (found) return true;
    }
    return false;
}

} // namespace

std::shared_ptr<const TlsContext> TlsContext::create_default() {
    OpenSslUse openssl_use;
    // The default locations, as Python's ssl.create_default_context() loads them.
    X509_STORE* store = X509_STORE_new();
    if (!store || X509_STORE_set_default_paths(store) != 1) {
        X509_STORE_free(store);
        ERR_clear_error();
        return unverified();
    }
    ERR_clear_error(); // a missing default file is not an error of ours
    size_t loaded = count_loaded_ca_certificates(store);
    // A trust store that is only a hashed directory verifies just as well, though nothing of it
    // is loaded yet: keep verifying then instead of silently trusting everyone.
    if (loaded == 0 && !default_directory_has_ca_certificate()) {
        X509_STORE_free(store);
        return unverified();
    }
    return std::shared_ptr<const TlsContext>(new TlsContext(store, loaded));
}

std::shared_ptr<const TlsContext> TlsContext::unverified() {
    return std::shared_ptr<const TlsContext>(new TlsContext(nullptr, 0));
}

TlsContext::~TlsContext() {
    if (!store_) return;
    // The last holder may be a worker ending while the process exits: once OpenSSL may be torn
    // down, the store is left to the ending process.
    base::library_gate::PassIfOpen pass;
    if (!pass.held()) return;
    base::fork_fence::Inside inside;
    X509_STORE_free(store_);
    OPENSSL_thread_stop();
}

void TlsContext::install_trust_store(void* ssl_ctx) const {
    if (store_) SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store_);
}

} // namespace tunelo::net
