// The own page's guards on the service's side: who opened the page decides whether it may
// read by itself; the page, reached through any address the service listens on, may call
// it; a page that may call it reads why a token was refused; the token's scheme in any
// case; and --allow-origin texts as browsers write them.
#include <gtest/gtest.h>

#include "service/ListenAddress.h"
#include "service/PageSettings.h"
#include "service/RequestGuard.h"
#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

constexpr const char* kToken = "desk-7-token-0123456789";
constexpr const char* kAllowed = "https://desk.example.org";

std::string SettingsOf(const std::string& html) {
  const std::string start = "<meta name=\"krdx-settings\" content=\"";
  const size_t at = html.find(start);
  if (at == std::string::npos) return "(no settings tag)";
  const size_t from = at + start.size();
  return html.substr(from, html.find('"', from) - from);
}

TEST(OwnPage, ReadsByItselfOnlyWhenThePersonOpenedIt) {
  struct Case {
    std::string fetchSite;
    std::string autoRead;
  };
  const std::vector<Case> cases = {
      {"none", "on"},          // typed, bookmarked, reloaded
      {"same-origin", "on"},   // from the page itself
      {"cross-site", "off"},   // another site's link or location.href
      {"same-site", "off"},    // another port of the same host
      {"", "off"},             // a browser that does not say
      {"NONE", "off"},
  };
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.clearAfter = std::chrono::seconds(45);
  });
  for (const std::string path : {"/", "/index.html"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + " " + c.fetchSite);
      httplib::Headers headers;
      if (!c.fetchSite.empty()) headers.emplace("Sec-Fetch-Site", c.fetchSite);
      const HttpAnswer page = rig.Get(path, headers);
      ASSERT_EQ(200, page.status);
      EXPECT_EQ("auto-read=" + c.autoRead + "; clear-after=45; local-only=yes", SettingsOf(page.body));
      EXPECT_EQ("no-store", page.Header("Cache-Control"));
    }
  }
}

TEST(OwnPage, SaysItServesThisComputerOnlyWhenItDoes) {
  ServiceRig network(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.listenHost = "0.0.0.0";
    c.token = kToken;
  });
  const HttpAnswer page = network.Get("/", {{"Sec-Fetch-Site", "none"}});
  ASSERT_EQ(200, page.status);
  EXPECT_EQ("auto-read=on; clear-after=60; local-only=no", SettingsOf(page.body));
}

TEST(OwnPage, SettingsGoOnlyIntoTheirTag) {
  service::PageSettings settings;
  settings.autoRead = true;
  settings.clearAfterSeconds = 7;
  settings.localOnly = true;
  EXPECT_EQ("<head><meta name=\"krdx-settings\" content=\"auto-read=on; clear-after=7; local-only=yes\">"
            "</head>",
            service::WithPageSettings("<head><meta name=\"krdx-settings\" content=\"\"></head>", settings));
  EXPECT_EQ("<head></head>", service::WithPageSettings("<head></head>", settings));
}

HttpAnswer Fetch(const std::string& address, int port, const std::string& path,
                 const httplib::Headers& headers) {
  httplib::Client client(address, port);
  client.set_read_timeout(30, 0);
  HttpAnswer answer;
  auto response = client.Get(path, headers);
  if (!response) {
    ADD_FAILURE() << address << ":" << port << path << ": " << httplib::to_string(response.error());
    return answer;
  }
  answer.status = response->status;
  answer.headers = response->headers;
  answer.body = response->body;
  answer.json = nlohmann::json::parse(response->body, nullptr, false);
  return answer;
}

// Listening on every address, the page comes through whichever one the browser used, and
// its calls carry that address as their origin.
TEST(OwnPage, InNetworkModeItsOwnOriginThroughAnyAddressMayCallTheService) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.listenHost = "0.0.0.0";
    c.token = kToken;
  });
  const std::string port = std::to_string(rig.Port());
  const std::string bearer = std::string("Bearer ") + kToken;
  struct Case {
    std::string address, origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "http://127.0.0.1:" + port, 200},
      {"127.0.0.2", "http://127.0.0.2:" + port, 200},
      {"127.0.0.1", "http://localhost:" + port, 200},
      {"127.0.0.2", "http://127.0.0.3:" + port, 403},  // not the address the page came through
      {"127.0.0.1", "http://127.0.0.1:1", 403},
      {"127.0.0.1", "http://rebound.evil.example:" + port, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.origin);
    const HttpAnswer a = Fetch(c.address, rig.Port(), "/api/v1/status",
                               {{"Origin", c.origin}, {"Authorization", bearer}});
    EXPECT_EQ(c.status, a.status) << a.body;
    EXPECT_EQ(c.status == 200 ? c.origin : "", a.Header("Access-Control-Allow-Origin"));
    if (c.status == 403) {
      EXPECT_EQ("SERVICE_ORIGIN_REFUSED", a.ErrorName());
    }
  }
}

