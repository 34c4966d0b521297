// What the operator chose when starting the service; fixed while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "krdxReadCardDriver.h"

namespace krdx::service {

struct ServiceConfig {
  std::string listenHost = "127.0.0.1";
  int listenPort = 18088;  // 0: any free port
  // The security-module server of identity reads; empty address: none configured.
  std::string serverAddress;
  int32_t serverPort = 0;
  int32_t serverTimeoutSeconds = 5;
  std::vector<std::string> allowedOrigins;  // exact "scheme://host[:port]"
  std::string token;                        // empty: no Authorization needed
  std::chrono::milliseconds pollInterval{300};  // 0: no polling
  // How long a job may wait in the queue before it is dropped (answered 504).
  std::chrono::milliseconds queueDeadline{10000};
  size_t queueCapacity = 16;
  size_t maxEventClients = 8;  // one of them kept for the service's own page
  // How often an idle event stream sends a comment, so that proxies keep it open.
  std::chrono::milliseconds eventPing{5000};
  size_t httpThreads = 48;
  // How long the own page shows a card's data while nobody uses the page.
  std::chrono::seconds clearAfter{60};
  // Connections one client address may hold, and the HTTP threads its requests leave to
  // others (see ConnectionLoop).
  size_t connectionsPerClient = 64;
  size_t threadsKeptForOthers = 8;
  // A request's line, headers and body must come whole within this time of its first
  // byte; a kept-alive connection waits this long for the next request.
  std::chrono::milliseconds requestTime{5000};
  std::chrono::milliseconds keepAliveIdle{2000};
  // Describes the reader's link for the status answer ("TCP reader 127.0.0.1:12345").
  std::string linkDescription;
  // Opens the reader; called on the worker thread only. -1 when there is none.
  std::function<KRDX_HANDLE()> openReader;
};

}  // namespace krdx::service
