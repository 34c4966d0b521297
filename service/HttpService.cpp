#include "service/HttpService.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "service/ApiRequests.h"
#include "service/ListenAddress.h"
#include "service/PageFiles.h"
#include "service/PageSettings.h"
#include "service/ReaderJobs.h"
#include "service/RequestStreams.h"

namespace krdx::service {

// httplib's parsing, routing and answering of one request read whole; the service's
// ConnectionLoop accepts and reads the connections itself.
class RequestProcessor : public httplib::Server {
 public:
  // True when httplib means to close the connection.
  bool ServeOne(httplib::Stream& stream, bool closeConnection) {
    bool closed = false;
    process_request(stream, closeConnection, closed, [](httplib::Request&) {});
    return closed;
  }
  // httplib ends an answer's stream (the events) once its server has no listening socket.
  void SetListener(net::SocketHandle listener) {
    svr_sock_ = listener == net::kNoSocket ? INVALID_SOCKET : static_cast<socket_t>(listener);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStatusOpenWait = std::chrono::seconds(2);
// How often an event stream looks whether its client is still there, between events.
constexpr auto kClientCheck = std::chrono::milliseconds(200);
// The longest path a log line shows, in characters as shown.
constexpr size_t kLoggedPathLength = 200;

// When the request being handled on this thread began, for the log line; empty for a
// request that httplib refused before any handler ran (a malformed request line), which
// took none of the service's time.
thread_local std::optional<Clock::time_point> t_requestStart;
// The status of the last answer on this thread, for the connection's fate.
thread_local int t_lastStatus = 0;

ApiReply FailureForStatus(int status) {
  switch (status) {
    case 400: return Failure(kBadRequest, "The request could not be understood.");
    case 404: return Failure(kNotFound, "There is nothing at this address.");
    case 413: return Failure(kBodyTooLarge, "The request body is larger than 64 KiB.");
    case 414: return Failure(kUriTooLong, "The request's address is longer than 8192 bytes.");
    default: return Failure(status, kInternal.code, kInternal.name, "The service failed.");
  }
}

// Answers after which a connection's further bytes cannot be trusted to start a request.
bool ClosesConnection(int status) { return status == 400 || status == 413 || status == 414; }

// The client keeps its connection for another request (HTTP/1.1 unless it says close;
// HTTP/1.0 only when it asks).
bool WantsMore(const RequestHead& head) {
  std::string connection = HeaderValue(head, "connection");
  std::transform(connection.begin(), connection.end(), connection.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head.version == "HTTP/1.0") return connection == "keep-alive";
  return connection.find("close") == std::string::npos;
}

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    default: return "Error";
  }
}


ApiReply GuardFailure(Verdict verdict) {
  switch (verdict) {
    case Verdict::kHostRefused:
      return Failure(kHostRefused, "This service answers only requests addressed to itself.");
    case Verdict::kOriginRefused:
      return Failure(kOriginRefused,
                     "This web page is not allowed to use the card reader; the operator can "
                     "allow it with --allow-origin.");
    case Verdict::kUnauthorized:
    case Verdict::kPass:
      break;
  }
  ApiReply reply = Failure(kUnauthorized, "A valid token is needed: Authorization: Bearer <token>.");
  reply.headers["WWW-Authenticate"] = "Bearer";
  return reply;
}

// A client's text as the log shows it: printable ASCII, every other byte in %XX form, at
// most `limit` characters, so that a path never starts a line of its own, turns the text's
// direction or reaches the terminal as a control.
std::string LoggedText(const std::string& text, size_t limit) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char escaped[4] = {c, 0};
    if (byte < 0x20 || byte > 0x7E) std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
    if (shown.size() + std::strlen(escaped) > limit) break;
    shown += escaped;
  }
  return shown;
}

// httplib cuts every answer to the Range a client names, even one whose handler set status
// 200 itself, and a JSON answer cut short is no JSON: the service's answers are small and
// always go out whole, as HTTP allows a server to do. The request is httplib's own object,
// handed to the handlers as const.
void IgnoreRange(const httplib::Request& q) { const_cast<httplib::Request&>(q).ranges.clear(); }

}  // namespace

