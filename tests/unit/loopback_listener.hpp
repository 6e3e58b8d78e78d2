// A TCP listener on 127.0.0.1 for tests of code that talks to local ports:
// it accepts every connection and then either stays silent (keeps the
// socket open and never writes) or, after reading the number of bytes it
// expects, writes a fixed answer and ends its side of the stream. Stops and closes everything when dropped.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::testing {

class LoopbackListener {
 public:
  // Silent: accepts and never answers.
  LoopbackListener() : LoopbackListener(false, 0, {}) {}
  // Reads `expect` bytes, then writes `answer`.
  LoopbackListener(std::size_t expect, std::vector<std::uint8_t> answer)
      : LoopbackListener(true, expect, std::move(answer)) {}

  ~LoopbackListener() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    for (int fd : accepted_) ::close(fd);
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  int accepted() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(accepted_.size());
  }

 private:
  LoopbackListener(bool answers, std::size_t expect, std::vector<std::uint8_t> answer)
      : answers_(answers), expect_(expect), answer_(std::move(answer)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    while (!stopping_) {
      pollfd waiting{listen_fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex_);
        accepted_.push_back(fd);
      }
      if (!answers_) continue;
      std::size_t received = 0;
      std::uint8_t buffer[256];
      while (received < expect_ && !stopping_) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
      }
      if (!answer_.empty()) (void)!::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // Nothing follows the answer: a reader wanting more sees the end.
      ::shutdown(fd, SHUT_WR);
    }
  }

  const bool answers_;
  const std::size_t expect_;
  const std::vector<std::uint8_t> answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<int> accepted_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on: bound, then closed.
inline std::uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace orvane::testing
