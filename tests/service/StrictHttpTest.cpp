// Requests that a proxy and the service could read differently are refused and their
// connection closed; request bodies and what the API answers with, over raw sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service/RawClient.h"
#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

using std::chrono::milliseconds;

class StrictHttp : public ::testing::Test {
 protected:
  // Kept-alive connections stay open well past the waits here, so that a closed
  // connection is the service's answer to the request.
  StrictHttp()
      : rig_(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.keepAliveIdle = milliseconds(30000); }) {
    rig_.PlaceIdentityAndTypeA();
  }
  uint16_t Port() const { return static_cast<uint16_t>(rig_.Port()); }
  std::string Host() const { return HostLine(rig_.Port()); }
  ServiceRig rig_;
};

TEST_F(StrictHttp, HeadersAProxyMightReadOtherwiseAreRefusedAndTheConnectionClosed) {
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(rig_.Port()) + "\r\n";
  const std::vector<std::string> heads = {
      Host() + Host(),
      Host() + "host: 127.0.0.1:1\r\n",
      Host() + own + "Origin: http://evil.example\r\n",
      Host() + "Authorization: Bearer a\r\nAuthorization: Bearer b\r\n",
      Host() + "Content-Length: 2\r\nContent-Length: 2\r\n",
      Host() + "Origin : http://evil.example\r\n",  // read by httplib as no Origin at all
      Host() + "Content-Length : 2\r\n",
      Host() + "X-Name\t: x\r\n",
      Host() + " folded: line\r\n",
      Host() + "NoColon\r\n",
      Host() + "Content-Length: 0x2\r\n",
      Host() + "Content-Length: +2\r\n",
      Host() + "Content-Length: 11, 2\r\n",
      Host() + "Content-Length: -1\r\n",
      Host() + "Content-Length: \r\n",
      Host() + "Content-Length: 2 2\r\n",
  };
  for (const std::string& head : heads) {
    SCOPED_TRACE(head);
    const RawAnswer a = Exchange(Port(), "POST /api/v1/beep HTTP/1.1\r\n" + head + "\r\n{}", 2000);
    EXPECT_EQ(400, a.Status()) << a.text;
    EXPECT_NE(std::string::npos, a.text.find("SERVICE_BAD_REQUEST")) << a.text;
    EXPECT_NE(std::string::npos, a.text.find("Connection: close")) << a.text;
    EXPECT_TRUE(a.closed);
  }
}

TEST_F(StrictHttp, AGoodRequestKeepsItsConnectionOpen) {
  const RawAnswer a =
      Exchange(Port(), "POST /api/v1/beep HTTP/1.1\r\n" + Host() + "Content-Length: 2\r\n\r\n{}", 1000);
  EXPECT_EQ(200, a.Status()) << a.text;
  EXPECT_FALSE(a.closed);
}

TEST_F(StrictHttp, AnyBadRequestOrTooLongAddressClosesTheConnection) {
  const std::string next = "GET /api/v1/status HTTP/1.1\r\n" + Host() + "\r\n";
  struct Case {
    std::string request;
    int status;
    std::string name;
    int code;
  };
  const std::vector<Case> cases = {
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + Host() + "\r\n", 414, "SERVICE_URI_TOO_LONG", 1015},
      {"GET / HTTP/9.9\r\n" + Host() + "\r\n", 400, "SERVICE_BAD_REQUEST", 1013},
      {"GET /\r\n" + Host() + "\r\n", 400, "SERVICE_BAD_REQUEST", 1013},
      {"POST /api/v1/beep HTTP/1.1\r\n" + Host() + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
       "SERVICE_BAD_REQUEST", 1013},
      {std::string(9000, '\n') + "GET / HTTP/1.1\r\n" + Host() + "\r\n", 400, "SERVICE_BAD_REQUEST", 1013},
      {"POST /api/v1/beep HTTP/1.1\r\n" + Host() + "Content-Length: 1\r\n\r\n{", 400, "SERVICE_BAD_JSON", 1000},
      {"POST /api/v1/beep HTTP/1.1\r\n" + Host() + "Content-Length: 13\r\n\r\n{\"times\": 99}", 400,
       "SERVICE_BAD_ARGUMENT", 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    // A request behind the refused one is never answered.
    const RawAnswer a = Exchange(Port(), c.request + next, 2000);
    EXPECT_EQ(c.status, a.Status()) << a.text;
    const size_t body = a.text.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body) << a.text;
    const auto json = nlohmann::json::parse(a.text.substr(body + 4), nullptr, false);
    EXPECT_EQ(c.name, json["error"]["name"]) << a.text;
    EXPECT_EQ(c.code, json["error"]["code"]) << a.text;
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(std::string::npos, a.text.find("HTTP/1.1 200")) << a.text;
  }
}

