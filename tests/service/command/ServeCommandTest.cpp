// krdx serve as a process: its options refused with a clear message, and a clean stop on
// SIGINT and SIGTERM with no reader attached.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <sys/stat.h>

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
  std::ofstream(tokenPath) << "t0ken-of-desk-seven\r\nsecond line ignored\n";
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
    auto status = client.Get("/api/v1/status", {{"Authorization", "Bearer t0ken-of-desk-seven"}});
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

// A file of the test's own, removed at the end.
class TempFile {
 public:
  TempFile(const std::string& content, mode_t mode) {
    const int fd = mkstemp(path_);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path_, std::ios::binary) << content;
    chmod(path_, mode);
  }
  ~TempFile() { std::remove(path_); }
  std::string Path() const { return path_; }

 private:
  char path_[32] = "/tmp/krdx-serve-token-XXXXXX";
};

TEST(ServeCommand, ATokenFileMustBePrivateAndItsTokenLongAndVisible) {
  struct Case {
    std::string content;
    mode_t mode;
    std::string message;
  };
  const std::string good = "0123456789abcdef\n";
  const std::vector<Case> cases = {
      {good, 0644, "may be used by others (mode 0644): make it private with chmod 600 "},
      {good, 0640, "(mode 0640): make it private with chmod 600"},
      {good, 0604, "(mode 0604)"},
      {good, 0620, "(mode 0620)"},
      {"0123456789abcde\n", 0600, "has 15 characters; give it at least 16"},
      {"  short \n", 0600, "has 5 characters"},
      {"\n", 0600, "holds no token (it is empty or blank)"},
      {" \t \xE3\x80\x80 \r\nsecond-line-0123456789\n", 0600, "holds no token"},
      {"", 0600, "holds no token"},
      {"token with inner blanks 0123\n", 0600, "only visible ASCII"},
      {"\xE4\xBB\xA4\xE7\x89\x8C" "0123456789abcdef\n", 0600, "only visible ASCII"},
  };
  for (const Case& c : cases) {
    TempFile file(c.content, c.mode);
    const ProcessResult r = krdx::test::Run(KRDX_CLI, Serve({"--listen", "127.0.0.1:0", "--token-file", file.Path()}));
    EXPECT_EQ(kUsage, r.exitCode) << c.message << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

// The page trims what is typed as JavaScript's trim() does; a file's line is trimmed alike,
// byte-order mark and ideographic blanks included.
TEST(ServeCommand, ATokenFilesLineIsTrimmedAsThePageTrimsATypedToken) {
  const std::string token = "desk-7-token-0123456789";
  TempFile file("\xEF\xBB\xBF \t" + token + " \xE3\x80\x80\xC2\xA0\r\n", 0600);
  Background serve(KRDX_CLI, Serve({"--listen", "127.0.0.1:0", "--token-file", file.Path()}));
  const std::string url = serve.ReadLine();
  ASSERT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << url;
  httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
  client.set_read_timeout(10, 0);
  auto status = client.Get("/api/v1/status", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(status);
  EXPECT_EQ(200, status->status) << status->body;
  serve.Kill(SIGTERM);
  EXPECT_EQ(0, serve.Wait(10));
}

TEST(ServeCommand, PlainOriginsOfOtherComputersNeedTheirOwnOption) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" when it starts
  };
  const std::vector<Case> cases = {
      {{"--allow-origin", "http://desk.lan"},
       "--allow-origin http://desk.lan is not encrypted: anyone on the network between can put a "
       "page of theirs there; give it with --allow-insecure-origin"},
      {{"--allow-origin", "HTTP://192.168.1.5:80"}, "--allow-origin http://192.168.1.5 is not encrypted"},
      {{"--allow-insecure-origin", "https://desk.example.org"},
       "--allow-insecure-origin is for http:// origins of other computers; give "
       "https://desk.example.org with --allow-origin"},
      {{"--allow-insecure-origin", "http://localhost:3000"}, "--allow-insecure-origin is for http://"},
      {{"--allow-origin", "https://bücher.example"}, "write the host in its ASCII form (xn--...)"},
      {{"--allow-origin", "https://desk.example.org:99999"}, "the port is a number from 1 to 65535"},
      {{"--allow-origin", "ftp://desk.example.org"}, "an origin starts with http:// or https://"},
      {{"--allow-origin", "https://desk.example.org:443/"}, "a path, query, user or blank has no place"},
      {{"--clear-after", "0"}, "--clear-after"},
      {{"--allow-origin", "http://localhost:3000"}, ""},
      {{"--allow-origin", "http://127.0.0.1:8080"}, ""},
      {{"--allow-origin", "https://desk.example.org"}, ""},
      {{"--allow-insecure-origin", "http://desk.lan:8080"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    if (!c.message.empty()) {
      const ProcessResult r = krdx::test::Run(KRDX_CLI, Serve(args));
      EXPECT_EQ(kUsage, r.exitCode) << c.args[1] << ": " << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
      continue;
    }
    Background serve(KRDX_CLI, Serve(args));
    EXPECT_EQ(0u, serve.ReadLine().rfind("http://127.0.0.1:", 0)) << c.args[1];
    serve.Kill(SIGTERM);
    EXPECT_EQ(0, serve.Wait(10)) << c.args[1];
  }
}

// The origin as written on the command line and as the browser sends it are the same one.
TEST(ServeCommand, AnAllowedOriginInCapitalsOrWithItsDefaultPortMatchesTheBrowsersOne) {
  Background serve(KRDX_CLI, Serve({"--listen", "127.0.0.1:0", "--allow-origin", "https://DESK.example.org:443"}));
  const std::string url = serve.ReadLine();
  ASSERT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << url;
  httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
  client.set_read_timeout(10, 0);
  auto status = client.Get("/api/v1/status", {{"Origin", "https://desk.example.org"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(200, status->status) << status->body;
  EXPECT_EQ("https://desk.example.org", status->get_header_value("Access-Control-Allow-Origin"));
  serve.Kill(SIGTERM);
  EXPECT_EQ(0, serve.Wait(10));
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
