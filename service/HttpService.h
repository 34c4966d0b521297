// krdx serve: the reader behind a small HTTP service on the loopback address, for host
// programs that run in a web browser. Routes, security and the page; docs/service.md
// describes the API.
//
// Thread-safety: Start and Stop from one thread; the rest is internal.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "service/ApiReply.h"
#include "service/CardWatch.h"
#include "service/EventHub.h"
#include "service/ReaderWorker.h"
#include "service/RequestGuard.h"
#include "service/ServiceConfig.h"

namespace httplib {
struct Request;
struct Response;
class Stream;
}  // namespace httplib

namespace krdx::service {

class ListeningServer;

class HttpService {
 public:
  // `log` gets one line per request (never card data); null for none.
  HttpService(ServiceConfig config, std::ostream* log);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Binds the listening address and starts serving; false with `error` when it cannot.
  bool Start(std::string* error);
  // Starts everything but the listening socket: requests then come only through
  // ServeStream, checked as if they had reached `port`. For running the service's request
  // handling where no socket may be opened (the fuzz target).
  void StartWithoutListening(int port);
  // Reads one request from `stream` and writes its answer there, through the same
  // parsing, checks, routes and log line as a request on a connection.
  void ServeStream(httplib::Stream& stream);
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
  void Dispatch(const httplib::Request& request, httplib::Response& response);
  bool Guard(const httplib::Request& request, httplib::Response& response);
  void Preflight(const httplib::Request& request, httplib::Response& response);
  void ServePage(const httplib::Request& request, const std::string& file,
                 httplib::Response& response);
  void Status(httplib::Response& response);
  void Events(httplib::Response& response);
  void RunJob(ReaderWorker::Job job, httplib::Response& response);
  void Log(const httplib::Request& request, const httplib::Response& response);

  ServiceConfig config_;
  std::ostream* log_;
  std::mutex logMutex_;
  EventHub hub_;
  CardWatch watch_;
  ReaderWorker worker_;
  std::unique_ptr<ListeningServer> server_;
  GuardPolicy policy_;
  std::vector<Route> routes_;
  std::thread listener_;
  int port_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> listenerEnded_{false};
};

// Writes an API answer into an HTTP response (status, JSON body, headers).
void ApplyReply(const ApiReply& reply, httplib::Response& response);

}  // namespace krdx::service
