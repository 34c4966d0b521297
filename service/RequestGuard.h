// Who may talk to the service: the checks every request passes before any route runs.
//
// Any web page the user visits can make the browser send requests to 127.0.0.1, so:
//   - Host must name the service itself (the listening address or localhost, with its
//     port): a page that rebinds its own DNS name to 127.0.0.1 is refused;
//   - a request with an Origin is served only for the service's own page (through any
//     address the service listens on) and the origins the operator allowed; requests
//     without one (curl, native programs) are,
//     unless the browser says another site made it (Sec-Fetch-Site: its <img> and
//     no-cors GETs carry no Origin);
//   - with a token, every /api/ request carries "Authorization: Bearer <token>", the
//     scheme in any letter case (preflights excepted: browsers never send credentials on
//     them).
// Pure functions of the headers, so they are tested without sockets.
#pragma once

#include <string>
#include <vector>

#include "service/ServiceConfig.h"

namespace krdx::service {

struct GuardPolicy {
  std::vector<std::string> hosts;    // "127.0.0.1:18088", lower case
  std::vector<std::string> origins;  // exact origins served
  std::string token;
  bool anyHost = false;  // listening on every address: Host cannot be checked by name
  int port = 0;          // the bound port, for the own page's origin on any address
};

GuardPolicy MakeGuardPolicy(const ServiceConfig& config, int boundPort);

enum class Verdict { kPass, kHostRefused, kOriginRefused, kUnauthorized };

struct RequestFacts {
  std::string method;
  std::string path;
  std::string host;
  bool hasOrigin = false;
  std::string origin;
  std::string authorization;
  std::string fetchSite;  // Sec-Fetch-Site, "" when absent
  // The address of the service that the connection reached ("192.0.2.5", "::1"); "" when
  // unknown.
  std::string localAddress = {};
};

Verdict CheckRequest(const GuardPolicy& policy, const RequestFacts& request);
bool OriginAllowed(const GuardPolicy& policy, const std::string& origin);
// The Origin of the request is one the service serves: its own page, reached through the
// request's address or a listed one, or an allowed origin.
bool OriginServed(const GuardPolicy& policy, const RequestFacts& request);

// Compares in time that depends only on the lengths, never on where they differ.
bool SameSecret(const std::string& given, const std::string& expected);

}  // namespace krdx::service
