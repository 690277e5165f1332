# OpenSSL: the trust store that a TLS context loads once and every request shares
# (core/net/tls_context.cpp). libcurl uses the same library underneath.
find_package(OpenSSL REQUIRED)
target_link_libraries(tunelo_net PUBLIC OpenSSL::SSL OpenSSL::Crypto)