void ApplyReply(const ApiReply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  response.set_header("X-Content-Type-Options", "nosniff");
  std::string body = BodyText(reply);
  response.set_content(body, "application/json; charset=utf-8");
  WipeText(body);
}

HttpService::HttpService(ServiceConfig config, std::ostream* log)
    : config_(std::move(config)),
      log_(log),
      hub_(config_.maxEventClients),
      watch_(hub_),
      worker_(config_.openReader, config_.queueCapacity),
      server_(std::make_unique<RequestProcessor>()) {
  worker_.SetIdleTask(config_.pollInterval,
                      [this](const ReaderWorker::Acquirer& acquire) { watch_.Poll(acquire); });
  AddRoutes();
}

HttpService::~HttpService() { Stop(); }

bool HttpService::Start(std::string* error) {
  InstallHandlers();
  ConnectionLimits limits;
  limits.threads = config_.httpThreads;
  limits.perClient = config_.connectionsPerClient;
  limits.reservedThreads = config_.threadsKeptForOthers;
  limits.requestTime = config_.requestTime;
  limits.keepAliveIdle = config_.keepAliveIdle;
  connections_ = std::make_unique<ConnectionLoop>(
      limits,
      [this](const IncomingRequest& request) {
        SocketStream answer(request.socket, request.peer);
        return Answer(request.bytes, request.head, answer, request.lastOnConnection);
      },
      [this](const RequestHead& head) { return RefusalText(head); });
  net::ListenFailure failure = net::ListenFailure::kNone;
  std::string reason;
  if (!connections_->Start(config_.listenHost, config_.listenPort, port_, failure, reason)) {
    if (error) {
      *error = failure == net::ListenFailure::kAddressInUse
                   ? AddressInUse()
                   : "cannot listen on " + config_.listenHost + ":" +
                         std::to_string(config_.listenPort) + ": " + reason;
    }
    connections_.reset();
    return false;
  }
  server_->SetListener(connections_->Listener());
  StartServing(port_);
  return true;
}

// Who holds the port, where its own status answer tells.
std::string HttpService::AddressInUse() const {
  const std::string where = config_.listenHost + ":" + std::to_string(config_.listenPort);
  httplib::Client client(config_.listenHost, config_.listenPort);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(1, 0);
  const auto answer = client.Get("/api/v1/status");
  if (!answer) return "address in use: " + where + " is taken (another krdx serve?)";
  const auto status = nlohmann::json::parse(answer->body, nullptr, false);
  if (status.is_object() && status.contains("version") && status.contains("reader")) {
    return "address in use: another krdx serve (version " + status["version"].dump() +
           ") listens on " + where;
  }
  // One that wants a token or refuses this Host still answers in its own error shape.
  const auto error = status.is_object() ? status.value("error", nlohmann::json()) : nlohmann::json();
  if (error.is_object() && error.value("name", "").rfind("SERVICE_", 0) == 0) {
    return "address in use: another krdx serve listens on " + where;
  }
  return "address in use: another program, not krdx serve, listens on " + where;
}

void HttpService::StartWithoutListening(int port) {
  InstallHandlers();
  port_ = port;
  StartServing(port);
}

void HttpService::ServeStream(httplib::Stream& stream) {
  std::string bytes;
  char chunk[4096];
  RequestHead head;
  for (;;) {
    head = ReadRequestHead(bytes);
    if (head.state == RequestHead::State::kRefused) {
      stream.write(RefusalText(head));
      return;
    }
    if (head.state == RequestHead::State::kComplete && bytes.size() >= head.RequestEnd()) break;
    const ssize_t n = stream.read(chunk, sizeof chunk);
    if (n <= 0) return;  // on a connection: closed at its deadline, unanswered
    bytes.append(chunk, static_cast<size_t>(n));
  }
  Answer(bytes.substr(0, head.RequestEnd()), head, stream, true);
  WipeText(bytes);
}

