#include "ServeCommand.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "ExitCodes.h"
#include "LinkKind.h"
#include "ServeOptions.h"
#include "ServiceMode.h"
#include "TokenFile.h"
#include "service/HttpService.h"
#include "service/ListenAddress.h"

namespace krdx::cli {
namespace {

// How long the start waits for the reader's first opening before it warns.
constexpr auto kReaderOpenWait = std::chrono::milliseconds(3000);
// Polling faster than this only loads the reader's link.
constexpr int kFewestPollMs = 100;

int Usage(std::ostream& log, const std::string& message) {
  log << "krdx serve: " << message << "\n";
  return kExitUsage;
}

// The origins of --allow-origin and --allow-insecure-origin as browsers write them. An
// http:// origin of another computer needs the second: anyone on the network between can
// put a page of theirs there.
int AddOrigins(const ServeOptions& o, std::vector<std::string>& origins, std::ostream& log) {
  for (const bool insecure : {false, true}) {
    const std::string option = insecure ? "--allow-insecure-origin" : "--allow-origin";
    for (const std::string& text : insecure ? o.insecureOrigins : o.allowOrigins) {
      std::string origin, error;
      if (!service::NormaliseOrigin(text, origin, error)) {
        return Usage(log, option + " wants scheme://host[:port], got '" + text + "': " + error);
      }
      const bool plain = origin.rfind("http://", 0) == 0 && !service::IsLoopbackOrigin(origin);
      if (plain && !insecure) {
        return Usage(log, "--allow-origin " + origin + " is not encrypted: anyone on the network "
                     "between can put a page of theirs there; give it with "
                     "--allow-insecure-origin if you accept that, or serve it over https://");
      }
      if (insecure && !plain) {
        return Usage(log, "--allow-insecure-origin is for http:// origins of other computers; give " +
                     origin + " with --allow-origin");
      }
      origins.push_back(origin);
    }
  }
  return kExitOk;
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
    // The library takes a dotted address only: a host name is resolved once, here.
    std::string problem;
    if (!ResolveServer(o.server, config.serverAddress, config.serverPort, &problem)) {
      return Usage(log, ServerUsage(o.server, problem));
    }
    if (link.verbose) {
      log << "krdx serve: server " << o.server << " is " << config.serverAddress << ":"
          << config.serverPort << "\n";
    }
  }
  const int origins = AddOrigins(o, config.allowedOrigins, log);
  if (origins != kExitOk) return origins;
  std::string error;
  if (!o.tokenFile.empty() && !LoadTokenFile(o.tokenFile, config.token, error)) {
    return Usage(log, error);
  }
  config.serverTimeoutSeconds = o.timeoutSeconds;
  config.pollInterval = std::chrono::milliseconds(o.pollMs);
  config.clearAfter = std::chrono::seconds(o.clearAfterSeconds);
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
  // Card data passes through this process's memory: no core dump, no debugger of the same user.
  if (!service::KeepOutOfDumps()) log << "krdx serve: warning: cannot keep the process out of core dumps\n";
  service::HttpService service(config, &log);
  std::string error;
  if (!service.Start(&error)) {
    log << "krdx serve: " << error << std::endl;
    return kExitFailure;
  }
  const std::string host = config.listenHost.find(':') != std::string::npos
                               ? "[" + config.listenHost + "]" : config.listenHost;
  std::cout << "http://" << host << ":" << service.Port() << "/" << std::endl;
  for (const std::string& warning : service.Warnings(kReaderOpenWait)) {
    log << "krdx serve: warning: " << warning << std::endl;
  }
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
                   "The security-module server of identity reads, ADDRESS:PORT (a dotted IPv4 "
                   "address or a host name)");
  serve.add_option("--timeout", options->timeoutSeconds, "Server time-out in seconds (default 5)")
      ->check(CLI::Range(1, 3600));
  serve.add_option("--allow-origin", options->allowOrigins,
                   "A web page origin allowed to use the service (repeatable), e.g. "
                   "https://desk.example.org");
  serve.add_option("--allow-insecure-origin", options->insecureOrigins,
                   "An http:// origin of another computer allowed to use the service "
                   "(repeatable); its pages can be changed by anyone on the network between");
  serve.add_option("--token-file", options->tokenFile,
                   "Require 'Authorization: Bearer <token>', the token being the file's first "
                   "line (at least 16 characters; the file private to its owner: chmod 600)");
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
  serve.add_option("--clear-after", options->clearAfterSeconds,
                   "Seconds the own page shows a card's data while nobody uses it (default 60)")
      ->check(CLI::Range(1, 3600));
  AddServiceOption(serve, *options);
  return [&link, options] { return RunServe(link, *options); };
}

}  // namespace krdx::cli
