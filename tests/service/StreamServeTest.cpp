// The service's request handling without a socket (HttpService::ServeStream, which the fuzz
// target drives) answers exactly as the listening service does: the same status, headers
// that matter and body for the same request bytes, guard refusals and route failures alike.
#include <gtest/gtest.h>

#include <httplib.h>

#include <sys/time.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "service/ServiceRig.h"
#include "support/Loopback.h"

namespace krdx::test {
namespace {

constexpr const char* kToken = "s3cret-token";
constexpr const char* kAllowed = "https://desk.example.org";

// An answer as it came over the wire: the status line's code, the head and the body.
struct WireAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

WireAnswer ParseWire(const std::string& text) {
  WireAnswer answer;
  const size_t end = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
  answer.status = std::stoi(text.substr(9, 3));
  answer.head = text.substr(0, end + 2);
  answer.body = text.substr(end + 4);
  return answer;
}

std::string HeaderOf(const WireAnswer& answer, const std::string& name) {
  const size_t at = answer.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 4;
  return answer.head.substr(start, answer.head.find("\r\n", start) - start);
}

// The request sent on a real connection to the listening service.
WireAnswer OverSocket(uint16_t port, const std::string& request) {
  const int fd = testsupport::ConnectLoopback(port);
  // A request whose connection the service keeps open has its answer within a second.
  timeval wait{1, 0};
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string text;
  if (fd >= 0 && testsupport::SendAll(fd, reinterpret_cast<const uint8_t*>(request.data()),
                                      request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
  }
  if (fd >= 0) close(fd);
  return ParseWire(text);
}

// The same bytes through ServeStream: httplib's buffer stream reads the request from its
// start and appends the answer after it.
WireAnswer OverStream(service::HttpService& service, const std::string& request) {
  httplib::detail::BufferStream stream;
  stream.write(request.data(), request.size());
  service.ServeStream(stream);
  return ParseWire(stream.get_buffer().substr(request.size()));
}

TEST(ServeStream, AnswersAsTheListeningServiceDoes) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.token = kToken;
    c.allowedOrigins = {kAllowed};
  });
  rig.PlaceIdentityAndTypeA();
  std::ostringstream log;
  service::HttpService unbound(rig.Config(), &log);
  unbound.StartWithoutListening(rig.Port());

  // Connection: close, so that the listening service's answer ends with the connection.
  const std::string host = "Connection: close\r\nHost: 127.0.0.1:" + std::to_string(rig.Port()) + "\r\n";
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const std::vector<std::string> requests = {
      "GET /api/v1/status HTTP/1.1\r\n" + host + auth + "\r\n",
      "GET /api/v1/identity/number HTTP/1.1\r\n" + host + auth + "\r\n",
      "POST /api/v1/card/scan HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}",
      "POST /api/v1/beep HTTP/1.1\r\n" + host + auth + "Content-Length: 12\r\n\r\n{\"times\": 2}",
      "POST /api/v1/beep HTTP/1.1\r\n" + host + auth + "Content-Length: 5\r\n\r\n{not ",
      "POST /api/v1/beep HTTP/1.1\r\n" + host + auth + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "GET /api/v1/status HTTP/1.1\r\n" + host + "\r\n",                                // no token
      "GET /api/v1/status HTTP/1.1\r\nConnection: close\r\nHost: evil.example\r\n" + auth + "\r\n",
      "GET /api/v1/status HTTP/1.1\r\n" + host + auth + "Origin: http://evil.example\r\n\r\n",
      "OPTIONS /api/v1/beep HTTP/1.1\r\n" + host + "Origin: " + kAllowed + "\r\n\r\n",
      "DELETE /api/v1/status HTTP/1.1\r\n" + host + auth + "\r\n",
      "GET /nothing HTTP/1.1\r\n" + host + "\r\n",
      "GET / HTTP/1.1\r\n" + host + "\r\n",
      "GET /api/v1/status?x=1 HTTP/1.1\r\n" + host + auth + "\r\n",
      "GET /api/v1/status HTTP/1.1\r\n" + host + auth + "Range: bytes=0-5\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, request.find("\r\n")));
    const WireAnswer expected = OverSocket(static_cast<uint16_t>(rig.Port()), request);
    const WireAnswer answer = OverStream(unbound, request);
    ASSERT_NE(0, expected.status);
    EXPECT_EQ(expected.status, answer.status);
    EXPECT_EQ(expected.body, answer.body);
    for (const char* name : {"Content-Type", "Content-Length", "Allow", "WWW-Authenticate",
                             "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                             "Cache-Control", "Content-Security-Policy"}) {
      EXPECT_EQ(HeaderOf(expected, name), HeaderOf(answer, name)) << name;
    }
  }
  unbound.Stop();
  // One log line per request, as the listening service writes them.
  const std::string lines = log.str();
  EXPECT_EQ(requests.size(), static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
}

// A request line httplib cannot parse never reaches the service's handlers; its log line
// must not show the time since some earlier request of the same thread (or since boot).
TEST(RequestLog, ARequestRefusedBeforeAnyHandlerShowsNoOtherRequestsTime) {
  std::ostringstream log;
  {
    ServiceRig rig(ReaderRoute::kPipe, nullptr, &log);
    const uint16_t port = static_cast<uint16_t>(rig.Port());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    EXPECT_EQ(200, OverSocket(port, "GET / HTTP/1.1\r\n" + host + "\r\n").status);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(400, OverSocket(port, "T ==/ST =T HTTP/1.1\r\n\r\n").status);
    rig.Service().Stop();  // every log line written
  }
  std::istringstream lines(log.str());
  int refused = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" 400 ") == std::string::npos) continue;
    ++refused;
    const double ms = std::stod(line.substr(line.find(" 400 ") + 5));
    EXPECT_LT(ms, 1000.0) << line;
  }
  EXPECT_EQ(2, refused) << log.str();
}

}  // namespace
}  // namespace krdx::test
