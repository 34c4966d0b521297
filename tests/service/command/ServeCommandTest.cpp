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
      {{"--allow-origin", "https://desk.example.org/"}, "--allow-origin wants"},
      {{"--allow-origin", "*"}, "--allow-origin wants"},
      {{"--token-file", "/nonexistent/token"}, "cannot read a token"},
      {{"--poll-ms", "-1"}, ""},
      {{"--poll-ms", "50"}, "--poll-ms takes 0 (never) or 100 to 60000"},
      {{"--poll-ms", "99"}, "--poll-ms takes 0 (never) or 100 to 60000"},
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

// A service that cannot read says so as it starts, not at the first read.
TEST(ServeCommand, WarnsAtStartWithoutAServerOrAReader) {
  std::string command = std::string("exec '") + KRDX_CLI + "'";
  for (const std::string& arg : Serve({"--listen", "127.0.0.1:0"})) command += " '" + arg + "'";
  Background serve("/bin/sh", {"-c", command + " 2>&1"});
  std::string lines;
  for (std::string line; (line = serve.ReadLine()).find("http://") == std::string::npos && !line.empty();) {
    lines += line + "\n";  // no warning before the address is there to open
  }
  for (int i = 0; i < 2; ++i) lines += serve.ReadLine() + "\n";
  EXPECT_NE(std::string::npos, lines.find("krdx serve: warning: No security-module server is set")) << lines;
  EXPECT_NE(std::string::npos, lines.find("krdx serve: warning: The reader (TCP reader 127.0.0.1:1) cannot be opened"))
      << lines;
  serve.Kill(SIGTERM);
  EXPECT_EQ(0, serve.Wait(10));
}

// Two services on one port would take turns answering, each with its own reader.
TEST(ServeCommand, ASecondServiceOnTheSamePortIsRefusedAndSaysWhoHoldsIt) {
  Background first(KRDX_CLI, Serve({"--listen", "127.0.0.1:0"}));
  const std::string url = first.ReadLine();
  ASSERT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << url;
  const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  const ProcessResult second = krdx::test::Run(KRDX_CLI, Serve({"--listen", "127.0.0.1:" + port}));
  EXPECT_NE(0, second.exitCode);
  EXPECT_NE(std::string::npos, second.err.find("address in use: another krdx serve")) << second.err;
  first.Kill(SIGTERM);
  EXPECT_EQ(0, first.Wait(10));
}

}  // namespace
