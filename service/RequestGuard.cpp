#include "service/RequestGuard.h"

#include <algorithm>
#include <cctype>

namespace krdx::service {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool IsApi(const std::string& path) { return path.rfind("/api/", 0) == 0; }

// A browser's request that another site's page made, told by the browser itself.
bool FromAnotherSite(const std::string& fetchSite) {
  return fetchSite == "cross-site" || fetchSite == "same-site";
}

// The own page's origin as a browser writes it when the page came through `address`:
// IPv6 in brackets, an IPv4 address reached over an IPv6 socket as IPv4, the default
// port left out.
std::string OwnOriginThrough(const std::string& address, int port) {
  const std::string mapped = "::ffff:";
  std::string host = Lower(address);
  if (host.rfind(mapped, 0) == 0 && host.find('.') != std::string::npos) host = host.substr(mapped.size());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + (port == 80 ? std::string() : ":" + std::to_string(port));
}

// "Bearer <token>" with the scheme in any letter case and one or more blanks after it.
std::string BearerToken(const std::string& authorization) {
  const std::string scheme = "bearer";
  if (authorization.size() <= scheme.size() || Lower(authorization.substr(0, scheme.size())) != scheme) {
    return {};
  }
  const size_t token = authorization.find_first_not_of(' ', scheme.size());
  if (token == scheme.size() || token == std::string::npos) return {};
  return authorization.substr(token);
}

}  // namespace

GuardPolicy MakeGuardPolicy(const ServiceConfig& config, int boundPort) {
  GuardPolicy policy;
  const std::string port = std::to_string(boundPort);
  const std::string host = Lower(config.listenHost);
  policy.anyHost = host == "0.0.0.0" || host == "::";
  for (const std::string& name : {host, std::string("localhost")}) {
    const std::string bracketed = name.find(':') != std::string::npos ? "[" + name + "]" : name;
    const std::string hostPort = bracketed + ":" + port;
    if (Contains(policy.hosts, hostPort)) continue;
    policy.hosts.push_back(hostPort);
    policy.origins.push_back("http://" + hostPort);
    if (boundPort == 80) {  // browsers leave the default port out of Host and Origin
      policy.hosts.push_back(bracketed);
      policy.origins.push_back("http://" + bracketed);
    }
  }
  for (const std::string& origin : config.allowedOrigins) policy.origins.push_back(origin);
  policy.token = config.token;
  policy.port = boundPort;
  return policy;
}

bool OriginAllowed(const GuardPolicy& policy, const std::string& origin) {
  return Contains(policy.origins, origin);
}

bool OriginServed(const GuardPolicy& policy, const RequestFacts& r) {
  if (OriginAllowed(policy, r.origin)) return true;
  return !r.localAddress.empty() && r.origin == OwnOriginThrough(r.localAddress, policy.port);
}

Verdict CheckRequest(const GuardPolicy& policy, const RequestFacts& r) {
  if (!policy.anyHost && !Contains(policy.hosts, Lower(r.host))) return Verdict::kHostRefused;
  if (r.hasOrigin && !OriginServed(policy, r)) return Verdict::kOriginRefused;
  if (!r.hasOrigin && IsApi(r.path) && FromAnotherSite(r.fetchSite)) return Verdict::kOriginRefused;
  if (!policy.token.empty() && IsApi(r.path) && r.method != "OPTIONS" &&
      !SameSecret(BearerToken(r.authorization), policy.token)) {
    return Verdict::kUnauthorized;
  }
  return Verdict::kPass;
}

bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  const size_t n = std::max(given.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0 && !expected.empty();
}

}  // namespace krdx::service
