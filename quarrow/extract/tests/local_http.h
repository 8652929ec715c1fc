// A small HTTP server on 127.0.0.1 for the tests that drive a real browser:
// one thread, poll() over every connection (the browser opens spare ones that
// never send a request), one answer per request from the test's handler, or
// none at all for a page that never finishes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarrow::testing {

class LocalHttpServer {
 public:
  struct Response {
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    bool hold = false;  // never answer (the connection stays open until the server ends)
    // Send the head and only this many bytes of the body, then nothing more
    // (the connection stays open): a page that starts and never finishes.
    std::optional<size_t> cutAfter;
  };
  struct Request {
    std::string target;  // path and query as sent
    std::chrono::steady_clock::time_point at;
  };
  using Handler = std::function<Response(const std::string &target)>;

  explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::pipe(wake_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~LocalHttpServer() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (auto &c : clients_) ::close(c.first);
    ::close(listen_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Loop() {
    while (!stop_) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (auto &c : clients_) fds.push_back({c.first, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd >= 0) clients_[fd];
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int fd = fds[i].fd;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fd);
          clients_.erase(fd);
          continue;
        }
        std::string &pending = clients_[fd];
        pending.append(buf, static_cast<size_t>(n));
        const size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);
        Answer(fd, head);
      }
    }
  }

  void Answer(int fd, const std::string &head) {
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    const std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(mu_);
      requests_.push_back({target, std::chrono::steady_clock::now()});
    }
    const Response r = handler_(target);
    if (r.hold) return;
    const std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + r.contentType +
                            "\r\nContent-Length: " + std::to_string(r.body.size()) +
                            "\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n" +
                            (r.cutAfter ? r.body.substr(0, *r.cutAfter) : r.body);
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<int, std::string> clients_;  // the loop's own
  mutable std::mutex mu_;
  std::vector<Request> requests_;
};

}  // namespace quarrow::testing
