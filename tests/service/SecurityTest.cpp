// Who may use the service: Host and Origin checks, CORS and private-network preflights
// over real HTTP, and the guard's pure rules as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "service/ListenAddress.h"
#include "service/RequestGuard.h"
#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

constexpr const char* kAllowed = "https://desk.example.org";
constexpr const char* kPersonalName = "张示例";

class Security : public ::testing::Test {
 protected:
  Security()
      : rig_(ReaderRoute::kPipe,
             [](service::ServiceConfig& c) { c.allowedOrigins = {kAllowed}; }) {
    rig_.PlaceIdentityAndTypeA();
  }
  std::string Port() const { return std::to_string(rig_.Port()); }
  ServiceRig rig_;
};

TEST_F(Security, AForeignOriginIsRefusedWithoutCardData) {
  for (const std::string origin : {"http://evil.example", "null", "http://127.0.0.1:1",
                                   "https://desk.example.org.evil.example", "HTTPS://desk.example.org"}) {
    SCOPED_TRACE(origin);
    const HttpAnswer read = rig_.Post("/api/v1/identity/read", "{}", {{"Origin", origin}});
    EXPECT_EQ(403, read.status);
    EXPECT_EQ("SERVICE_ORIGIN_REFUSED", read.ErrorName());
    EXPECT_EQ(std::string::npos, read.body.find(kPersonalName));
    EXPECT_FALSE(read.HasHeader("Access-Control-Allow-Origin"));
    const HttpAnswer number = rig_.Get("/api/v1/identity/number", {{"Origin", origin}});
    EXPECT_EQ(403, number.status);
    EXPECT_EQ(std::string::npos, number.body.find("5123861740029135"));
  }
}

// Browsers send no Origin on a GET that another site's <img> or no-cors fetch makes, but
// they do tell where it came from: such a request must not make the reader work.
TEST_F(Security, ABrowsersRequestFromAnotherSiteWithoutOriginIsRefused) {
  struct Case {
    std::string path, fetchSite;
    int status;
  };
  const std::vector<Case> cases = {
      {"/api/v1/identity/number", "cross-site", 403},
      {"/api/v1/identity/number", "same-site", 403},
      {"/api/v1/identity/number", "same-origin", 200},
      {"/api/v1/identity/number", "none", 200},  // typed into the address bar
      {"/api/v1/identity/number", "", 200},      // curl and native programs
      {"/", "cross-site", 200},                  // a link to the page from elsewhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.fetchSite);
    httplib::Headers headers;
    if (!c.fetchSite.empty()) headers.emplace("Sec-Fetch-Site", c.fetchSite);
    const HttpAnswer a = rig_.Get(c.path, headers);
    EXPECT_EQ(c.status, a.status) << a.body;
    if (c.status == 403) {
      EXPECT_EQ("SERVICE_ORIGIN_REFUSED", a.ErrorName());
      EXPECT_EQ(std::string::npos, a.body.find("5123861740029135"));
    }
  }
}

TEST_F(Security, AllowedOriginsGetTheirExactOriginBack) {
  for (const std::string& origin : {std::string(kAllowed), "http://127.0.0.1:" + Port(),
                                   "http://localhost:" + Port()}) {
    SCOPED_TRACE(origin);
    const HttpAnswer a = rig_.Post("/api/v1/identity/read", "{}", {{"Origin", origin}});
    EXPECT_EQ(200, a.status) << a.body;
    EXPECT_EQ(origin, a.Header("Access-Control-Allow-Origin"));
    EXPECT_EQ("Origin", a.Header("Vary"));
    EXPECT_EQ("no-store", a.Header("Cache-Control"));
  }
}

