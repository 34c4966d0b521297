#include "ServeCommand.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include "ExitCodes.h"
#include "service/HttpService.h"
#include "service/ListenAddress.h"

namespace krdx::cli {
namespace {

// How long the start waits for the reader's first opening before it warns.
constexpr auto kReaderOpenWait = std::chrono::milliseconds(3000);
// Polling faster than this only loads the reader's link.
constexpr int kFewestPollMs = 100;

struct ServeOptions {
  std::string listen = "127.0.0.1:18088";
  std::string server;
  int timeoutSeconds = 5;
  std::vector<std::string> allowOrigins;
  std::string tokenFile;
  int pollMs = 300;
};

bool ReadToken(const std::string& path, std::string& token) {
  std::ifstream file(path);
  if (!file || !std::getline(file, token)) return false;
  if (!token.empty() && token.back() == '\r') token.pop_back();
  return !token.empty();
}

int Usage(const std::string& message) {
  std::cerr << "krdx serve: " << message << "\n";
  return kExitUsage;
}

// Builds the service's settings; an exit code other than kExitOk when they are wrong.
int MakeConfig(const LinkOptions& link, const ServeOptions& o, service::ServiceConfig& config) {
  service::HostPort listen;
  if (!service::ParseHostPort(o.listen, true, listen)) {
    return Usage("--listen wants ADDRESS:PORT, got '" + o.listen + "'");
  }
  if (!service::IsLoopbackHost(listen.host) && o.tokenFile.empty()) {
    return Usage("--listen on a non-loopback address needs --token-file");
  }
  config.listenHost = listen.host;
  config.listenPort = listen.port;
  if (!o.server.empty()) {
    service::HostPort server;
    if (!service::ParseHostPort(o.server, false, server)) {
      return Usage("--server wants ADDRESS:PORT, got '" + o.server + "'");
    }
    config.serverAddress = server.host;
    config.serverPort = server.port;
  }
  for (const std::string& origin : o.allowOrigins) {
    if (!service::IsOriginText(origin)) {
      return Usage("--allow-origin wants scheme://host[:port], got '" + origin + "'");
    }
  }
  if (!o.tokenFile.empty() && !ReadToken(o.tokenFile, config.token)) {
    return Usage("cannot read a token from the first line of " + o.tokenFile);
  }
  config.serverTimeoutSeconds = o.timeoutSeconds;
  config.allowedOrigins = o.allowOrigins;
  config.pollInterval = std::chrono::milliseconds(o.pollMs);
  config.linkDescription = DescribeLink(link);
  config.openReader = [link] {
    return KRDXOpenDevice(link.port.c_str(), link.vendorOrTcpPort, link.productId, link.index,
                          link.linkTimeout, nullptr);
  };
  return kExitOk;
}

int RunServe(const LinkOptions& link, const ServeOptions& options) {
  service::ServiceConfig config;
  const int status = MakeConfig(link, options, config);
  if (status != kExitOk) return status;
  // Card data passes through this process's memory: no core dump, no debugger of the same user.
  if (!service::KeepOutOfDumps()) std::cerr << "krdx serve: warning: cannot keep the process out of core dumps\n";
  // Every thread the service starts inherits the blocked signals; this one waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  service::HttpService service(config, &std::cerr);
  std::string error;
  if (!service.Start(&error)) {
    std::cerr << "krdx serve: " << error << "\n";
    return kExitFailure;
  }
  const std::string host = config.listenHost.find(':') != std::string::npos
                               ? "[" + config.listenHost + "]" : config.listenHost;
  std::cout << "http://" << host << ":" << service.Port() << "/" << std::endl;
  for (const std::string& warning : service.Warnings(kReaderOpenWait)) {
    std::cerr << "krdx serve: warning: " << warning << std::endl;
  }
  int received = 0;
  sigwait(&stopSignals, &received);
  std::cerr << "krdx serve: stopping\n";
  service.Stop();
  return kExitOk;
}

}  // namespace

std::function<int()> AddServeOptions(CLI::App& serve, const LinkOptions& link) {
  auto options = std::make_shared<ServeOptions>();
  serve.add_option("--listen", options->listen,
                   "ADDRESS:PORT to listen on (default 127.0.0.1:18088; port 0: any free port)");
  serve.add_option("--server", options->server,
                   "The security-module server of identity reads, ADDRESS:PORT");
  serve.add_option("--timeout", options->timeoutSeconds, "Server time-out in seconds (default 5)")
      ->check(CLI::Range(1, 3600));
  serve.add_option("--allow-origin", options->allowOrigins,
                   "A web page origin allowed to use the service (repeatable), e.g. "
                   "https://desk.example.org");
  serve.add_option("--token-file", options->tokenFile,
                   "Require 'Authorization: Bearer <token>', the token being the file's first line");
  serve.add_option("--poll-ms", options->pollMs,
                   "How often to look for a card while idle, in ms (default 300; 0: never)")
      ->check(CLI::Validator(
          [](const std::string& text) {
            const int ms = std::atoi(text.c_str());
            return ms == 0 || (ms >= kFewestPollMs && ms <= 60000)
                       ? std::string()
                       : "--poll-ms takes 0 (never) or " + std::to_string(kFewestPollMs) + " to 60000";
          },
          "0 or 100..60000"));
  return [&link, options] { return RunServe(link, *options); };
}

}  // namespace krdx::cli
