// Every route of the API against the simulated reader and server: the exact answers of
// the success paths, and the failures that a host page must be able to tell apart.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>

#include "photo/PhotoPipeline.h"
#include "service/ApiReply.h"
#include "service/ServiceRig.h"
#include "sim/identity/IdentityData.h"
#include "support/Loopback.h"

namespace krdx::test {
namespace {

using nlohmann::json;

const json kSampleCard = {{"name", "张示例"},
                          {"sex_code", "1"},
                          {"sex", "男"},
                          {"nation_code", "01"},
                          {"nation", "汉"},
                          {"birth_date", "19800101"},
                          {"address", "示例省示例市测试区模拟路1号"},
                          {"id_number", "999999198001010011"},
                          {"issuing_authority", "示例市公安局测试分局"},
                          {"valid_from", "20200101"},
                          {"valid_to", "20400101"},
                          {"card_type", "resident"},
                          {"card_type_code", ""},
                          {"id_number_valid", true},
                          {"expired", false}};

std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

// The sample photo as the library itself turns it into a JPEG.
std::string SampleJpeg() {
  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0, sizeof *result);
  const auto photo = sim::SamplePhoto();
  std::memcpy(result->cardPhoto, photo.data(), photo.size());
  ConvertPhoto(result.get());
  return std::string(reinterpret_cast<const char*>(result->jpegImage),
                     static_cast<size_t>(result->jpegLength));
}

// Sends a request's head alone and gives what the service answers within `seconds`
// (empty when it says nothing, waiting for a body).
std::string AnswerToHead(uint16_t port, const std::string& head, int seconds) {
  const int fd = testsupport::ConnectLoopback(port);
  if (fd < 0) return "";
  timeval wait{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  if (testsupport::SendAll(fd, reinterpret_cast<const uint8_t*>(head.data()), head.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

class Api : public ::testing::Test {
 protected:
  void SetUp() override { rig_.PlaceIdentityAndTypeA(); }
  ServiceRig rig_;
};

TEST_F(Api, StatusNamesTheReaderAndTheVersion) {
  const HttpAnswer a = rig_.Get("/api/v1/status");
  ASSERT_EQ(200, a.status) << a.body;
  const json expected = {{"ok", true},
                         {"version", "1.0.0"},
                         {"reader",
                          {{"link", "simulated reader"},
                           {"open", true},
                           {"device_number", "R2-U0000300112345678"},
                           {"mcu_serial", "0123456789ABCDEF10325476"}}},
                         {"warnings", json::array()}};
  EXPECT_EQ(expected, a.json);
}

TEST_F(Api, IdentityReadGivesTheFieldsAndTheJpegPhoto) {
  const HttpAnswer a = rig_.Post("/api/v1/identity/read", "");
  ASSERT_EQ(200, a.status) << a.body;
  EXPECT_EQ("no-store", a.Header("Cache-Control"));
  EXPECT_EQ(true, a.json["ok"]);
  EXPECT_EQ(kSampleCard, a.json["card"]);
  const json& photo = a.json["photo"];
  EXPECT_EQ("image/jpeg", photo["type"]);
  EXPECT_EQ(102, photo["width"]);
  EXPECT_EQ(126, photo["height"]);
  EXPECT_EQ(SampleJpeg(), Base64Decode(photo["base64"].get<std::string>()));
  EXPECT_TRUE(a.json["elapsed_ms"].is_number_integer());
  EXPECT_EQ(4u, a.json.size()) << a.body;  // ok, card, photo, elapsed_ms
}

TEST_F(Api, IdentityReadPhotoChoices) {
  const auto wlt = sim::SamplePhoto();
  const HttpAnswer asWlt = rig_.Post("/api/v1/identity/read", R"({"photo": "wlt"})");
  ASSERT_EQ(200, asWlt.status) << asWlt.body;
  EXPECT_EQ("application/x-wlt", asWlt.json["photo"]["type"]);
  EXPECT_EQ(std::string(wlt.begin(), wlt.end()),
            Base64Decode(asWlt.json["photo"]["base64"].get<std::string>()));
  const HttpAnswer without = rig_.Post("/api/v1/identity/read", R"({"photo": "none"})");
  ASSERT_EQ(200, without.status) << without.body;
  EXPECT_FALSE(without.json.contains("photo"));
  EXPECT_EQ(kSampleCard, without.json["card"]);
}

TEST_F(Api, CardRoutesGiveTheirExactAnswers) {
  struct Case {
    std::string method, path, body, card;
    json expected;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/identity/number", "", "id", {{"ok", true}, {"card_serial", "5123861740029135"}, {"number", "5123861740029135"}}},
      {"POST", "/api/v1/card/scan", "{}", "a",
       {{"ok", true}, {"atqa", "0004"}, {"uid", "11223344"}, {"sak", "08"}}},
      {"POST", "/api/v1/card/apdu", R"({"apdus": ["00A4040000", "00A404000AA000000003"]})", "cpu",
       {{"ok", true}, {"ats", "0578807002"}, {"responses", {"9000", "9000"}}}},
      {"POST", "/api/v1/beep", R"({"times": 3})", "a", {{"ok", true}, {"times", 3}}},
      {"POST", "/api/v1/beep", "", "a", {{"ok", true}, {"times", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    rig_.PlaceCard(c.card);
    const HttpAnswer a = rig_.Send(c.method, c.path, c.body, {});
    EXPECT_EQ(200, a.status) << a.body;
    EXPECT_EQ(c.expected, a.json);
  }
}

TEST_F(Api, FailuresHaveTheirStatusAndErrorName) {
  struct Case {
    std::string method, path, body;
    bool emptyField;
    int status;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v1/identity/read", "{}", true, 409, "TIEC_REQUESTB"},
      {"GET", "/api/v1/identity/number", "", true, 409, "TIEC_REQUESTB"},
      {"POST", "/api/v1/card/scan", "{}", true, 409, "READER_NO_CARD"},
      {"POST", "/api/v1/card/apdu", R"({"apdus": ["00A4040000"]})", true, 409, "READER_NO_CARD"},
      {"POST", "/api/v1/identity/read", "{not json", false, 400, "SERVICE_BAD_JSON"},
      {"POST", "/api/v1/identity/read", "[1, 2]", false, 400, "SERVICE_BAD_JSON"},
      {"POST", "/api/v1/identity/read", R"({"photo": "png"})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/card/apdu", "{}", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/card/apdu", R"({"apdus": []})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/card/apdu", R"({"apdus": ["00A"]})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/card/apdu", R"({"apdus": ["zz"]})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/card/apdu", R"({"apdus": [7]})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/card/apdu", R"({"apdus": [")" + std::string(514, '0') + R"("]})", false,
       400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/beep", R"({"times": 0})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/beep", R"({"times": 11})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/beep", R"({"times": "2"})", false, 400, "SERVICE_BAD_ARGUMENT"},
      {"POST", "/api/v1/beep", std::string(64 * 1024 + 1, ' '), false, 413,
       "SERVICE_BODY_TOO_LARGE"},
      {"GET", "/api/v1/nothing", "", false, 404, "SERVICE_NOT_FOUND"},
      {"GET", "/index.htm", "", false, 404, "SERVICE_NOT_FOUND"},
      {"GET", "/api/v1/beep", "", false, 405, "SERVICE_METHOD_NOT_ALLOWED"},
      {"DELETE", "/api/v1/status", "", false, 405, "SERVICE_METHOD_NOT_ALLOWED"},
      {"POST", "/api/v1/status", "{}", false, 405, "SERVICE_METHOD_NOT_ALLOWED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 40));
    if (c.emptyField) {
      rig_.Reader().RemoveCard();
    } else {
      rig_.PlaceIdentityAndTypeA();
    }
    const HttpAnswer a = rig_.Send(c.method, c.path, c.body, {});
    EXPECT_EQ(c.status, a.status) << a.body;
    EXPECT_EQ(false, a.json["ok"]) << a.body;
    EXPECT_EQ(c.name, a.ErrorName()) << a.body;
    EXPECT_TRUE(a.json["error"]["code"].is_number_integer()) << a.body;
    EXPECT_FALSE(a.json["error"]["message"].get<std::string>().empty()) << a.body;
    EXPECT_FALSE(a.json["error"]["message_zh"].get<std::string>().empty()) << a.body;
    EXPECT_NE(a.json["error"]["message"], a.json["error"]["message_zh"]) << a.body;
  }
}

// The error body is the same four members for every kind of code: the library's reader and
// identity codes with their own two sentences, and the service's, whose Chinese sentence is
// the code's own when the English one was written for the call site (an empty "message"
// below: any English sentence of the call site's).
TEST_F(Api, ErrorAnswersCarryTheEnglishAndTheChineseSentence) {
  struct Case {
    std::string method, path;
    bool card;
    json error;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v1/identity/read", false,
       {{"code", 2},
        {"name", "TIEC_REQUESTB"},
        {"message", "no identity card on the reader: place the card flat on the reader"},
        {"message_zh", "读卡器上没有身份证：请把身份证平放在读卡器上"}}},
      {"POST", "/api/v1/card/scan", false,
       {{"code", 16},
        {"name", "READER_NO_CARD"},
        {"message", "no card on the reader: place the card flat on the reader"},
        {"message_zh", "读卡器上没有卡：请把卡平放在读卡器上"}}},
      {"GET", "/api/v1/nothing", true,
       {{"code", 1005},
        {"name", "SERVICE_NOT_FOUND"},
        {"message", ""},
        {"message_zh", "此地址下没有内容。"}}},
      {"GET", "/api/v1/beep", true,
       {{"code", 1006},
        {"name", "SERVICE_METHOD_NOT_ALLOWED"},
        {"message", ""},
        {"message_zh", "此地址不支持该请求方法；Allow 头列出了支持的方法。"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    if (c.card) {
      rig_.PlaceIdentityAndTypeA();
    } else {
      rig_.Reader().RemoveCard();
    }
    const HttpAnswer a = rig_.Send(c.method, c.path, c.method == "POST" ? "{}" : "", {});
    json answer = a.json;
    if (c.error["message"] == "" && answer["error"].contains("message")) {
      EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty()) << a.body;
      answer["error"]["message"] = "";
    }
    EXPECT_EQ((json{{"ok", false}, {"error", c.error}}), answer) << a.body;
  }
}

// The body limit holds only for a body of known length: a chunked or compressed one would
// be read whatever its size, so it is refused before any of it is read. (A body with
// neither Content-Length nor Transfer-Encoding is empty: see EmptyBodies.)
TEST_F(Api, BodiesWithoutAKnownLengthAreRefusedBeforeTheyAreRead) {
  const std::string start = "POST /api/v1/beep HTTP/1.1\r\nConnection: close\r\n"
                            "Host: 127.0.0.1:" + std::to_string(rig_.Port()) + "\r\n";
  for (const std::string framing : {"Transfer-Encoding: chunked\r\n",
                                    "Content-Encoding: gzip\r\nContent-Length: 20\r\n",
                                    "Content-Encoding: deflate\r\nContent-Length: 20\r\n"}) {
    SCOPED_TRACE(framing);
    const std::string answer =
        AnswerToHead(static_cast<uint16_t>(rig_.Port()), start + framing + "\r\n", 3);
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 400 ", 0)) << answer;
    EXPECT_NE(std::string::npos, answer.find("SERVICE_BAD_REQUEST")) << answer;
  }
}

// httplib would cut any answer to the client's Range, JSON ones too, with status 200: the
// service ignores Range and sends every answer whole.
TEST_F(Api, ARangeIsIgnoredAndTheAnswerComesWhole) {
  for (const std::string path : {"/api/v1/status", "/", "/app.js"}) {
    SCOPED_TRACE(path);
    const HttpAnswer whole = rig_.Get(path);
    for (const std::string range : {"bytes=0-5", "bytes=2-", "bytes=-3", "bytes=0-1,4-6"}) {
      const HttpAnswer a = rig_.Get(path, {{"Range", range}});
      EXPECT_EQ(200, a.status) << range;
      EXPECT_FALSE(a.HasHeader("Content-Range")) << range;
      EXPECT_EQ(whole.body, a.body) << range;
    }
  }
}

TEST_F(Api, WrongMethodNamesTheAllowedOnes) {
  const HttpAnswer a = rig_.Get("/api/v1/identity/read");
  EXPECT_EQ(405, a.status);
  EXPECT_EQ("POST, OPTIONS", a.Header("Allow"));
}

TEST(ApiReply, TheChineseSentenceIsTheCallSitesOrTheCodesOwn) {
  struct Case {
    service::ApiReply reply;
    int status;
    std::string messageZh;
  };
  const std::vector<Case> cases = {
      {service::Failure(service::kBadArgument, "times is 1 to 10"), 400,
       "请求的参数缺失、类型不对或超出范围。"},
      {service::Failure(service::kBadArgument, "times is 1 to 10", "times 应为 1 到 10"), 400,
       "times 应为 1 到 10"},
      {service::Failure(service::kUriTooLong, "too long"), 414, "请求的地址太长。"},
      {service::Failure(503, service::kInternal.code, service::kInternal.name, "failed"), 503,
       "服务内部出错。"},
      // A code of no table of the service's: the English stands in.
      {service::Failure(409, 16, "READER_NO_CARD", "no card"), 409, "no card"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, c.reply.status);
    EXPECT_EQ(c.messageZh, c.reply.body["error"]["message_zh"]) << c.reply.body;
    EXPECT_EQ(4u, c.reply.body["error"].size()) << c.reply.body;
  }
}

TEST(ApiServer, AServerThatDoesNotListenIsABadGatewayWithItsIdentityCode) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.serverPort = 1; });
  rig.PlaceIdentityAndTypeA();
  const HttpAnswer a = rig.Post("/api/v1/identity/read");
  EXPECT_EQ(502, a.status) << a.body;
  EXPECT_EQ("TIEC_CONNECT_SERVER", a.ErrorName());
  EXPECT_EQ(24, a.json["error"]["code"]);
  EXPECT_EQ("安全模块服务器没有接受连接：请检查它的地址和端口、它是否在运行，以及中间是否有防火墙阻挡",
            a.json["error"]["message_zh"]);
}

TEST(ApiServer, WithoutAServerIdentityReadsAreUnavailable) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.serverAddress.clear(); });
  const HttpAnswer a = rig.Post("/api/v1/identity/read");
  EXPECT_EQ(503, a.status) << a.body;
  EXPECT_EQ("SERVICE_NO_SERVER", a.ErrorName());
}

TEST(ApiToken, EveryApiRequestNeedsTheBearerToken) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.token = "s3cret-token"; });
  rig.PlaceIdentityAndTypeA();
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 401},
      {{{"Authorization", "Bearer wrong-token!"}}, 401},
      {{{"Authorization", "Bearer s3cret-toke"}}, 401},
      {{{"Authorization", "Bearer s3cret-tokenX"}}, 401},
      {{{"Authorization", "Basic s3cret-token"}}, 401},
      {{{"Authorization", "s3cret-token"}}, 401},
      {{{"Authorization", "Bearer s3cret-token"}}, 200},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = rig.Post("/api/v1/identity/read", "{}", c.headers);
    EXPECT_EQ(c.status, a.status) << a.body;
    if (c.status == 401) {
      EXPECT_EQ("SERVICE_UNAUTHORIZED", a.ErrorName());
      EXPECT_EQ("Bearer", a.Header("WWW-Authenticate"));
      EXPECT_EQ(std::string::npos, a.body.find("张示例"));
    }
  }
  // The page itself is not secret: it asks for the token.
  EXPECT_EQ(200, rig.Get("/").status);
}

}  // namespace
}  // namespace krdx::test
