// A tiny HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests: it reads each request's
// head and lets the test write whatever answer it likes on the raw connection, one thread per
// connection, so silent, slow and oversized answers are as easy as ordinary ones.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct HttpRequest {
    std::string path; // the request target as sent, e.g. "/get?a=b"
    std::string head; // the request line and headers, up to and including the blank line
};

class LocalHttpServer {
  public:
    // `answer` writes the reply to the connection `fd` (with send_all); the connection is
    // closed when it returns.
    using Answer = std::function<void(const HttpRequest& request, int fd)>;

    explicit LocalHttpServer(Answer answer);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;
    // Connections accepted so far: a refused request never makes one.
    int connections() const { return connections_.load(); }

  private:
    void accept_loop();
    void serve(int fd);

    Answer answer_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_; // shut down on destruction, so blocked handlers return
};

// Writes all of `data`; false once the peer has gone (no SIGPIPE).
bool send_all(int fd, std::string_view data);

// A whole reply with a Content-Length and "Connection: close".
std::string http_reply(int status, std::string_view body, std::string_view extra_headers = "");