TEST(Guard, TheOwnOriginThroughTheConnectionsAddressAsBrowsersWriteIt) {
  struct Case {
    std::string local;
    int port;
    std::string origin;
    bool served;
  };
  const std::vector<Case> cases = {
      {"192.0.2.5", 18088, "http://192.0.2.5:18088", true},
      {"192.0.2.5", 18088, "http://192.0.2.6:18088", false},
      {"192.0.2.5", 18088, "https://192.0.2.5:18088", false},
      {"192.0.2.5", 80, "http://192.0.2.5", true},
      {"192.0.2.5", 80, "http://192.0.2.5:80", false},  // browsers leave the default port out
      {"::ffff:192.0.2.5", 18088, "http://192.0.2.5:18088", true},
      {"fd00::2", 18088, "http://[fd00::2]:18088", true},
      {"", 18088, "http://:18088", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local + " " + c.origin);
    service::ServiceConfig config;
    config.listenHost = "0.0.0.0";
    const service::GuardPolicy policy = service::MakeGuardPolicy(config, c.port);
    service::RequestFacts request{"GET", "/api/v1/status", "x", true, c.origin, "", "", c.local};
    EXPECT_EQ(c.served, service::OriginServed(policy, request));
  }
}

class Token : public ::testing::Test {
 protected:
  Token()
      : rig_(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
          c.token = kToken;
          c.allowedOrigins = {kAllowed};
        }) {}
  ServiceRig rig_;
};

TEST_F(Token, TheBearerSchemeIsTakenInAnyLetterCase) {
  struct Case {
    std::string authorization;
    int status;
  };
  const std::string token = kToken;
  const std::vector<Case> cases = {
      {"Bearer " + token, 200},  {"bearer " + token, 200}, {"BEARER " + token, 200},
      {"bEaReR " + token, 200},  {"Bearer   " + token, 200},
      {"Bearer" + token, 401},   {"Bearer " + token + "x", 401}, {"Basic " + token, 401},
      {"Bearer", 401},           {"Bearer ", 401},           {token, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    EXPECT_EQ(c.status, rig_.Get("/api/v1/status", {{"Authorization", c.authorization}}).status);
  }
}

// Without its CORS headers a 401 reaches the calling page as a network error, and the
// page cannot tell that a token is missing.
TEST_F(Token, AnAllowedPageCanReadWhyItsTokenWasRefused) {
  const std::string own = rig_.Origin();
  for (const std::string& origin : {std::string(kAllowed), own}) {
    SCOPED_TRACE(origin);
    const HttpAnswer a = rig_.Post("/api/v1/identity/read", "{}",
                                   {{"Origin", origin}, {"Authorization", "Bearer wrong-token-0000000"}});
    EXPECT_EQ(401, a.status);
    EXPECT_EQ("SERVICE_UNAUTHORIZED", a.ErrorName());
    EXPECT_EQ(origin, a.Header("Access-Control-Allow-Origin"));
    EXPECT_EQ("Origin", a.Header("Vary"));
    EXPECT_NE(std::string::npos, a.Header("Access-Control-Expose-Headers").find("WWW-Authenticate"));
    EXPECT_EQ("Bearer", a.Header("WWW-Authenticate"));
  }
  const HttpAnswer foreign = rig_.Post("/api/v1/identity/read", "{}", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(403, foreign.status);
  EXPECT_FALSE(foreign.HasHeader("Access-Control-Allow-Origin"));
}

TEST(AllowedOrigin, IsWrittenAsBrowsersWriteIt) {
  struct Case {
    std::string text, origin;
  };
  const std::vector<Case> cases = {
      {"https://desk.example.org", "https://desk.example.org"},
      {"https://DESK.example.org:443", "https://desk.example.org"},
      {"HTTPS://Desk.Example.ORG", "https://desk.example.org"},
      {"https://desk.example.org:8443", "https://desk.example.org:8443"},
      {"https://desk.example.org:08443", "https://desk.example.org:8443"},
      {"http://localhost:80", "http://localhost"},
      {"http://LOCALHOST:3000", "http://localhost:3000"},
      {"https://desk.example.org:80", "https://desk.example.org:80"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080"},
      {"http://[FD00::2]", "http://[fd00::2]"},
  };
  for (const Case& c : cases) {
    std::string origin, error;
    EXPECT_TRUE(service::NormaliseOrigin(c.text, origin, error)) << c.text << ": " << error;
    EXPECT_EQ(c.origin, origin) << c.text;
  }
  const std::vector<std::string> refused = {
      "desk.example.org", "https://desk.example.org/", "https://", "https://:443",
      "https://desk.example.org:0", "https://desk.example.org:65536", "https://desk.example.org:x",
      "ftp://desk.example.org", "chrome-extension://abc", "*", "null", "https://a b",
      "https://bücher.example", "http://[::1", "http://[zz::1]:80", "https://desk.example.org?x",
      "https://desk.example.org:443/", "https://user@desk.example.org", "https://desk!.example.org",
  };
  for (const std::string& text : refused) {
    std::string origin, error;
    EXPECT_FALSE(service::NormaliseOrigin(text, origin, error)) << text << " gave " << origin;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(AllowedOrigin, OnlyThisComputersPlainOriginsAreLoopback) {
  for (const std::string loopback : {"http://localhost", "http://localhost:3000", "http://app.localhost:8080",
                                     "http://127.0.0.1:8080", "http://127.9.9.9", "http://[::1]:3000"}) {
    EXPECT_TRUE(service::IsLoopbackOrigin(loopback)) << loopback;
  }
  for (const std::string other : {"http://desk.lan", "http://192.168.1.5:8080", "http://localhost.evil.example",
                                  "http://[fd00::2]", "https://localhost", "http://127.0.0.1.evil.example"}) {
    EXPECT_FALSE(service::IsLoopbackOrigin(other)) << other;
  }
}

}  // namespace
}  // namespace krdx::test
