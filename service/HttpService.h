// krdx serve: the reader behind a small HTTP service on the loopback address, for host
// programs that run in a web browser. Routes, security and the page; docs/service.md
// describes the API.
//
// Thread-safety: Start and Stop from one thread; the rest is internal.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "service/ApiReply.h"
#include "service/CardWatch.h"
#include "service/ConnectionLoop.h"
#include "service/EventHub.h"
#include "service/PersonalData.h"
#include "service/ReaderWorker.h"
#include "service/RequestGuard.h"
#include "service/ServiceConfig.h"

namespace httplib {
struct Request;
struct Response;
class Stream;
}  // namespace httplib

namespace krdx::service {

class RequestProcessor;

class HttpService {
 public:
  // `log` gets one line per request (never card data); null for none.
  HttpService(ServiceConfig config, std::ostream* log);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Binds the listening address and starts serving; false with `error` when it cannot
  // (a port already taken says so, and by what when that is known).
  bool Start(std::string* error);
  // Starts everything but the listening socket: requests then come only through
  // ServeStream, checked as if they had reached `port`. For running the service's request
  // handling where no socket may be opened (the fuzz target).
  void StartWithoutListening(int port);
  // Reads one request from `stream` and writes its answer there, through the same
  // parsing, checks, routes and log line as a request on a connection.
  void ServeStream(httplib::Stream& stream);
  // What keeps the service from working (no security-module server, a reader that cannot
  // be opened), as sentences; waits up to `wait` for the reader's first opening.
  std::vector<std::string> Warnings(std::chrono::milliseconds wait);
  int Port() const { return port_; }
  // Ends the event streams, stops listening, finishes the reader's work, closes it.
  void Stop();

  ReaderWorker& Worker() { return worker_; }

 private:
  struct Route {
    std::string method;
    std::string path;
    std::function<void(const httplib::Request&, httplib::Response&)> handle;
  };

  void AddRoutes();
  // The request handling of the server, listening or not.
  void InstallHandlers();
  void StartServing(int port);
  // A request read whole: answered on `answer`; true when the connection may go on.
  bool Answer(const std::string& bytes, const RequestHead& head, httplib::Stream& answer,
              bool lastOnConnection);
  // The answer to a request refused before httplib saw it, logged.
  std::string RefusalText(const RequestHead& head);
  std::string AddressInUse() const;
  bool FromOwnPage(const httplib::Request& request) const;
  std::vector<std::string> WarningsFor(const ReaderSnapshot& reader) const;
  void Dispatch(const httplib::Request& request, httplib::Response& response);
  bool Guard(const httplib::Request& request, httplib::Response& response);
  void Preflight(const httplib::Request& request, httplib::Response& response);
  void ServePage(const httplib::Request& request, const std::string& file,
                 httplib::Response& response);
  void Status(httplib::Response& response);
  void Events(const httplib::Request& request, httplib::Response& response);
  void RunJob(ReaderWorker::Job job, httplib::Response& response);
  void Log(const httplib::Request& request, const httplib::Response& response);
  void WriteLogLine(const std::string& method, const std::string& path, int status, double ms);

  ServiceConfig config_;
  std::ostream* log_;
  std::mutex logMutex_;
  EventHub hub_;
  CardWatch watch_;
  ReaderWorker worker_;
  std::unique_ptr<RequestProcessor> server_;
  std::unique_ptr<ConnectionLoop> connections_;
  GuardPolicy policy_;
  std::vector<Route> routes_;
  int port_ = 0;
  std::atomic<bool> stopped_{false};
};

// Writes an API answer into an HTTP response (status, JSON body, headers).
void ApplyReply(const ApiReply& reply, httplib::Response& response);

}  // namespace krdx::service
