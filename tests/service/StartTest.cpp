// What the service says as it starts: a port that is taken, and what will keep it from
// reading (also in every status answer).
#include <gtest/gtest.h>

#include <thread>

#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

std::string StartOn(int port) {
  service::ServiceConfig config;
  config.listenPort = port;
  config.openReader = [] { return KRDX_INVALID_HANDLE; };
  service::HttpService service(config, nullptr);
  std::string error;
  if (service.Start(&error)) return "started";
  return error;
}

TEST(Start, APortTakenByAnotherServiceIsRefusedAndSaysSo) {
  ServiceRig rig;
  const std::string error = StartOn(rig.Port());
  EXPECT_EQ("address in use: another krdx serve (version \"1.0.0\") listens on 127.0.0.1:" +
                std::to_string(rig.Port()),
            error);
}

TEST(Start, APortTakenByAnotherServiceThatWantsATokenIsRefusedAndSaysSo) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.token = "a-token-of-the-other-one"; });
  EXPECT_EQ("address in use: another krdx serve listens on 127.0.0.1:" + std::to_string(rig.Port()),
            StartOn(rig.Port()));
}

TEST(Start, APortTakenByAnotherProgramIsRefusedAndSaysSo) {
  httplib::Server other;
  other.Get("/api/v1/status", [](const httplib::Request&, httplib::Response& s) {
    s.set_content("hello", "text/plain");
  });
  const int port = other.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { other.listen_after_bind(); });
  EXPECT_EQ("address in use: another program, not krdx serve, listens on 127.0.0.1:" + std::to_string(port),
            StartOn(port));
  other.stop();
  serving.join();
}

TEST(Start, TheStatusTellsWhatKeepsTheServiceFromReading) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.serverAddress.clear();
    c.openReader = [] { return KRDX_INVALID_HANDLE; };
  });
  const auto warnings = rig.Service().Warnings(std::chrono::milliseconds(2000));
  ASSERT_EQ(2u, warnings.size());
  EXPECT_EQ("No security-module server is set (--server ADDRESS:PORT): identity reads will fail.", warnings[0]);
  EXPECT_EQ("The reader (simulated reader) cannot be opened: reads will fail until it can.", warnings[1]);
  const HttpAnswer status = rig.Get("/api/v1/status");
  EXPECT_EQ(nlohmann::json(warnings), status.json["warnings"]) << status.body;
}

}  // namespace
}  // namespace krdx::test
