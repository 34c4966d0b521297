// krdx serve as a process: its options refused with a clear message, and a clean stop on
// SIGINT and SIGTERM with no reader attached.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <fstream>

#include "cli/Process.h"

namespace {

using krdx::test::Background;
using krdx::test::ProcessResult;

constexpr int kUsage = 2;
// A TCP reader that is not there: the service must start and answer without one.
const std::vector<std::string> kNoReader = {"--port", "127.0.0.1", "--vid", "1", "--link-timeout", "1"};

std::vector<std::string> Serve(std::vector<std::string> args) {
  args.insert(args.begin(), "serve");
  args.insert(args.end(), kNoReader.begin(), kNoReader.end());
  return args;
}

TEST(ServeCommand, WrongOptionsAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--listen", "192.0.2.1:0"}, "needs --token-file"},
      {{"--listen", "0.0.0.0:18088"}, "needs --token-file"},
      {{"--listen", "127.0.0.1"}, "--listen wants ADDRESS:PORT"},
      {{"--listen", "example.org:80"}, "--listen wants ADDRESS:PORT"},
      {{"--server", "127.0.0.1:0"}, "--server wants ADDRESS:PORT"},
      {{"--server", "no-such-host.invalid:7100"}, "--server wants ADDRESS:PORT"},
      {{"--allow-origin", "https://desk.example.org/"}, "--allow-origin wants"},
      {{"--allow-origin", "*"}, "--allow-origin wants"},
      {{"--token-file", "/nonexistent/token"}, "cannot read a token"},
      {{"--poll-ms", "-1"}, ""},
  };
  for (const Case& c : cases) {
    const ProcessResult r = krdx::test::Run(KRDX_CLI, Serve(c.args));
    EXPECT_EQ(kUsage, r.exitCode) << c.args[1] << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

TEST(ServeCommand, StartsWithoutAReaderAndStopsCleanlyOnEitherSignal) {
  char tokenPath[] = "/tmp/krdx-serve-token-XXXXXX";
  const int fd = mkstemp(tokenPath);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(tokenPath) << "t0ken\r\nsecond line ignored\n";
  for (int signal : {SIGINT, SIGTERM}) {
    Background serve(KRDX_CLI, Serve({"--listen", "127.0.0.1:0", "--token-file", tokenPath}));
    const std::string url = serve.ReadLine();
    ASSERT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << url;
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto refused = client.Get("/api/v1/status");
    ASSERT_TRUE(refused);
    EXPECT_EQ(401, refused->status);
    auto status = client.Get("/api/v1/status", {{"Authorization", "Bearer t0ken"}});
    ASSERT_TRUE(status);
    EXPECT_EQ(200, status->status) << status->body;
    EXPECT_NE(std::string::npos, status->body.find("\"open\":false")) << status->body;
    serve.Kill(signal);
    EXPECT_EQ(0, serve.Wait(10));
  }
  std::remove(tokenPath);
}

// The library takes dotted addresses only: a server given by name is resolved by krdx serve.
TEST(ServeCommand, AServerGivenByNameReadsTheCard) {
  Background sim(KRDX_SIM, {"--port", "0", "--card", "id", "--server-port", "0"});
  const std::string reader = sim.ReadLine();
  const std::string server = sim.ReadLine();
  ASSERT_FALSE(server.empty());
  const std::string readerPort = reader.substr(reader.rfind(':') + 1);
  const std::string serverPort = server.substr(server.rfind(':') + 1);
  Background serve(KRDX_CLI, {"serve", "--listen", "127.0.0.1:0", "--poll-ms", "0", "--server",
                              "localhost:" + serverPort, "--port", "localhost:" + readerPort});
  const std::string url = serve.ReadLine();
  ASSERT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << url;
  httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
  client.set_read_timeout(20, 0);
  auto read = client.Post("/api/v1/identity/read", R"({"photo": "none"})", "application/json");
  ASSERT_TRUE(read);
  EXPECT_EQ(200, read->status) << read->body;
  EXPECT_EQ(std::string::npos, read->body.find("TIEC_IPADDRESS")) << read->body;
  serve.Kill(SIGTERM);
  EXPECT_EQ(0, serve.Wait(10));
  sim.Kill(SIGTERM);
  sim.Wait(10);
}

}  // namespace
