#include "service/ServiceRig.h"

#include <gtest/gtest.h>

#include "sim/CardFactory.h"
#include "sim/cards/FieldOfCards.h"

namespace krdx::test {

std::string HttpAnswer::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::string HttpAnswer::ErrorName() const {
  if (!json.is_object() || !json.contains("error")) return "";
  return json["error"].value("name", "");
}

ServiceRig::ServiceRig(ReaderRoute route, std::function<void(service::ServiceConfig&)> adjust,
                       std::ostream* log)
    : adapter_(reader_), tcp_(reader_) {
  server_.Start("127.0.0.1", 0);
  service::ServiceConfig config;
  config.listenPort = 0;
  config.serverAddress = "127.0.0.1";
  config.serverPort = server_.Port();
  config.serverTimeoutSeconds = 2;
  config.pollInterval = std::chrono::milliseconds(0);
  config.linkDescription = "simulated reader";
  if (route == ReaderRoute::kTcp) {
    tcp_.Start("127.0.0.1", 0);
    readerPort_ = tcp_.Port();
    const int32_t port = readerPort_;
    config.openReader = [port] { return KRDXOpenDevice("127.0.0.1", port, 0, 0, 1, nullptr); };
  } else {
    config.openReader = [this] { return adapter_.Open(); };
  }
  if (adjust) adjust(config);
  config_ = config;
  service_ = std::make_unique<service::HttpService>(config, log);
  std::string error;
  EXPECT_TRUE(service_->Start(&error)) << error;
}

ServiceRig::~ServiceRig() {
  service_->Stop();
  tcp_.Stop();
  server_.Stop();
}

void ServiceRig::PlaceIdentityAndTypeA() {
  reader_.PlaceCard(std::make_shared<sim::FieldOfCards>(
      std::vector<std::shared_ptr<sim::Card>>{sim::MakeCard("id"), sim::MakeCard("a")}));
}

void ServiceRig::PlaceCard(const std::string& kind) { reader_.PlaceCard(sim::MakeCard(kind)); }

HttpAnswer ServiceRig::Get(const std::string& path, const httplib::Headers& headers) {
  return Send("GET", path, "", headers);
}

HttpAnswer ServiceRig::Post(const std::string& path, const std::string& body,
                            const httplib::Headers& headers) {
  return Send("POST", path, body, headers);
}

HttpAnswer ServiceRig::Send(const std::string& method, const std::string& path,
                            const std::string& body, const httplib::Headers& headers) {
  httplib::Client client("127.0.0.1", Port());
  client.set_read_timeout(30, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = headers;
  request.body = body;
  if (!body.empty()) request.set_header("Content-Type", "application/json");
  // httplib sets Host itself unless the request has one.
  HttpAnswer answer;
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (!client.send(request, response, error)) {
    ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(error);
    return answer;
  }
  answer.status = response.status;
  answer.headers = response.headers;
  answer.body = response.body;
  answer.json = nlohmann::json::parse(response.body, nullptr, false);
  return answer;
}

}  // namespace krdx::test
