// The service in process on a free loopback port, its reader a simulator (by the host
// pipe or over TCP) with the identity card and a Type A card, and a simulated
// security-module server; plus a small HTTP client that gives back status, headers and JSON.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "service/HttpService.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"
#include "sim/TransferAdapter.h"
#include "sim/server/SamServer.h"

namespace krdx::test {

enum class ReaderRoute { kPipe, kTcp };

struct HttpAnswer {
  int status = 0;
  httplib::Headers headers;
  std::string body;
  nlohmann::json json;  // discarded when the body is not JSON

  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
  std::string ErrorName() const;
};

class ServiceRig {
 public:
  // `adjust` may change the configuration before the service starts; `log` gets the
  // service's request log (read it once the service has stopped).
  explicit ServiceRig(ReaderRoute route = ReaderRoute::kPipe,
                      std::function<void(service::ServiceConfig&)> adjust = nullptr,
                      std::ostream* log = nullptr);
  ~ServiceRig();

  sim::ReaderSim& Reader() { return reader_; }
  sim::TcpServer& ReaderTcp() { return tcp_; }
  uint16_t ReaderPort() const { return readerPort_; }
  sim::SamServer& Server() { return server_; }
  service::HttpService& Service() { return *service_; }
  // The configuration the service was started with.
  const service::ServiceConfig& Config() const { return config_; }
  int Port() const { return service_->Port(); }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(Port()); }

  // The identity card and the Type A card together; or just one kind.
  void PlaceIdentityAndTypeA();
  void PlaceCard(const std::string& kind);

  HttpAnswer Get(const std::string& path, const httplib::Headers& headers = {});
  HttpAnswer Post(const std::string& path, const std::string& body = "{}",
                  const httplib::Headers& headers = {});
  HttpAnswer Send(const std::string& method, const std::string& path, const std::string& body,
                  const httplib::Headers& headers);

 private:
  sim::ReaderSim reader_;
  sim::SamServer server_;
  sim::TransferAdapter adapter_;
  sim::TcpServer tcp_;
  uint16_t readerPort_ = 0;
  service::ServiceConfig config_;
  std::unique_ptr<service::HttpService> service_;
};

}  // namespace krdx::test
