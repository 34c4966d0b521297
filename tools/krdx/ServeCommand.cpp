#include "ServeCommand.h"

#include <fstream>
#include <iostream>
#include <memory>

#include "ExitCodes.h"
#include "ServeOptions.h"
#include "ServiceMode.h"
#include "service/HttpService.h"
#include "service/ListenAddress.h"

namespace krdx::cli {
namespace {

bool ReadToken(const std::string& path, std::string& token) {
  std::ifstream file(path);
  if (!file || !std::getline(file, token)) return false;
  if (!token.empty() && token.back() == '\r') token.pop_back();
  return !token.empty();
}

int Usage(std::ostream& log, const std::string& message) {
  log << "krdx serve: " << message << "\n";
  return kExitUsage;
}

// Builds the service's settings; an exit code other than kExitOk when they are wrong.
int MakeConfig(const LinkOptions& link, const ServeOptions& o, service::ServiceConfig& config,
               std::ostream& log) {
  service::HostPort listen;
  if (!service::ParseHostPort(o.listen, true, listen)) {
    return Usage(log, "--listen wants ADDRESS:PORT, got '" + o.listen + "'");
  }
  if (!service::IsLoopbackHost(listen.host) && o.tokenFile.empty()) {
    return Usage(log, "--listen on a non-loopback address needs --token-file");
  }
  config.listenHost = listen.host;
  config.listenPort = listen.port;
  if (!o.server.empty()) {
    service::HostPort server;
    if (!service::ParseHostPort(o.server, false, server)) {
      return Usage(log, "--server wants ADDRESS:PORT, got '" + o.server + "'");
    }
    config.serverAddress = server.host;
    config.serverPort = server.port;
  }
  for (const std::string& origin : o.allowOrigins) {
    if (!service::IsOriginText(origin)) {
      return Usage(log, "--allow-origin wants scheme://host[:port], got '" + origin + "'");
    }
  }
  if (!o.tokenFile.empty() && !ReadToken(o.tokenFile, config.token)) {
    return Usage(log, "cannot read a token from the first line of " + o.tokenFile);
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
  if (options.asService) return RunAsService(link, options);
  StopSignal stop;
  return ServeUntilStopped(link, options, stop, std::cerr);
}

}  // namespace

int ServeUntilStopped(const LinkOptions& link, const ServeOptions& options, StopSignal& stop,
                      std::ostream& log) {
  service::ServiceConfig config;
  const int status = MakeConfig(link, options, config, log);
  if (status != kExitOk) return status;
  service::HttpService service(config, &log);
  std::string error;
  if (!service.Start(&error)) {
    log << "krdx serve: " << error << std::endl;
    return kExitFailure;
  }
  const std::string host = config.listenHost.find(':') != std::string::npos
                               ? "[" + config.listenHost + "]" : config.listenHost;
  std::cout << "http://" << host << ":" << service.Port() << "/" << std::endl;
  stop.Wait();
  log << "krdx serve: stopping" << std::endl;
  service.Stop();
  return kExitOk;
}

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
      ->check(CLI::Range(0, 60000));
  AddServiceOption(serve, *options);
  return [&link, options] { return RunServe(link, *options); };
}

}  // namespace krdx::cli
