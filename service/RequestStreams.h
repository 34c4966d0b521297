// The streams that httplib's request handling reads and writes: a request already read
// whole, and a connection's socket for the answer.
#pragma once

#include <httplib.h>

#include <string>

#include "service/ServiceSocket.h"

namespace krdx::service {

// An answer goes out on a connection's socket; a write that cannot go out within the
// write time fails, and the stream is no longer writable once the client has gone.
class SocketStream : public httplib::Stream {
 public:
  SocketStream(net::SocketHandle socket, std::string peer) : socket_(socket), peer_(std::move(peer)) {}

  bool is_readable() const override { return false; }
  bool is_writable() const override;
  ssize_t read(char*, size_t) override { return -1; }
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return static_cast<socket_t>(socket_); }

 private:
  net::SocketHandle socket_;
  std::string peer_;
};

// Reads `request`, then nothing; writes and everything else go to `answer`.
class RelayStream : public httplib::Stream {
 public:
  RelayStream(std::string request, httplib::Stream& answer)
      : request_(std::move(request)), answer_(answer) {}
  ~RelayStream() override;

  bool is_readable() const override { return true; }
  bool is_writable() const override { return answer_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override { return answer_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    answer_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    answer_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return answer_.socket(); }

 private:
  std::string request_;
  size_t read_ = 0;
  httplib::Stream& answer_;
};

}  // namespace krdx::service
