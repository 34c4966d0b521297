// krdx serve's request handling on whatever a browser or another local program sends:
// one HTTP request per input, through the service's own parsing, guard, routes and log
// line (HttpService::ServeStream, no socket), its reader the simulator behind the host's
// pipe in process with the identity card and a Type A or CPU card on the field, and its
// security-module server an address on the in-memory network where nothing listens (so
// that an identity read prepares the card and is then refused at once).
//
// Input: byte 0 chooses the service's settings (its low bits, see Settings); the rest is
// the request as text: the request line ("POST /api/v1/beep", " HTTP/1.1" added when it
// names no version), header lines, an empty line, the body. Line ends may be LF; the
// target sends CR LF, and a Content-Length for a body that has neither it nor a
// Transfer-Encoding. With bit 0x20 of byte 0 the rest goes out exactly as it is.
//
// What must hold for any request: one answer with a valid status; a JSON body that parses,
// in the service's shape, wherever the answer says it is JSON; one log line, printable ASCII,
// with no token, card number or UID in it that the request line did not carry, and the
// request's own time.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "service/HttpService.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "sim/cards/FieldOfCards.h"
#include "sim/CardFactory.h"
#include "sim/identity/IdCard.h"
#include "tests/support/MemoryNetwork.h"

namespace {

constexpr int kServicePort = 18088;
constexpr uint16_t kServerPort = 7100;
constexpr char kToken[] = "fuzz-token-8c1d";
constexpr char kAllowedOrigin[] = "https://app.example";

// Byte 0's bits.
enum Settings : uint8_t {
  kWithToken = 0x01,
  kWithServer = 0x02,
  kOnEveryAddress = 0x04,  // 0.0.0.0: Host is not checked by name
  kOnPort80 = 0x08,
  kWithAllowedOrigin = 0x10,
  kRawRequest = 0x20,
  kWithCpuCard = 0x80,  // the CPU card in the Type A card's place
};

// The request's bytes to read, the answer's bytes as written. Once an answer's head and
// some of its body are out, it takes no more: an event stream would end after its first
// event rather than wait for the next one (httplib, its server not listening, ends one
// before its first event anyway).
class StringStream : public httplib::Stream {
 public:
  explicit StringStream(std::string request) : request_(std::move(request)) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override {
    const size_t head = answer_.find("\r\n\r\n");
    return head == std::string::npos || answer_.size() == head + 4;
  }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, request_.size() - read_);
    std::memcpy(ptr, request_.data() + read_, n);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    answer_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = kServicePort;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  const std::string& answer() const { return answer_; }

 private:
  std::string request_;
  size_t read_ = 0;
  std::string answer_;
};

bool HasHeader(const std::string& head, const std::string& name) {
  std::string lower = "\n" + head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("\n" + name + ":") != std::string::npos;
}

// The input's request text as it goes on the wire (see the top of the file).
std::string WireRequest(const std::string& text) {
  const size_t split = text.find("\n\n");
  const std::string head = text.substr(0, split);
  const std::string body = split == std::string::npos ? "" : text.substr(split + 2);
  std::string wire;
  std::istringstream lines(head);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first && line.find(" HTTP/") == std::string::npos) line += " HTTP/1.1";
    first = false;
    wire += line + "\r\n";
  }
  if (!body.empty() && !HasHeader(head, "content-length") && !HasHeader(head, "transfer-encoding")) {
    wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return wire + "\r\n" + body;
}

krdx::service::ServiceConfig MakeConfig(uint8_t settings, krdx::sim::TransferAdapter& adapter) {
  krdx::service::ServiceConfig config;
  config.listenHost = (settings & kOnEveryAddress) != 0 ? "0.0.0.0" : "127.0.0.1";
  config.listenPort = (settings & kOnPort80) != 0 ? 80 : kServicePort;
  if ((settings & kWithServer) != 0) {
    config.serverAddress = "127.0.0.1";
    config.serverPort = kServerPort;
    config.serverTimeoutSeconds = 1;
  }
  if ((settings & kWithAllowedOrigin) != 0) config.allowedOrigins = {kAllowedOrigin};
  if ((settings & kWithToken) != 0) config.token = kToken;
  config.pollInterval = std::chrono::milliseconds(0);
  config.linkDescription = "simulated reader";
  config.openReader = [&adapter] { return adapter.Open(); };
  return config;
}

// The identity card is costly to make (its files are enciphered): made once, rewound
// before every input.
std::shared_ptr<krdx::sim::IdCard> IdentityCard() {
  static auto card = std::make_shared<krdx::sim::IdCard>();
  card->Rewind();
  return card;
}

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

Answer ParseAnswer(const std::string& text) {
  Answer answer;
  const size_t headEnd = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) __builtin_trap();
  answer.status = std::atoi(text.c_str() + 9);
  answer.head = text.substr(0, headEnd + 2);
  answer.body = text.substr(headEnd + 4);
  return answer;
}

// The service's JSON answers: {"ok": true, ...} for a success, else
// {"ok": false, "error": {"code": N, "name": "...", "message": "..."}}.
void CheckJsonBody(const Answer& answer) {
  const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("ok") || !body["ok"].is_boolean()) {
    __builtin_trap();
  }
  const bool success = answer.status >= 200 && answer.status < 300;
  if (body["ok"].get<bool>() != success) __builtin_trap();
  if (success) return;
  const nlohmann::json& error = body["error"];
  if (!error.is_object() || !error["code"].is_number_integer() || !error["name"].is_string() ||
      !error["message"].is_string() || error["message"].get<std::string>().empty()) {
    __builtin_trap();
  }
}