bool HttpService::Answer(const std::string& bytes, const RequestHead& head, httplib::Stream& answer,
                         bool lastOnConnection) {
  RelayStream relay(RelayedHead(head) + bytes.substr(head.start + head.headSize, head.bodySize), answer);
  t_lastStatus = 0;
  const bool closed = server_->ServeOne(relay, lastOnConnection || !WantsMore(head));
  return !closed && !lastOnConnection && WantsMore(head) && !ClosesConnection(t_lastStatus);
}

std::string HttpService::RefusalText(const RequestHead& head) {
  const ServiceError& error = head.status == 413 ? kBodyTooLarge : head.status == 414 ? kUriTooLong : kBadRequest;
  const std::string body = BodyText(Failure(error, head.reason));
  const std::string path = head.target.substr(0, head.target.find('?'));
  WriteLogLine(head.method.empty() ? "-" : head.method, path.empty() ? "-" : path, head.status, 0.0);
  return "HTTP/1.1 " + std::to_string(head.status) + " " + StatusText(head.status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n\r\n" +
         body;
}

void HttpService::StartServing(int port) {
  policy_ = MakeGuardPolicy(config_, port);
  worker_.Start();
}

void HttpService::InstallHandlers() {
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& s) {
    t_requestStart = Clock::now();
    return Guard(q, s) ? httplib::Server::HandlerResponse::Unhandled
                       : httplib::Server::HandlerResponse::Handled;
  });
  auto dispatch = [this](const httplib::Request& q, httplib::Response& s) { Dispatch(q, s); };
  server_->Get(".*", dispatch).Post(".*", dispatch).Put(".*", dispatch).Patch(".*", dispatch)
      .Delete(".*", dispatch).Options(".*", dispatch);
  server_->set_error_handler([](const httplib::Request&, httplib::Response& s) {
    if (s.body.empty()) ApplyReply(FailureForStatus(s.status), s);
    if (ClosesConnection(s.status)) s.set_header("Connection", "close");
  });
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& s, std::exception_ptr) {
        ApplyReply(Failure(kInternal, "The service failed."), s);
      });
  server_->set_logger([this](const httplib::Request& q, const httplib::Response& s) { Log(q, s); });
}

void HttpService::Stop() {
  if (stopped_.exchange(true)) return;
  hub_.Close();
  server_->SetListener(net::kNoSocket);
  if (connections_) connections_->Stop();
  worker_.Stop();
}

bool HttpService::Guard(const httplib::Request& q, httplib::Response& s) {
  IgnoreRange(q);
  RequestFacts facts{q.method, q.path, q.get_header_value("Host"), q.has_header("Origin"),
                     q.get_header_value("Origin"), q.get_header_value("Authorization"),
                     q.get_header_value("Sec-Fetch-Site"), q.local_addr};
  s.set_header("Vary", "Origin");
  const Verdict verdict = CheckRequest(policy_, facts);
  // A page that may call the service also reads why a call was refused for want of a token.
  const bool readable = verdict == Verdict::kPass || verdict == Verdict::kUnauthorized;
  if (readable && facts.hasOrigin) {
    s.set_header("Access-Control-Allow-Origin", facts.origin);
    s.set_header("Access-Control-Expose-Headers", "Retry-After, WWW-Authenticate");
  }
  if (verdict == Verdict::kPass) return true;
  ApplyReply(GuardFailure(verdict), s);
  return false;
}