TEST_F(Security, PreflightsAreAnsweredForAllowedOriginsOnly) {
  struct Case {
    std::string origin;
    bool privateNetwork;
    int status;
  };
  const std::vector<Case> cases = {
      {kAllowed, false, 204},
      {kAllowed, true, 204},
      {"http://evil.example", false, 403},
      {"http://evil.example", true, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + (c.privateNetwork ? " private network" : ""));
    httplib::Headers headers = {{"Origin", c.origin},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "content-type, authorization"}};
    if (c.privateNetwork) headers.emplace("Access-Control-Request-Private-Network", "true");
    const HttpAnswer a = rig_.Send("OPTIONS", "/api/v1/identity/read", "", headers);
    EXPECT_EQ(c.status, a.status) << a.body;
    if (c.status == 204) {
      EXPECT_EQ(c.origin, a.Header("Access-Control-Allow-Origin"));
      EXPECT_EQ("Origin", a.Header("Vary"));
      EXPECT_EQ("GET, POST, OPTIONS", a.Header("Access-Control-Allow-Methods"));
      EXPECT_EQ("Content-Type, Authorization", a.Header("Access-Control-Allow-Headers"));
      EXPECT_EQ(c.privateNetwork ? "true" : "", a.Header("Access-Control-Allow-Private-Network"));
    } else {
      EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Origin"));
      EXPECT_FALSE(a.HasHeader("Access-Control-Allow-Private-Network"));
    }
  }
}

TEST_F(Security, OnlyRequestsAddressedToTheServiceItselfAreServed) {
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + Port(), 200},
      {"localhost:" + Port(), 200},
      {"LOCALHOST:" + Port(), 200},
      {"rebound.evil.example:" + Port(), 403},  // DNS rebinding: the attacker's name
      {"127.0.0.1", 403},
      {"127.0.0.1:1", 403},
      {"", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const HttpAnswer a = rig_.Post("/api/v1/identity/read", "{}", {{"Host", c.host}});
    EXPECT_EQ(c.status, a.status) << a.body;
    if (c.status == 403) {
      EXPECT_EQ("SERVICE_HOST_REFUSED", a.ErrorName());
      EXPECT_EQ(std::string::npos, a.body.find(kPersonalName));
    }
  }
}

TEST_F(Security, ThePageForbidsFramingAndForeignScripts) {
  const HttpAnswer page = rig_.Get("/");
  ASSERT_EQ(200, page.status);
  EXPECT_EQ("text/html; charset=utf-8", page.Header("Content-Type"));
  EXPECT_NE(std::string::npos, page.Header("Content-Security-Policy").find("frame-ancestors 'none'"));
  EXPECT_EQ("nosniff", page.Header("X-Content-Type-Options"));
}

// Any web page can make the browser ask for any path; its decoded bytes must not start
// lines of their own in the log, or terminal controls in it.
TEST(RequestLog, APathCannotForgeLinesOrControlTheTerminal) {
  std::ostringstream log;
  const std::vector<std::string> paths = {
      "/x%0Akrdx%20serve:%20POST%20/api/v1/identity/read%20200%201.0%20ms",
      "/x%0D%0Aforged", "/x%1B%5B2J", "/x%00y%7F"};
  {
    ServiceRig rig(ReaderRoute::kPipe, nullptr, &log);
    for (const std::string& path : paths) EXPECT_EQ(404, rig.Get(path).status) << path;
    rig.Service().Stop();  // every log line written
  }
  const std::string text = log.str();
  EXPECT_EQ(paths.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))) << text;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7F)) << "byte " << int{byte};
  }
  EXPECT_EQ(std::string::npos, text.find("\nkrdx serve: POST")) << text;
}

// Any site's <img> can put a path of its choice in the log: beyond control bytes, text
// that turns direction, breaks lines in some terminals or is not UTF-8 at all.
TEST(RequestLog, APathIsLoggedAsPrintableAsciiAndCutAtAFixedLength) {
  std::ostringstream log;
  const std::vector<std::string> paths = {"/x%C2%85y", "/x%E2%80%A8y", "/x%E2%80%AEy", "/x%FF%FEy",
                                          "/%25" + std::string(1000, 'a')};
  {
    ServiceRig rig(ReaderRoute::kPipe, nullptr, &log);
    for (const std::string& path : paths) EXPECT_EQ(404, rig.Get(path).status) << path;
    rig.Service().Stop();
  }
  std::istringstream lines(log.str());
  std::vector<std::string> shown;
  for (std::string line; std::getline(lines, line);) {
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << "byte " << int{byte} << " in " << line;
    }
    shown.push_back(line.substr(std::string("krdx serve: GET ").size(), line.find(" 404 ") - 16));
  }
  ASSERT_EQ(paths.size(), shown.size()) << log.str();
  EXPECT_EQ("/x%C2%85y", shown[0]);
  EXPECT_EQ("/x%E2%80%A8y", shown[1]);
  EXPECT_EQ("/x%E2%80%AEy", shown[2]);
  EXPECT_EQ("/x%FF%FEy", shown[3]);
  EXPECT_EQ("/%" + std::string(198, 'a'), shown[4]);  // 200 characters
}