// The stated length is enough to refuse: nothing of the body is waited for or read.
TEST_F(StrictHttp, ABodyStatedOverTheLimitIsRefusedAtOnce) {
  const RawAnswer a = Exchange(
      Port(), "POST /api/v1/card/apdu HTTP/1.1\r\n" + Host() + "Content-Length: 10000000000\r\n\r\n{", 2000);
  EXPECT_EQ(413, a.Status()) << a.text;
  EXPECT_NE(std::string::npos, a.text.find("SERVICE_BODY_TOO_LARGE")) << a.text;
  EXPECT_TRUE(a.closed);
}

// RFC 9112: a request with neither Content-Length nor Transfer-Encoding has no body
// (curl -X POST sends just that).
TEST_F(StrictHttp, APostWithoutAStatedLengthHasAnEmptyBody) {
  const RawAnswer read =
      Exchange(Port(), "POST /api/v1/identity/read HTTP/1.1\r\n" + Host() + "Connection: close\r\n\r\n");
  EXPECT_EQ(200, read.Status()) << read.text;
  EXPECT_NE(std::string::npos, read.text.find("\"card\"")) << read.text;
  const RawAnswer beep = Exchange(Port(), "POST /api/v1/beep HTTP/1.1\r\n" + Host() + "Connection: close\r\n\r\n");
  EXPECT_EQ(200, beep.Status()) << beep.text;
  EXPECT_NE(std::string::npos, beep.text.find("\"times\":1")) << beep.text;
}

// Some clients send a body only once told to go on.
TEST_F(StrictHttp, AClientThatExpectsToBeToldToGoOnIsTold) {
  const int fd = ConnectFrom(Port(), "127.0.0.1");
  ASSERT_GE(fd, 0);
  const std::string head = "POST /api/v1/beep HTTP/1.1\r\n" + Host() +
                           "Expect: 100-continue\r\nConnection: close\r\nContent-Length: 13\r\n\r\n";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char interim[64] = {};
  const ssize_t n = recv(fd, interim, sizeof interim - 1, 0);
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", std::string(interim, n > 0 ? static_cast<size_t>(n) : 0));
  send(fd, "{\"times\": 2}", 13, MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  close(fd);
  EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200 ", 0)) << answer;
  EXPECT_NE(std::string::npos, answer.find("\"times\":2")) << answer;
}

TEST_F(StrictHttp, ApiAnswersForbidSniffing) {
  for (const std::string path : {"/api/v1/status", "/api/v1/nothing", "/api/v1/identity/read"}) {
    SCOPED_TRACE(path);
    const HttpAnswer a = rig_.Get(path);
    EXPECT_EQ("nosniff", a.Header("X-Content-Type-Options"));
  }
  const RawAnswer refused = Exchange(Port(), "GET / HTTP/1.1\r\n" + Host() + Host() + "\r\n");
  EXPECT_NE(std::string::npos, refused.text.find("X-Content-Type-Options: nosniff")) << refused.text;
}

// curl -d sends form encoding, which httplib would parse as a form (and refuse above
// 8 KiB): every body is taken as JSON, whatever its type.
TEST_F(StrictHttp, ABodyIsTakenAsJsonWhateverItsContentType) {
  rig_.PlaceCard("cpu");
  std::string apdus;
  for (int i = 0; i < 32; ++i) apdus += std::string(apdus.empty() ? "" : ",") + "\"00B0000000" + std::string(300, '0') + "\"";
  const std::string body = "{\"apdus\": [" + apdus + "]}";
  ASSERT_GT(body.size(), 8192u);
  for (const std::string type : {"application/x-www-form-urlencoded", "text/plain", "multipart/form-data; boundary=x",
                                 "application/json"}) {
    SCOPED_TRACE(type);
    const RawAnswer a = Exchange(Port(), "POST /api/v1/card/apdu HTTP/1.1\r\n" + Host() + "Connection: close\r\n"
                                             "Content-Type: " + type + "\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(200, a.Status()) << a.text.substr(0, 400);
    EXPECT_NE(std::string::npos, a.text.find("\"responses\"")) << a.text.substr(0, 400);
  }
}

TEST_F(StrictHttp, AnUnknownKeyIsRefusedByName) {
  struct Case {
    std::string path, body, key;
  };
  const std::vector<Case> cases = {
      {"/api/v1/identity/read", R"({"foto": "none"})", "\"foto\""},
      {"/api/v1/identity/read", R"({"photo": "none", "x": 1})", "\"x\""},
      {"/api/v1/beep", R"({"time": 2})", "\"time\""},
      {"/api/v1/card/apdu", R"({"apdus": ["00A4040000"], "apdu": "00"})", "\"apdu\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpAnswer a = rig_.Post(c.path, c.body);
    EXPECT_EQ(400, a.status) << a.body;
    EXPECT_EQ("SERVICE_BAD_ARGUMENT", a.ErrorName()) << a.body;
    EXPECT_NE(std::string::npos, a.json["error"]["message"].get<std::string>().find(c.key)) << a.body;
  }
}

}  // namespace
}  // namespace krdx::test