void HttpService::AddRoutes() {
  const auto server = IdentityServer{config_.serverAddress, config_.serverPort,
                                     config_.serverTimeoutSeconds};
  routes_ = {
      {"GET", "/", [this](auto& q, auto& s) { ServePage(q, "/index.html", s); }},
      {"GET", "/api/v1/status", [this](auto&, auto& s) { Status(s); }},
      {"GET", "/api/v1/events", [this](auto& q, auto& s) { Events(q, s); }},
      {"POST", "/api/v1/identity/read",
       [this, server](const httplib::Request& q, httplib::Response& s) {
         const auto photo = ParseIdentityRequest(q.body);
         if (!photo.value) return ApplyReply(photo.failure, s);
         if (server.address.empty()) {
           return ApplyReply(Failure(kNoServer, "No security-module server is set: start the "
                                                "service with --server ADDRESS:PORT."), s);
         }
         const PhotoFormat format = *photo.value;
         RunJob([server, format](KRDX_HANDLE h) { return ReadIdentity(h, server, format); }, s);
       }},
      {"GET", "/api/v1/identity/number",
       [this](auto&, auto& s) { RunJob(ReadIdentityNumber, s); }},
      {"POST", "/api/v1/card/scan", [this](auto&, auto& s) { RunJob(ScanTypeA, s); }},
      {"POST", "/api/v1/card/apdu",
       [this](const httplib::Request& q, httplib::Response& s) {
         auto apdus = ParseApduRequest(q.body);
         if (!apdus.value) return ApplyReply(apdus.failure, s);
         RunJob([list = std::move(*apdus.value)](KRDX_HANDLE h) { return ExchangeApdus(h, list); }, s);
       }},
      {"POST", "/api/v1/beep",
       [this](const httplib::Request& q, httplib::Response& s) {
         const auto times = ParseBeepRequest(q.body);
         if (!times.value) return ApplyReply(times.failure, s);
         const int n = *times.value;
         RunJob([n](KRDX_HANDLE h) { return SoundBeeper(h, n); }, s);
       }},
  };
  for (const PageFile& file : PageFiles()) {
    const std::string path = file.path;
    routes_.push_back({"GET", path, [this, path](auto& q, auto& s) { ServePage(q, path, s); }});
  }
}

void HttpService::Dispatch(const httplib::Request& q, httplib::Response& s) {
  const std::string method = q.method == "HEAD" ? "GET" : q.method;
  std::string allowed;
  for (const Route& route : routes_) {
    if (route.path != q.path) continue;
    if (route.method == method) return route.handle(q, s);
    allowed += (allowed.empty() ? "" : ", ") + route.method;
  }
  if (allowed.empty()) return ApplyReply(FailureForStatus(404), s);
  if (q.method == "OPTIONS") return Preflight(q, s);
  s.set_header("Allow", allowed + ", OPTIONS");
  ApplyReply(Failure(kMethodNotAllowed, q.method + " is not served here; use " + allowed + "."), s);
}

void HttpService::Preflight(const httplib::Request& q, httplib::Response& s) {
  // The guard has already refused origins that are not allowed.
  s.status = 204;
  s.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  s.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
  s.set_header("Access-Control-Max-Age", "600");
  if (q.has_header("Origin") && q.get_header_value("Access-Control-Request-Private-Network") == "true") {
    s.set_header("Access-Control-Allow-Private-Network", "true");
  }
}

void HttpService::ServePage(const httplib::Request& q, const std::string& file, httplib::Response& s) {
  for (const PageFile& page : PageFiles()) {
    if (file != page.path) continue;
    s.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    s.set_header("X-Content-Type-Options", "nosniff");
    s.set_header("Referrer-Policy", "no-referrer");
    std::string content(reinterpret_cast<const char*>(page.data), page.size);
    if (file == "/index.html") {
      PageSettings settings;
      settings.autoRead = OpenedByThePerson(q.get_header_value("Sec-Fetch-Site"));
      settings.clearAfterSeconds = static_cast<int>(config_.clearAfter.count());
      settings.localOnly = IsLoopbackHost(config_.listenHost);
      content = WithPageSettings(content, settings);
      // Its settings depend on who opened it: no copy may serve another opening.
      s.set_header("Cache-Control", "no-store");
    }
    s.set_content(content, ContentTypeOf(file));
    return;
  }
  ApplyReply(FailureForStatus(404), s);
}

void HttpService::Status(httplib::Response& s) {
  const ReaderSnapshot reader = worker_.Snapshot(Clock::now() + kStatusOpenWait);
  auto orNull = [&](const std::string& text) {
    return reader.open ? nlohmann::json(text) : nlohmann::json(nullptr);
  };
  ApplyReply(Success({{"version", KRDX_VERSION},
                      {"reader",
                       {{"link", config_.linkDescription},
                        {"open", reader.open},
                        {"device_number", orNull(reader.deviceNumber)},
                        {"mcu_serial", orNull(reader.mcuSerial)}}},
                      {"warnings", WarningsFor(reader)}}),
             s);
  s.set_header("Cache-Control", "no-store");
}