// Browsers leave the scheme's default port out of Host and Origin alike.
TEST(Guard, TheOwnPageIsServedOnAnyPortIncludingTheDefaultOne) {
  struct Case {
    std::string listen;
    int port;
    std::string host, origin;
    service::Verdict verdict;
  };
  using service::Verdict;
  const std::vector<Case> cases = {
      {"127.0.0.1", 18088, "127.0.0.1:18088", "http://127.0.0.1:18088", Verdict::kPass},
      {"127.0.0.1", 18088, "localhost:18088", "http://localhost:18088", Verdict::kPass},
      {"127.0.0.1", 18088, "127.0.0.1:18088", "http://127.0.0.1", Verdict::kOriginRefused},
      {"127.0.0.1", 80, "127.0.0.1", "http://127.0.0.1", Verdict::kPass},
      {"127.0.0.1", 80, "localhost", "http://localhost", Verdict::kPass},
      {"127.0.0.1", 80, "127.0.0.1:80", "http://127.0.0.1:80", Verdict::kPass},
      {"127.0.0.1", 80, "127.0.0.1", "http://127.0.0.1:18088", Verdict::kOriginRefused},
      {"127.0.0.1", 80, "evil.example", "http://127.0.0.1", Verdict::kHostRefused},
      {"::1", 18088, "[::1]:18088", "http://[::1]:18088", Verdict::kPass},
      {"::1", 80, "[::1]", "http://[::1]", Verdict::kPass},
      {"::1", 80, "::1", "http://[::1]", Verdict::kHostRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen + " " + std::to_string(c.port) + " " + c.host + " " + c.origin);
    service::ServiceConfig config;
    config.listenHost = c.listen;
    const service::GuardPolicy policy = service::MakeGuardPolicy(config, c.port);
    service::RequestFacts request{"POST", "/api/v1/identity/read", c.host, true, c.origin, "", ""};
    EXPECT_EQ(c.verdict, service::CheckRequest(policy, request));
  }
}

TEST(Guard, SecretsMatchOnlyWhenEqual) {
  struct Case {
    std::string given, expected;
    bool same;
  };
  const std::vector<Case> cases = {
      {"abc", "abc", true},  {"abd", "abc", false}, {"ab", "abc", false},
      {"abcd", "abc", false}, {"", "abc", false},   {"", "", false},  // no token never matches
      {std::string("ab\0", 3), "ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.same, service::SameSecret(c.given, c.expected)) << c.given << " / " << c.expected;
  }
}

TEST(Guard, ListeningAddressesAndOrigins) {
  struct Case {
    std::string text;
    bool parses;
    std::string host;
    int port;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:18088", true, "127.0.0.1", 18088, true},
      {"127.1.2.3:0", true, "127.1.2.3", 0, true},
      {"localhost:80", true, "localhost", 80, true},
      {"[::1]:8080", true, "::1", 8080, true},
      {"0.0.0.0:18088", true, "0.0.0.0", 18088, false},
      {"192.0.2.10:18088", true, "192.0.2.10", 18088, false},
      {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:-1", false, "", 0, false},
      {"example.org:80", false, "", 0, false},
      {"[::1:80", false, "", 0, false},
      {":80", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    service::HostPort parsed;
    ASSERT_EQ(c.parses, service::ParseHostPort(c.text, true, parsed));
    if (!c.parses) continue;
    EXPECT_EQ(c.host, parsed.host);
    EXPECT_EQ(c.port, parsed.port);
    EXPECT_EQ(c.loopback, service::IsLoopbackHost(parsed.host));
  }
  service::HostPort server;
  EXPECT_FALSE(service::ParseHostPort("127.0.0.1:0", false, server));  // a server needs a port

  for (const std::string good : {"https://desk.example.org", "http://127.0.0.1:8080", "http://[::1]:3000"}) {
    EXPECT_TRUE(service::IsOriginText(good)) << good;
  }
  for (const std::string bad : {"desk.example.org", "https://desk.example.org/", "https://a b",
                                "https://", "*", "https://desk.example.org/path?x=1"}) {
    EXPECT_FALSE(service::IsOriginText(bad)) << bad;
  }
}

}  // namespace
}  // namespace krdx::test
