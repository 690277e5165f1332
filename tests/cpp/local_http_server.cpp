/*
 * Runs a loopback HTTP listener on a port the kernel picks, with one acceptor thread that hands
 * each accepted connection to a worker thread of its own. A worker reads up to the blank line that
 * ends the request head, takes the target between the first two blanks, calls the test's answer
 * and closes the socket. open_fds_ and workers_ are shared under mutex_. The destructor stops
 * accepting, shuts down the open connections so that blocked handlers return, and joins every
 * thread.
 */
#include "local_http_server.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LocalHttpServer::LocalHttpServer(Answer answer) : answer_(std::move(answer)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // any free port
    socklen_t size = sizeof address;
    // Any failed step closes the socket and throws before a thread is started.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LocalHttpServer::~LocalHttpServer() {
    ::shutdown(listen_fd_, SHUT_RDWR); // wakes accept()
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
        // The workers are joined outside the lock because each serve() takes mutex_ to remove its
        // fd.
        workers.swap(workers_);
    }
    for (std::thread& worker : workers)
        worker.join();
}

std::string LocalHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LocalHttpServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Both errors are retried; any other error, such as the one after shutdown, ends the
            // loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // shut down
        }
        connections_.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void LocalHttpServer::serve(int fd) {
    std::string head;
    char buffer[4096];
    // Stops at the blank line, or when the peer closes or fails; bytes after the blank line stay
    // in head.
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    // For "GET /ok HTTP/1.1" the blanks are at 3 and 7, so the target is substr(4, 3) = "/ok"; a
    // head without a blank line or a second blank gets no answer and is only closed.
    size_t first_blank = head.find(' ');
    size_t second_blank = head.find(' ', first_blank + 1);
    if (head.find("\r\n\r\n") != std::string::npos && second_blank != std::string::npos)
        answer_({head.substr(first_blank + 1, second_blank - first_blank - 1), head}, fd);
    // Closed under the lock, so the destructor never shuts down a number reused meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
    ::close(fd);
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE; a partial send
        // loops for the rest.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string http_reply(int status, std::string_view body, std::string_view extra_headers) {
    // The reason phrase is always "Status"; each line in extra_headers must end with its own CRLF.
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}
