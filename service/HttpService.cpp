#include "service/HttpService.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "service/ApiRequests.h"
#include "service/ListenAddress.h"
#include "service/ListenQueue.h"
#include "service/PageFiles.h"
#include "service/PageSettings.h"
#include "service/ReaderJobs.h"

namespace krdx::service {

// httplib's server, which listens with room for 5 waiting connections: a burst of clients
// (a page's parallel requests, several tabs) overflows that and waits for the SYN retry.
class ListeningServer : public httplib::Server {
 public:
  void WidenListenQueue(int connections) {
    service::WidenListenQueue(static_cast<int>(svr_sock_.load()), connections);
  }
  // One request of a connection, on a stream that need not be a socket's.
  void ServeOne(httplib::Stream& stream) {
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request&) {});
  }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxBody = 64 * 1024;
constexpr auto kStatusOpenWait = std::chrono::seconds(2);
constexpr auto kEventPing = std::chrono::seconds(5);
constexpr size_t kKeepAliveRequests = 1000;
constexpr int kListenQueue = 128;

// When the request being handled on this thread began, for the log line; empty for a
// request that httplib refused before any handler ran (a malformed request line), which
// took none of the service's time.
thread_local std::optional<Clock::time_point> t_requestStart;

ApiReply FailureForStatus(int status) {
  switch (status) {
    case 400: return Failure(kBadRequest, "The request could not be understood.");
    case 404: return Failure(kNotFound, "There is nothing at this address.");
    case 413: return Failure(kBodyTooLarge, "The request body is larger than 64 KiB.");
    default: return Failure(status, kInternal.code, kInternal.name, "The service failed.");
  }
}

// httplib holds the body limit only for a body of stated length: a chunked or compressed
// body, or one read until the connection closes, would be taken whatever its size.
bool BodyHasKnownLength(const httplib::Request& q) {
  if (q.has_header("Transfer-Encoding") || q.has_header("Content-Encoding")) return false;
  // The methods whose body httplib reads even without a Content-Length.
  const bool readsBody =
      q.method == "POST" || q.method == "PUT" || q.method == "PATCH" || q.method == "PRI";
  return !readsBody || q.has_header("Content-Length");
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

// A client's text as the log shows it: at most `limit` bytes, control bytes in %XX form so
// that a path never starts a line of its own or reaches the terminal as a control.
std::string LoggedText(const std::string& text, size_t limit) {
  std::string shown;
  for (const char c : text.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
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
  response.set_content(BodyText(reply), "application/json; charset=utf-8");
}

HttpService::HttpService(ServiceConfig config, std::ostream* log)
    : config_(std::move(config)),
      log_(log),
      hub_(config_.maxEventClients),
      watch_(hub_),
      worker_(config_.openReader, config_.queueCapacity),
      server_(std::make_unique<ListeningServer>()) {
  worker_.SetIdleTask(config_.pollInterval,
                      [this](const ReaderWorker::Acquirer& acquire) { watch_.Poll(acquire); });
  AddRoutes();
}

HttpService::~HttpService() { Stop(); }

bool HttpService::Start(std::string* error) {
  const size_t threads = config_.httpThreads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  InstallHandlers();
  port_ = config_.listenPort == 0 ? server_->bind_to_any_port(config_.listenHost)
                                  : (server_->bind_to_port(config_.listenHost, config_.listenPort)
                                         ? config_.listenPort
                                         : -1);
  if (port_ <= 0) {
    if (error) *error = "cannot listen on " + config_.listenHost + ":" + std::to_string(config_.listenPort);
    return false;
  }
  server_->WidenListenQueue(kListenQueue);
  StartServing(port_);
  listener_ = std::thread([this] {
    server_->listen_after_bind();
    listenerEnded_ = true;
  });
  // A stop before the listener runs would be lost: httplib ignores stop() until then.
  while (!server_->is_running() && !listenerEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HttpService::StartWithoutListening(int port) {
  InstallHandlers();
  port_ = port;
  StartServing(port);
}

void HttpService::ServeStream(httplib::Stream& stream) { server_->ServeOne(stream); }

void HttpService::StartServing(int port) {
  policy_ = MakeGuardPolicy(config_, port);
  worker_.Start();
}

void HttpService::InstallHandlers() {
  server_->set_payload_max_length(kMaxBody);
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_tcp_nodelay(true);  // small answers go out at once, not after a delayed ACK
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
  server_->stop();
  if (listener_.joinable()) listener_.join();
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
  if (verdict != Verdict::kPass) {
    ApplyReply(GuardFailure(verdict), s);
    return false;
  }
  if (BodyHasKnownLength(q)) return true;
  ApplyReply(Failure(kBadRequest, "Send the body with a Content-Length, neither chunked nor "
                                  "compressed."), s);
  return false;
}

void HttpService::AddRoutes() {
  const auto server = IdentityServer{config_.serverAddress, config_.serverPort,
                                     config_.serverTimeoutSeconds};
  routes_ = {
      {"GET", "/", [this](auto& q, auto& s) { ServePage(q, "/index.html", s); }},
      {"GET", "/api/v1/status", [this](auto&, auto& s) { Status(s); }},
      {"GET", "/api/v1/events", [this](auto&, auto& s) { Events(s); }},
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
                        {"mcu_serial", orNull(reader.mcuSerial)}}}}),
             s);
  s.set_header("Cache-Control", "no-store");
}

void HttpService::Events(httplib::Response& s) {
  auto subscriber = hub_.Subscribe();
  if (!subscriber) {
    ApiReply busy = Failure(kBusy, "Too many event streams are open.");
    busy.headers["Retry-After"] = "5";
    return ApplyReply(busy, s);
  }
  s.set_header("Cache-Control", "no-store");
  auto sentGreeting = std::make_shared<bool>(false);
  s.set_chunked_content_provider(
      "text/event-stream",
      [subscriber, sentGreeting](size_t, httplib::DataSink& sink) {
        std::string text;
        if (!*sentGreeting) {
          *sentGreeting = true;
          text = ": connected\n\n";
        } else if (!subscriber->Next(text, kEventPing)) {
          sink.done();
          return true;
        }
        if (text.empty()) text = ": ping\n\n";
        return sink.write(text.data(), text.size());
      },
      [this, subscriber](bool) { hub_.Unsubscribe(subscriber); });
}

void HttpService::RunJob(ReaderWorker::Job job, httplib::Response& s) {
  ApplyReply(worker_.Run(std::move(job), Clock::now() + config_.queueDeadline), s);
  s.set_header("Cache-Control", "no-store");
}

void HttpService::Log(const httplib::Request& q, const httplib::Response& s) {
  if (!log_) return;
  const double ms =
      t_requestStart ? std::chrono::duration<double, std::milli>(Clock::now() - *t_requestStart).count() : 0.0;
  t_requestStart.reset();
  char line[1024];
  std::snprintf(line, sizeof line, "krdx serve: %s %s %d %.1f ms\n",
                LoggedText(q.method, 16).c_str(), LoggedText(q.path, 200).c_str(), s.status, ms);
  std::lock_guard<std::mutex> lock(logMutex_);
  *log_ << line << std::flush;
}

}  // namespace krdx::service
