// The built-in HTTP client against a server of our own on 127.0.0.1: answers by status,
// redirects, the body limit, a server that stops answering, and URLs refused before sending.
#include "core/net/http_client.hpp"

#include "local_http_server.hpp"

#include <doctest/doctest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http = tunelo::net::http;

namespace {

// The one header every request in these tests carries; the "/head" case checks that it arrives
// exactly as given.
constexpr http::Header kAgent{"User-Agent", "core-tests/1.0"};

// Passes kAgent and a five-second default time-out, with null as the last argument throughout; the
// result is the body of a 2xx answer and nullopt for anything else.
std::optional<std::string> get(const std::string& url, long timeout_seconds = 5) {
    return http::get(url, kAgent, timeout_seconds, nullptr);
}

// The answers, chosen by path.
void answer(const HttpRequest& request, int fd, const LocalHttpServer& self) {
    const std::string& path = request.path;
    if (path == "/ok") {
        send_all(fd, http_reply(200, "hello"));
    } else if (path == "/no-content") {
        send_all(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    } else if (path.rfind("/status/", 0) == 0) {
        // substr(8) skips "/status/", so "/status/404" gives stoi("404") = 404 and a 404 reply
        // that still carries a JSON body.
        send_all(fd, http_reply(std::stoi(path.substr(8)), R"({"error": true})"));
    } else if (path == "/head") {
        // Echoes the request head as the body, so a test can see exactly what the client sent.
        send_all(fd, http_reply(200, request.head));
    } else if (path == "/relative") {
        // A Location without scheme or host, which the client has to resolve against the server it
        // is talking to.
        send_all(fd, http_reply(302, "", "Location: /ok\r\n"));
    } else if (path == "/absolute") {
        send_all(fd, http_reply(301, "", "Location: " + self.url("/ok") + "\r\n"));
    } else if (path.rfind("/hops/", 0) == 0) { // /hops/<n>: n redirects before the answer
        // "/hops/2" answers 302 to "/hops/1", then to "/hops/0", which answers 200, so "/hops/n"
        // costs exactly n redirects.
        int left = std::stoi(path.substr(6));
        send_all(fd,
                 left == 0
                     ? http_reply(200, "arrived")
                     : http_reply(302, "", "Location: /hops/" + std::to_string(left - 1) + "\r\n"));
    } else if (path == "/to-https") {
        std::string target = self.url("/ok").replace(0, 4, "https");
        send_all(fd, http_reply(302, "", "Location: " + target + "\r\n"));
    } else if (path.rfind("/body/", 0) == 0) { // /body/<framing>/<bytes>
        // For "/body/close/20" the slash after the framing is at index 11, giving framing "close"
        // and size 20.
        size_t slash = path.find('/', 6);
        std::string framing = path.substr(6, slash - 6);
        size_t size = std::stoul(path.substr(slash + 1));
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        // Only "length" announces a Content-Length; otherwise the body ends only when the
        // connection closes.
        if (framing == "length") head += "Content-Length: " + std::to_string(size) + "\r\n";
        // The body goes out only if the head did; send_all gives false once the client has hung
        // up.
        if (send_all(fd, head + "\r\n")) send_all(fd, std::string(size, 'x'));
    } else if (path == "/limited") {
        send_all(fd, http_reply(429, "slow down", "Retry-After: 7\r\n"));
    } else if (path == "/limited-after-redirect") { // only the final answer's header counts
        // The redirect's own Retry-After must not carry over to the final 503.
        send_all(fd, http_reply(302, "", "Retry-After: 99\r\nLocation: /status/503\r\n"));
    } else if (path == "/silent") {
        char byte;
        // Reads and discards until recv returns 0 or fails, never answering, so only the client's
        // time-out ends the request.
        while (::recv(fd, &byte, 1, 0) > 0) { // until the client gives up
        }
    } else {
        send_all(fd, http_reply(404, "unknown path"));
    }
}

struct Server {
    // The lambda captures `this`, so answer() can build absolute URLs on this same server for
    // "/absolute" and "/to-https".
    LocalHttpServer server{[this](const HttpRequest& r, int fd) { answer(r, fd, server); }};
};

// A port where nothing listens: bound once, then released.
int closed_port() {
    // Binding port 0 lets the kernel pick a free port; the socket never listens and is closed, so
    // a connect there finds no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // sin_port is in network byte order.
    return ntohs(address.sin_port);
}

} // namespace

TEST_CASE("the body of a 2xx answer; any other status is no result") {
    Server s;
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    // "/status/304" carries no Location, and like any other non-2xx answer it gives no result.
    const Case cases[] = {
        {"/ok", "hello"},
        {"/no-content", ""},
        {"/status/200", R"({"error": true})"},
        {"/status/404", std::nullopt}, // even with a JSON body
        {"/status/500", std::nullopt},
        {"/status/304", std::nullopt},
        {"/relative", "hello"},
        {"/absolute", "hello"},
        {"/hops/10", "arrived"},    // ten redirects are followed ...
        {"/hops/11", std::nullopt}, // ... an eleventh is not
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        CHECK(get(s.server.url(c.path)) == c.expected);
    }
}

TEST_CASE("the one added header is sent as given, and no Accept line") {
    Server s;
    std::optional<std::string> head = get(s.server.url("/head"));
    REQUIRE(head);
    CHECK(head->rfind("GET /head HTTP/1.1\r\n", 0) == 0);
    CHECK(head->find("\r\nUser-Agent: core-tests/1.0\r\n") != std::string::npos);
    CHECK(head->find("Accept") == std::string::npos);
}

TEST_CASE("requests refused before anything is sent") {
    Server s;
    const std::string base = s.server.url("");
    // Each of these fails before a connection is made: an empty URL, a blank, non-ASCII or control
    // bytes in the path, and schemes other than plain http.
    const std::string urls[] = {
        "",
        base + "/a b",
        base + "/caf\xC3\xA9",
        base + "/\x01",
        base + "/\x7F",
        "https" + base.substr(4) + "/ok", // https needs a TLS context
        "ftp" + base.substr(4) + "/ok",
        "file:///etc/hostname",
    };
    for (const std::string& url : urls) {
        CAPTURE(url);
        CHECK(get(url) == std::nullopt);
    }
    // Header values holding CR, LF or NUL; a line break would end the header line early and start
    // another.
    const std::string_view bad_values[] = {"a\r\nX-Injected: 1", "a\nb",
                                           std::string_view("a\0b", 3)};
    for (std::string_view value : bad_values) {
        CAPTURE(value);
        CHECK(http::get(s.server.url("/ok"), {"User-Agent", value}, 5, nullptr) == std::nullopt);
    }
    // Zero connections proves that every refusal above happened before connecting.
    CHECK(s.server.connections() == 0);

    // A redirect may not lead to a scheme the first request could not use either.
    CHECK(get(s.server.url("/to-https")) == std::nullopt);
    // Exactly one connection: the first request reached the server, and the https redirect was
    // refused without a second one.
    CHECK(s.server.connections() == 1);
}

TEST_CASE("a body over the limit fails the request, however it is framed") {
    Server s;
    const std::string limit = std::to_string(http::kMaxBodyBytes);
    const std::string over = std::to_string(http::kMaxBodyBytes + 1);
    // Exactly kMaxBodyBytes is still accepted; one byte more fails under either framing below.
    std::optional<std::string> whole = get(s.server.url("/body/length/" + limit));
    REQUIRE(whole);
    CHECK(whole->size() == http::kMaxBodyBytes);
    // Announced by Content-Length, or only found out while reading up to the close.
    CHECK(get(s.server.url("/body/length/" + over)) == std::nullopt);
    CHECK(get(s.server.url("/body/close/" + over)) == std::nullopt);
}

TEST_CASE("no server, or one that stops answering, is no result") {
    CHECK(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/ok") == std::nullopt);

    Server s;
    auto start = std::chrono::steady_clock::now();
    // The one-second time-out makes the lower bound of 900 ms below show that the client did wait.
    CHECK(get(s.server.url("/silent"), 1) == std::nullopt);
    auto waited = std::chrono::steady_clock::now() - start;
    CHECK(waited >= std::chrono::milliseconds(900)); // it did wait for the answer ...
    CHECK(waited < std::chrono::seconds(10));        // ... and gave up near the time-out
}

TEST_CASE("many threads may request at once") {
    Server s;
    constexpr int kThreads = 8;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    std::vector<int> answered(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, and each thread writes only its own slot answered[t], so the
        // threads share no written counter.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                answered[t] += get(s.server.url("/ok")) == std::optional<std::string>("hello");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    CHECK(answered == std::vector<int>(kThreads, kEach));
    // 8 threads × 5 requests = 40 connections: each request opens a connection of its own.
    CHECK(s.server.connections() == kThreads * kEach);
}

TEST_CASE("get_reply: the final answer whatever its status, with its Retry-After") {
    Server s;
    struct Case {
        const char* path;
        long status;
        const char* body;
        std::optional<std::string> retry_after;
    };
    const Case cases[] = {
        {"/ok", 200, "hello", std::nullopt},
        {"/limited", 429, "slow down", "7"},
        {"/limited-after-redirect", 503, R"({"error": true})", std::nullopt},
        {"/status/404", 404, R"({"error": true})", std::nullopt},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        std::optional<http::Reply> reply =
            http::get_reply(s.server.url(c.path), kAgent, 5, nullptr);
        // Unlike get(), get_reply gives a Reply for any final status, 4xx and 5xx included.
        REQUIRE(reply);
        CHECK(reply->status == c.status);
        CHECK(reply->body == c.body);
        CHECK(reply->retry_after == c.retry_after);
    }
    // No answer at all is no reply; get() still gives only a 2xx body.
    CHECK_FALSE(http::get_reply("http://127.0.0.1:" + std::to_string(closed_port()) + "/ok", kAgent,
                                5, nullptr));
    // The same 429 that get_reply returns is still no result from get().
    CHECK(get(s.server.url("/limited")) == std::nullopt);
}