// The service's own page, as the browser tells: the one stream kept for it.
bool HttpService::FromOwnPage(const httplib::Request& q) const {
  if (!q.has_header("Origin")) return q.get_header_value("Sec-Fetch-Site") == "same-origin";
  const std::string origin = q.get_header_value("Origin");
  for (const std::string& host : policy_.hosts) {
    if (origin == "http://" + host) return true;
  }
  return false;
}

void HttpService::Events(const httplib::Request& q, httplib::Response& s) {
  auto subscriber = hub_.Subscribe(FromOwnPage(q));
  if (!subscriber) {
    ApiReply busy = Failure(kBusy, "Too many event streams are open.");
    busy.headers["Retry-After"] = "5";
    return ApplyReply(busy, s);
  }
  s.set_header("Cache-Control", "no-store");
  s.set_header("X-Content-Type-Options", "nosniff");
  auto sentGreeting = std::make_shared<bool>(false);
  const auto ping = config_.eventPing;
  s.set_chunked_content_provider(
      "text/event-stream",
      [subscriber, sentGreeting, ping](size_t, httplib::DataSink& sink) {
        std::string text;
        if (!*sentGreeting) {
          *sentGreeting = true;
          text = ": connected\n\n";
        }
        // Between events, a client that has gone gives its stream's place back at once,
        // not at the next ping.
        for (const auto until = Clock::now() + ping; text.empty() && Clock::now() < until;) {
          if (!subscriber->Next(text, kClientCheck)) {
            sink.done();
            return true;
          }
          if (text.empty() && !sink.is_writable()) return false;
        }
        if (text.empty()) text = ": ping\n\n";
        return sink.write(text.data(), text.size());
      },
      [this, subscriber](bool) { hub_.Unsubscribe(subscriber); });
}

void HttpService::RunJob(ReaderWorker::Job job, httplib::Response& s) {
  ApiReply reply = worker_.Run(std::move(job), Clock::now() + config_.queueDeadline);
  ApplyReply(reply, s);
  WipeJson(reply.body);
  s.set_header("Cache-Control", "no-store");
}

std::vector<std::string> HttpService::Warnings(std::chrono::milliseconds wait) {
  return WarningsFor(worker_.Snapshot(Clock::now() + wait));
}

std::vector<std::string> HttpService::WarningsFor(const ReaderSnapshot& reader) const {
  std::vector<std::string> warnings;
  if (config_.serverAddress.empty()) {
    warnings.push_back("No security-module server is set (--server ADDRESS:PORT): identity reads "
                       "will fail.");
  }
  if (!reader.open) {
    warnings.push_back("The reader (" + config_.linkDescription +
                       ") cannot be opened: reads will fail until it can.");
  }
  return warnings;
}

void HttpService::Log(const httplib::Request& q, const httplib::Response& s) {
  t_lastStatus = s.status;
  const double ms =
      t_requestStart ? std::chrono::duration<double, std::milli>(Clock::now() - *t_requestStart).count() : 0.0;
  t_requestStart.reset();
  WriteLogLine(q.method, q.path, s.status, ms);
  // The answer has gone out: its card data goes now. httplib hands the answer it is done
  // with to the logger as const; it frees it next.
  WipeText(const_cast<httplib::Response&>(s).body);
}

void HttpService::WriteLogLine(const std::string& method, const std::string& path, int status,
                               double ms) {
  if (!log_) return;
  char line[1024];
  std::snprintf(line, sizeof line, "krdx serve: %s %s %d %.1f ms\n", LoggedText(method, 16).c_str(),
                LoggedText(path, kLoggedPathLength).c_str(), status, ms);
  std::lock_guard<std::mutex> lock(logMutex_);
  *log_ << line << std::flush;
}

}  // namespace krdx::service