// `log`: the request's log line, whose method is the one httplib read.
void CheckAnswer(const std::string& log, const Answer& answer) {
  if (answer.status < 100 || answer.status > 599) __builtin_trap();
  const bool head = log.rfind("krdx serve: HEAD ", 0) == 0;
  if (head || !HasHeader(answer.head, "content-type")) return;  // a HEAD answer has no body
  if (answer.head.find("Content-Type: application/json") != std::string::npos) CheckJsonBody(answer);
}

// Text of the answer's JSON that names the card or its holder.
std::vector<std::string> PersonalValues(const Answer& answer) {
  std::vector<std::string> values = {kToken, "5123861740029135", "11223344"};
  const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  if (body.is_object()) {
    for (const char* field : {"number", "uid", "ats"}) {
      if (body.contains(field) && body[field].is_string() && !body[field].get<std::string>().empty()) {
        values.push_back(body[field].get<std::string>());
      }
    }
  }
  return values;
}

// `text` as printable ASCII without %XX escapes, the form in which the log shows every
// other byte: what is left of a path in the log is then found in what is left of it in
// the request.
std::string WithoutEscapes(const std::string& text) {
  std::string kept;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      i += 2;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      kept += text[i];
    }
  }
  return kept;
}

void CheckLog(const std::string& log, const std::string& wire, const Answer& answer) {
  if (std::count(log.begin(), log.end(), '\n') != 1 || log.back() != '\n') __builtin_trap();
  if (log.rfind("krdx serve: ", 0) != 0) __builtin_trap();
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    const auto byte = static_cast<unsigned char>(log[i]);
    if (byte < 0x20 || byte > 0x7E) __builtin_trap();  // printable ASCII only
  }
  // The request's time: the service's own, never that since an earlier request or boot
  // (no request takes a second here).
  const size_t ms = log.rfind(' ', log.size() - 5);
  if (ms == std::string::npos || std::strtod(log.c_str() + ms, nullptr) >= 1000.0) __builtin_trap();
  const std::string shown = WithoutEscapes(log);
  const std::string requestLine = WithoutEscapes(wire.substr(0, wire.find("\r\n")));
  for (const std::string& value : PersonalValues(answer)) {
    if (shown.find(value) != std::string::npos && requestLine.find(value) == std::string::npos) {
      __builtin_trap();
    }
  }
}

// The service's own settings (byte 0 but the request's form and the card).
constexpr uint8_t kServiceSettings = kWithToken | kWithServer | kOnEveryAddress | kOnPort80 |
                                     kWithAllowedOrigin;

// The in-memory network for the whole process: the services' reader workers run the
// identity reads on it. Nothing listens there, so the server is refused.
krdx::testsupport::MemoryNetwork& Network() {
  static krdx::testsupport::MemoryNetwork network;
  return network;
}

// A service with its simulated reader, one per settings, made on first use and kept for
// the process: its reader worker is a thread, and a thread made per input would grow the
// sanitizers' bookkeeping by some 200 bytes each, without end.
struct ServiceRig {
  krdx::sim::ReaderSim reader;
  krdx::sim::TransferAdapter adapter{reader};
  std::ostringstream log;
  std::unique_ptr<krdx::service::HttpService> service;
};

ServiceRig& RigFor(uint8_t settings) {
  // Never destroyed: at exit the simulator's registry of adapters may be gone before them.
  static auto* rigs = new std::map<uint8_t, std::unique_ptr<ServiceRig>>;
  std::unique_ptr<ServiceRig>& rig = (*rigs)[settings & kServiceSettings];
  if (!rig) {
    rig = std::make_unique<ServiceRig>();
    rig->reader.SetLogLimit(0);
    rig->service = std::make_unique<krdx::service::HttpService>(MakeConfig(settings, rig->adapter), &rig->log);
    rig->service->StartWithoutListening((settings & kOnPort80) != 0 ? 80 : kServicePort);
    // The worker opens the reader as it starts; once a job has run after that, the worker
    // is idle and the adapter may be touched from here between requests.
    rig->service->Worker().Run([](KRDX_HANDLE) { return krdx::service::Success(); },
                               std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
  return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  krdx::platform::posix::InstallSystemCalls(&Network());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string wire = (settings & kRawRequest) != 0 ? text : WireRequest(text);

  ServiceRig& rig = RigFor(settings);
  // A fresh field for every input; the service's worker is idle between requests.
  rig.reader.PlaceCard(std::make_shared<krdx::sim::FieldOfCards>(std::vector<std::shared_ptr<krdx::sim::Card>>{
      IdentityCard(), krdx::sim::MakeCard((settings & kWithCpuCard) != 0 ? "cpu" : "a")}));
  rig.adapter.ClearPieces();
  rig.log.str("");
  StringStream stream(wire);
  rig.service->ServeStream(stream);
  const std::string log = rig.log.str();
  if (std::getenv("KRDX_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%s\n--\n%s\n--\n%s", wire.c_str(), stream.answer().c_str(), log.c_str());
  }
  if (!stream.answer().empty()) {
    const Answer answer = ParseAnswer(stream.answer());
    CheckLog(log, wire, answer);
    CheckAnswer(log, answer);
  } else if (!log.empty()) {
    __builtin_trap();  // a request logged but never answered
  }
  if (Network().OpenSockets() != 0) __builtin_trap();  // the identity read closed its socket
  return 0;
}
