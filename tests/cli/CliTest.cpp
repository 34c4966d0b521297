// krdx against krdx-sim, both as processes: what a user sees, and the exit codes.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Process.h"

namespace {

using krdx::test::Background;
using krdx::test::ProcessResult;
using krdx::test::Run;

// Exit codes of krdx.
constexpr int kUsage = 2, kNoReader = 3, kCard = 4, kServer = 5;

std::string PortOf(const std::string& hostPort) {
  return hostPort.substr(hostPort.rfind(':') + 1);
}

// A krdx-sim process on free loopback ports; the reader's port, and the server's if asked.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) {
    // Port 0 lets the system pick a free port, so simulators running at the same time do not
    // collide. The chosen port has to be read back from the output.
    args.insert(args.begin(), {"--port", "0"});
    process_ = std::make_unique<Background>(KRDX_SIM, args);
    // The lines must be read in the order they are printed: the reader's address first, then the
    // server's. The second is read only when asked for, as otherwise ReadLine would wait out its
    // timeout for a line that does not come.
    readerPort_ = PortOf(process_->ReadLine());
    for (const std::string& a : args) {
      if (a == "--server-port") serverPort_ = PortOf(process_->ReadLine());
    }
  }
  // With an address as --port, krdx takes the TCP port from --vid.
  std::vector<std::string> Link() const { return {"--port", "127.0.0.1", "--vid", readerPort_}; }
  std::string Server() const { return "127.0.0.1:" + serverPort_; }
  Background& Process() { return *process_; }

 private:
  std::unique_ptr<Background> process_;
  std::string readerPort_, serverPort_;
};

// The link options go after the subcommand and its own arguments. Without link, krdx gets no hint
// where the reader is.
ProcessResult Krdx(std::vector<std::string> args, const std::vector<std::string>& link = {}) {
  args.insert(args.end(), link.begin(), link.end());
  return Run(KRDX_CLI, args);
}

// An empty part is found in any text, so a case with an empty message checks the exit code and
// leaves the wording open.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place with the name it made.
  char path[] = "/tmp/krdx-cli-XXXXXX";
  return mkdtemp(path);
}

TEST(Cli, InfoPrintsTheDeviceNumberAndSerial) {
  Simulator sim({"--card", "a", "--device-type", "0x1003", "--device-serial", "0x01020304",
                 "--mcu-serial", "A1B2C3"});
  const ProcessResult r = Krdx({"info"}, sim.Link());
  ASSERT_EQ(0, r.exitCode) << r.err;
  // The number ends in the type and the serial, eight hex digits each: 0x1003 becomes 00001003,
  // and 01020304 follows it.
  EXPECT_TRUE(Contains(r.out, "device number: R5-U0000100301020304")) << r.out;
  EXPECT_TRUE(Contains(r.out, "MCU serial:    A1B2C3")) << r.out;
}

TEST(Cli, ScanPrintsAtqaUidAndSak) {
  Simulator sim({"--card", "a"});
  const ProcessResult r = Krdx({"scan"}, sim.Link());
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_TRUE(Contains(r.out, "ATQA: 0004")) << r.out;
  EXPECT_TRUE(Contains(r.out, "UID:  ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "SAK:  ")) << r.out;
}

TEST(Cli, BeepAndCardTypeSucceedQuietly) {
  Simulator sim({"--card", "a"});
  EXPECT_EQ(0, Krdx({"beep", "3"}, sim.Link()).exitCode);
  const ProcessResult r = Krdx({"card-type", "f"}, sim.Link());
  EXPECT_EQ(0, r.exitCode) << r.err;
  // The argument was a lower-case f; the reply names the type in upper case.
  EXPECT_TRUE(Contains(r.out, "card type set to F"));
}

TEST(Cli, ApduActivatesTheCpuCardAndShowsStatusWords) {
  Simulator sim({"--card", "cpu"});
  // No separate activation is asked for: the ATS line shows that the subcommand did it before
  // sending the two commands. Each command is echoed with its bytes set apart, so 00A4040000
  // appears as 00 A4 04 00 00.
  const ProcessResult r = Krdx({"apdu", "00A4040000", "0084000008"}, sim.Link());
  ASSERT_EQ(0, r.exitCode) << r.err << r.out;
  EXPECT_TRUE(Contains(r.out, "ATS: ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "> 00 A4 04 00 00")) << r.out;
  EXPECT_TRUE(Contains(r.out, "[SW 9000]")) << r.out;
}

TEST(Cli, FailuresNameWhatFailedWithDistinctExitCodes) {
  struct Case {
    std::vector<std::string> simArgs;  // empty: no simulator at all
    std::vector<std::string> command;
    int exitCode;
    std::string message;
  };
  // Some rows also fix the order of checks. With no card on the field, "apdu 00zz" must still end
  // in kUsage and not kCard, so the argument is judged before the card is looked for.
  const std::vector<Case> cases = {
      {{}, {"info"}, kNoReader, "cannot open the TCP reader"},
      {{"--card", "none"}, {"scan"}, kCard, "Type A request"},
      {{"--card", "none"}, {"id-number"}, kCard, "TIEC_REQUESTB"},
      {{"--card", "none"}, {"apdu", "00zz"}, kUsage, "not an APDU"},
      {{"--card", "a"}, {"card-type", "D"}, kUsage, ""},
      {{"--card", "a"}, {"id-read", "--server", "nonsense"}, kUsage, "ADDRESS:PORT"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Simulator> sim;
    // Used as it stands by the row without a simulator: nothing is expected to listen on port 1,
    // and the one-second timeout keeps the failure short.
    std::vector<std::string> link = {"--port", "127.0.0.1", "--vid", "1", "--link-timeout", "1"};
    if (!c.simArgs.empty()) {
      // Held by sim until the end of the round, so the simulator outlives the command that talks
      // to it.
      sim = std::make_unique<Simulator>(c.simArgs);
      link = sim->Link();
    }
    const ProcessResult r = Krdx(c.command, link);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.command[0] << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    // A failed command must leave standard output empty, so a script never takes an error for a
    // result. Usage errors are exempt.
    EXPECT_TRUE(r.out.empty() || c.exitCode == kUsage) << r.out;
  }
}

// Arguments the driver would take in a surprising way are refused or explained before any
// reader is reached; none of these cases has a simulator behind it.
TEST(Cli, ArgumentsThatWouldMisleadAreRefusedOrExplained) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> messages;  // all in standard error
  };
  const std::vector<Case> cases = {
      // 77881 and 99999 would wrap to 12345 and 34463.
      {{"--port", "127.0.0.1", "--vid", "77881", "info"}, kUsage, {"1 to 65535", "77881"}},
      {{"--port", "127.0.0.1", "--vid", "99999", "info"}, kUsage, {"1 to 65535"}},
      {{"--port", "127.0.0.1", "--vid", "-1", "info"}, kUsage, {"1 to 65535"}},
      {{"info", "--port", "127.0.0.1", "--vid", "70000"}, kUsage, {"1 to 65535"}},
      {{"--vid", "0x10000", "info"}, kUsage, {"USB ids"}},
      {{"--link-timeout", "-1", "info"}, kUsage, {"--link-timeout"}},
      // 0 on TCP would quietly be 12345; a time-out of 1000 would wait 1000 s for each answer.
      {{"--port", "127.0.0.1", "--vid", "0", "info"}, kUsage, {"1 to 65535, got 0", "12345"}},
      {{"--port", "127.0.0.1", "--link-timeout", "61", "info"}, kUsage, {"seconds on TCP", "0 to 60"}},
      {{"--port", "/dev/null", "--link-timeout", "60001", "info"}, kUsage,
       {"milliseconds on serial", "0 to 60000"}},
      // The driver would read these as 127.0.0.1 and connect to port 12345.
      {{"--port", "127.0.0.1 junk", "info"}, kUsage, {"not a dotted IPv4 address"}},
      {{"--port", "127.0.0.1x", "info"}, kUsage, {"not a dotted IPv4 address"}},
      {{"--port", "127.0.0.1:70000", "info"}, kUsage, {"1 to 65535"}},
      {{"--port", "127.0.0.1:7000", "--vid", "7001", "info"}, kUsage, {"two TCP ports"}},
      {{"--port", "no-such-host.invalid:7000", "info"}, kUsage, {"no-such-host.invalid"}},
      {{"id-read", "--server", "no-such-host.invalid:7101"}, kUsage,
       {"dotted IPv4 address and a port", "no-such-host.invalid"}},
      {{"id-read", "--server", "127.0.0.1 junk:7101"}, kUsage, {"dotted IPv4 address and a port"}},
      {{"id-read", "--server", "999.1.1.1:7101"}, kUsage, {"dotted IPv4 address and a port"}},
      {{"id-read", "--server", "127.0.0.1:70000"}, kUsage, {"dotted IPv4 address and a port"}},
      {{"id-read", "--server", "127.0.0.1:7101", "--timeout", "0"}, kUsage, {"--timeout"}},
      {{"id-read", "--server", "127.0.0.1:7101", "--timeout", "-5"}, kUsage, {"--timeout"}},
      {{"bogus"}, kUsage, {"unknown subcommand 'bogus'", "info"}},
      // What the driver really tried, and why it did not open.
      {{"--port", "127.0.0.300", "info"}, kNoReader,
       {"serial reader on /dev/127.0.0.300", "no such device", "mistyped IPv4 address"}},
      {{"--port", "/nonexistent/ttyUSB9", "info"}, kNoReader,
       {"serial reader on /nonexistent/ttyUSB9: no such device"}},
      {{"--port", "/dev/null", "info"}, kNoReader, {"/dev/null: not a serial port"}},
      {{"doctor", "--port", "/nonexistent/ttyUSB9"}, kNoReader, {}},
      {{"wlt", "decode", "/nonexistent/nope.wlt", "out.bmp"}, 1,
       {"krdx: cannot read /nonexistent/nope.wlt: No such file or directory"}},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Krdx(c.args);
    std::string command;
    for (const std::string& a : c.args) command += a + " ";
    EXPECT_EQ(c.exitCode, r.exitCode) << command << "\n" << r.err;
    for (const std::string& m : c.messages) EXPECT_TRUE(Contains(r.err, m)) << command << r.err;
  }
  const ProcessResult doctor = Krdx({"doctor", "--port", "/nonexistent/ttyUSB9"});
  EXPECT_TRUE(Contains(doctor.out, "does not open\n      -> no such device")) << doctor.out;
}

TEST(Cli, SimulatorUsageErrorsExitAsUsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--port", "77881"}, {"--card", "nonsense"}}) {
    EXPECT_EQ(kUsage, krdx::test::Run(KRDX_SIM, args).exitCode) << args[0];
  }
}

TEST(Cli, VersionAndSubcommandHelpSayWhatTheyTake) {
  const ProcessResult version = Krdx({"--version"});
  EXPECT_EQ(0, version.exitCode);
  EXPECT_TRUE(Contains(version.out, "krdx 1.")) << version.out;
  for (const char* sub : {"info", "scan", "id-read", "doctor"}) {
    const ProcessResult help = Krdx({sub, "--help"});
    EXPECT_EQ(0, help.exitCode) << sub;
    for (const char* option : {"--port", "--vid", "--pid", "--link-timeout"}) {
      EXPECT_TRUE(Contains(help.out, option)) << sub << " --help lacks " << option;
    }
  }
  const ProcessResult read = Krdx({"id-read", "--help"});
  EXPECT_FALSE(Contains(read.out, "{false}")) << read.out;
  EXPECT_TRUE(Contains(read.out, "current folder")) << read.out;
  EXPECT_TRUE(Contains(read.out, "TIMEOUT + 4 s")) << read.out;
}

TEST(Cli, HelpDescribesEverySubcommand) {
  const ProcessResult r = Krdx({"--help"});
  EXPECT_EQ(0, r.exitCode);
  for (const char* sub : {"info", "beep", "card-type", "scan", "apdu", "id-number", "id-read",
                          "doctor", "errors", "wlt"}) {
    EXPECT_TRUE(Contains(r.out, sub)) << sub;
  }
  EXPECT_EQ(kUsage, Krdx({}).exitCode);
}

// The identity read: one simulator plays the reader with the sample card and the server.
class CliIdentityTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so every test has its own simulator, ports and
  // output directory.
  CliIdentityTest() : sim({"--card", "id", "--server-port", "0"}), out(TempDir()) {}
  Simulator sim;
  std::string out;
};

TEST_F(CliIdentityTest, IdNumberPrintsLowerCaseHex) {
  const ProcessResult r = Krdx({"id-number"}, sim.Link());
  ASSERT_EQ(0, r.exitCode) << r.err;
  ASSERT_GE(r.out.size(), 17u);
  // The first character outside the lower-case hex digits must be at index 16, right after the 8
  // bytes of the number. An upper-case digit would be found earlier, and a longer number would
  // push the index up.
  EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef"), 16u) << r.out;
}

TEST_F(CliIdentityTest, ReadPrintsTheFieldsAndWritesTheFiles) {
  const ProcessResult r = Krdx({"id-read", "--server", sim.Server(), "--out", out}, sim.Link());
  ASSERT_EQ(0, r.exitCode) << r.err;
  for (const char* label : {"name:", "sex:", "nation:", "birth date:", "address:", "ID number:",
                            "issuing authority:", "valid:", "photo.jpg"}) {
    EXPECT_TRUE(Contains(r.out, label)) << label << " in\n" << r.out;
  }
  std::ifstream wlt(out + "/photo.wlt", std::ios::binary);
  std::ifstream text(out + "/text.bin", std::ios::binary);
  // Counts the bytes by walking to the end of the stream, so both a short and an overlong file
  // fail.
  EXPECT_EQ(1024, std::distance(std::istreambuf_iterator<char>(wlt), {}));
  EXPECT_EQ(256, std::distance(std::istreambuf_iterator<char>(text), {}));

  // The photo is a JPEG that libjpeg reads back at the photo's size.
  std::FILE* jpeg = std::fopen((out + "/photo.jpg").c_str(), "rb");
  ASSERT_NE(nullptr, jpeg);
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  // The error manager has to be in place before jpeg_create_decompress, which may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, jpeg);
  // Reading the header is enough to learn the size; no pixels are decoded.
  ASSERT_EQ(JPEG_HEADER_OK, jpeg_read_header(&info, TRUE));
  EXPECT_EQ(102u, info.image_width);
  EXPECT_EQ(126u, info.image_height);
  jpeg_destroy_decompress(&info);
  std::fclose(jpeg);
}

TEST_F(CliIdentityTest, JsonIsOneObjectThatPythonParses) {
  const ProcessResult r =
      Krdx({"id-read", "--json", "--server", sim.Server(), "--out", out}, sim.Link());
  ASSERT_EQ(0, r.exitCode) << r.err;
  const std::string file = out + "/read.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it. All of standard output goes in, and json.load rejects anything after the
  // first object, so a stray line of text fails the test.
  std::ofstream(file) << r.out;
  const ProcessResult parsed = krdx::test::Run("/usr/bin/python3",
      {"-c", "import json,sys; d=json.load(open(sys.argv[1])); "
             "assert len(d['id_number'])==18, d; assert d['jpeg_length']>0; print(d['name'])",
       file});
  EXPECT_EQ(0, parsed.exitCode) << parsed.err << r.out;
}

TEST_F(CliIdentityTest, ServerThatRefusesTheConnectionIsAServerError) {
  // The simulator's own server is running, but the command is pointed at port 1 instead, so only
  // the connection fails.
  const ProcessResult r =
      Krdx({"id-read", "--server", "127.0.0.1:1", "--timeout", "1", "--out", out}, sim.Link());
  EXPECT_EQ(kServer, r.exitCode);
  EXPECT_TRUE(Contains(r.err, "TIEC_CONNECT_SERVER")) << r.err;
}

TEST(CliServerFaults, BusyServerIsAServerErrorNamedBusy) {
  // The reply to the first file (message 71) says the module is busy (type 50).
  Simulator sim({"--card", "id", "--server-port", "0", "--server-fault", "71:busy"});
  const ProcessResult r = Krdx({"id-read", "--server", sim.Server(), "--out", TempDir()}, sim.Link());
  EXPECT_EQ(kServer, r.exitCode);
  EXPECT_TRUE(Contains(r.err, "TIEC_SAMV_BUSY")) << r.err;
  // Nothing may be printed when the read breaks off halfway.
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(CliServerFaults, MissingCardIsACardErrorWithItsName) {
  // The server is up here, so the exit code has to come from the card alone.
  Simulator sim({"--card", "none", "--server-port", "0"});
  const ProcessResult r = Krdx({"id-read", "--server", sim.Server(), "--out", TempDir()}, sim.Link());
  EXPECT_EQ(kCard, r.exitCode);
  EXPECT_TRUE(Contains(r.err, "TIEC_REQUESTB")) << r.err;
}

// Every failed read prints the codes' names and what they mean, and what to do.
TEST(CliServerFaults, FailuresSayWhatTheCodesMean) {
  Simulator sim({"--card", "none", "--server-port", "0"});
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {{"scan"}, {"Type A request failed: no card on the reader: place the card flat on the "
                  "reader (READER_NO_CARD, error code 16)"}},
      {{"info", "--port", "127.0.0.1", "--vid", "1", "--link-timeout", "1"},
       {"cannot open the TCP reader 127.0.0.1:1: the connection was refused"}},
      {{"id-number"}, {"place the card flat on the reader (TIEC_REQUESTB, identity error 2)",
                       "READER_NO_CARD"}},
      {{"id-read", "--server", sim.Server(), "--out", TempDir()},
       {"(TIEC_REQUESTB, identity error 2)", "READER_NO_CARD, error code 16"}},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Krdx(c.command, c.command[0] == "info" ? std::vector<std::string>{}
                                                                   : sim.Link());
    for (const std::string& m : c.messages) EXPECT_TRUE(Contains(r.err, m)) << r.err;
  }
}

TEST(CliServerFaults, JsonFailureIsOneObjectWithTheCodeNameAndMessage) {
  Simulator sim({"--card", "id", "--server-port", "0", "--server-fault", "71:busy"});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> link;
    int exitCode;
    int code;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{"--server", sim.Server()}, sim.Link(), kServer, 25, "TIEC_SAMV_BUSY"},
      {{"--server", sim.Server()}, {"--port", "127.0.0.1", "--vid", "1"}, kNoReader, -1,
       "READER_NO_HANDLE"},
      {{"--server", "no-such-host.invalid:1"}, sim.Link(), kUsage, kUsage, "USAGE"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"id-read", "--json", "--out", TempDir()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Krdx(args, c.link);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
    const nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ(false, out.value("ok", true)) << r.out;
    EXPECT_EQ(c.code, out.value("code", 0)) << r.out;
    EXPECT_EQ(c.name, out.value("name", "")) << r.out;
    EXPECT_FALSE(out.value("message", "").empty()) << r.out;
    EXPECT_FALSE(out.value("message_zh", "").empty()) << r.out;
  }
}

// Under any locale the JSON carries the English sentence and the Chinese one, for the
// identity code and for the reader's.
TEST(CliServerFaults, JsonFailureCarriesBothSentencesWhateverTheLocale) {
  Simulator sim({"--card", "id", "--server-port", "0", "--server-fault", "71:busy"});
  for (const char* lang : {"C", "zh_CN.UTF-8"}) {
    SCOPED_TRACE(lang);
    const ProcessResult r = krdx::test::Run(
        KRDX_CLI, {"id-read", "--json", "--out", TempDir(), "--server", sim.Server(), "--port",
                   "127.0.0.1", "--vid", sim.Link()[3]},
        {{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", lang}});
    EXPECT_EQ(kServer, r.exitCode) << r.err;
    const nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ("the security-module server is busy: wait a moment and read again",
              out.value("message", "")) << r.out;
    EXPECT_EQ("安全模块服务器正忙：请稍等片刻再读取", out.value("message_zh", "")) << r.out;
    ASSERT_TRUE(out.contains("reader_error")) << r.out;
    EXPECT_EQ("no error", out["reader_error"].value("message", "")) << r.out;
    EXPECT_EQ("没有错误", out["reader_error"].value("message_zh", "")) << r.out;
  }
  // krdx's own failures: the English line names the case, the Chinese sentence the kind.
  struct Case {
    std::vector<std::string> args, link;
    std::string name, english, chinese;
  };
  const std::vector<Case> cases = {
      {{"--server", "nonsense", "--out", TempDir()}, sim.Link(), "USAGE", "--server",
       "命令行参数有误：请运行 krdx id-read --help 查看用法"},
      {{"--server", sim.Server(), "--out", TempDir()}, {"--port", "127.0.0.1", "--vid", "1"},
       "READER_NO_HANDLE", "cannot open the TCP reader 127.0.0.1:1", "无法打开读卡器："},
      {{"--server", sim.Server(), "--out", "/nonexistent/folder"}, sim.Link(), "OUTPUT",
       "cannot make the folder /nonexistent/folder", "无法写入结果："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"id-read", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Krdx(args, c.link);
    const nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ(c.name, out.value("name", "")) << r.out;
    EXPECT_TRUE(Contains(out.value("message", ""), c.english)) << r.out;
    EXPECT_EQ(0u, out.value("message_zh", "").rfind(c.chinese, 0)) << r.out;
  }
}

// The locale as POSIX orders it picks the language of the sentence; the code's name and
// number read the same in both.
TEST(CliLocale, FailureSentencesFollowTheLocale) {
  Simulator sim({"--card", "none", "--server-port", "0"});
  const std::string noCardEn =
      "no card on the reader: place the card flat on the reader (READER_NO_CARD, error code 16)";
  const std::string noCardZh = "读卡器上没有卡：请把卡平放在读卡器上 (READER_NO_CARD, error code 16)";
  const std::string noIdEn = "no identity card on the reader: place the card flat on the reader "
                             "(TIEC_REQUESTB, identity error 2)";
  const std::string noIdZh =
      "读卡器上没有身份证：请把身份证平放在读卡器上 (TIEC_REQUESTB, identity error 2)";
  using Env = krdx::test::EnvironmentChanges;
  struct Case {
    Env env;
    bool chinese;
  };
  const std::vector<Case> cases = {
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "zh_CN.UTF-8"}}, true},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "C"}}, false},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}}, false},
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", std::nullopt}, {"LANG", "zh_CN.UTF-8"}}, false},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "C"}}, true},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.env) trace += name + "=" + value.value_or("(unset)") + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> scan = {"scan"};
    std::vector<std::string> read = {"id-read", "--server", sim.Server(), "--out", TempDir()};
    const std::vector<std::string> link = sim.Link();
    for (std::vector<std::string>* args : {&scan, &read}) {
      args->insert(args->end(), link.begin(), link.end());
    }
    const ProcessResult scanned = krdx::test::Run(KRDX_CLI, scan, c.env);
    EXPECT_EQ(kCard, scanned.exitCode) << scanned.err;
    EXPECT_TRUE(Contains(scanned.err, c.chinese ? noCardZh : noCardEn)) << scanned.err;
    EXPECT_FALSE(Contains(scanned.err, c.chinese ? noCardEn : noCardZh)) << scanned.err;
    const ProcessResult r = krdx::test::Run(KRDX_CLI, read, c.env);
    EXPECT_EQ(kCard, r.exitCode) << r.err;
    EXPECT_TRUE(Contains(r.err, c.chinese ? noIdZh : noIdEn)) << r.err;
    EXPECT_TRUE(Contains(r.err, c.chinese ? noCardZh : noCardEn)) << r.err;
  }
}

// Every code a user can meet is listed: the reader's, the identity codes (those the library
// never reports apart, with why) and the service's, in text and in JSON.
TEST(CliErrors, ListsTheReaderIdentityAndServiceCodes) {
  const krdx::test::EnvironmentChanges english = {
      {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "C"}};
  const ProcessResult text = krdx::test::Run(KRDX_CLI, {"errors"}, english);
  ASSERT_EQ(0, text.exitCode) << text.err;
  for (const char* line : {"   16  READER_NO_CARD", "   25  TIEC_SAMV_BUSY",
                           " 1000  SERVICE_BAD_JSON", " 1008  SERVICE_READER_UNAVAILABLE",
                           " 1015  SERVICE_URI_TOO_LONG            414  The request's address"}) {
    EXPECT_TRUE(Contains(text.out, line)) << line << " in\n" << text.out;
  }
  const size_t never = text.out.find("Identity error codes this library never reports:");
  const size_t service = text.out.find("Service error codes");
  ASSERT_NE(std::string::npos, never) << text.out;
  ASSERT_NE(std::string::npos, service) << text.out;
  EXPECT_TRUE(Contains(text.out, "KRDXGetTwoIdErrorCode never gives them")) << text.out;
  // The never-reported codes come after their heading, by name only, and nowhere else.
  EXPECT_GT(text.out.find("   26  TIEC_READ_SEND_FIFTH_FILE\n"), never) << text.out;
  EXPECT_LT(text.out.find("   53  TIEC_DOMAIN_NAME_ERROR\n"), service) << text.out;
  EXPECT_FALSE(Contains(text.out, "never reports\n")) << "no row says only that\n" << text.out;

  const ProcessResult zh = krdx::test::Run(
      KRDX_CLI, {"errors"}, {{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt},
                             {"LANG", "zh_CN.UTF-8"}});
  ASSERT_EQ(0, zh.exitCode) << zh.err;
  for (const char* part : {"本库从不报告的身份证错误码", "服务错误码",
                           "   16  READER_NO_CARD                      读卡器上没有卡",
                           " 1015  SERVICE_URI_TOO_LONG            414  请求的地址太长。"}) {
    EXPECT_TRUE(Contains(zh.out, part)) << part << " in\n" << zh.out;
  }

  const ProcessResult json = krdx::test::Run(KRDX_CLI, {"errors", "--json"}, english);
  ASSERT_EQ(0, json.exitCode) << json.err;
  const nlohmann::json listed = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << json.out;
  ASSERT_EQ(16u, listed["service"].size()) << json.out;
  for (size_t i = 0; i < listed["service"].size(); ++i) {
    const nlohmann::json& e = listed["service"][i];
    EXPECT_EQ(1000 + static_cast<int>(i), e.value("code", 0)) << e;
    EXPECT_FALSE(e.value("message", "").empty()) << e;
    EXPECT_FALSE(e.value("message_zh", "").empty()) << e;
    EXPECT_NE(e.value("message", ""), e.value("message_zh", "")) << e;
  }
  EXPECT_EQ(414, listed["service"][15].value("http_status", 0));
  EXPECT_EQ("SERVICE_URI_TOO_LONG", listed["service"][15].value("name", ""));
  ASSERT_EQ(54u, listed["identity"].size());
  int neverReported = 0;
  for (const nlohmann::json& e : listed["identity"]) {
    if (!e.value("reported", true)) ++neverReported;
    EXPECT_FALSE(e.value("message_zh", "").empty()) << e;
  }
  EXPECT_EQ(24, neverReported);
  EXPECT_EQ("读卡器上没有卡：请把卡平放在读卡器上", listed["reader"][6].value("message_zh", ""));
}

TEST(CliDoctor, SaysClearlyThatNoReaderIsAttached) {
  // This machine has no reader on USB; the server address given does not answer.
  const ProcessResult r = Krdx({"doctor", "--server", "127.0.0.1:1"});
  EXPECT_EQ(kNoReader, r.exitCode);
  EXPECT_TRUE(Contains(r.out, "FIX   USB: no hidraw node with the reader's ids 051a:511b")) << r.out;
  EXPECT_TRUE(Contains(r.out, "FIX   server: security-module server 127.0.0.1:1 does not answer"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "no reader found")) << r.out;
}

TEST(CliDoctor, AFixToMakeIsANonZeroExitEvenWithAReader) {
  Simulator sim({"--card", "a"});
  // The reader answers; the server given does not.
  const ProcessResult fix = Krdx({"doctor", "--server", "127.0.0.1:1"}, sim.Link());
  EXPECT_EQ(1, fix.exitCode) << fix.out;
  EXPECT_TRUE(Contains(fix.out, "FIX   server:")) << fix.out;
  EXPECT_EQ(0, Krdx({"doctor", "--found-is-ok", "--server", "127.0.0.1:1"}, sim.Link()).exitCode);
  // A malformed --server is a usage error, as in id-read.
  for (const char* server : {"localhost", "127.0.0.1:0", "no-such-host.invalid:7100"}) {
    const ProcessResult malformed = Krdx({"doctor", "--server", server}, sim.Link());
    EXPECT_EQ(kUsage, malformed.exitCode) << server;
    EXPECT_TRUE(Contains(malformed.err, "--server wants ADDRESS:PORT")) << malformed.err;
    EXPECT_TRUE(malformed.out.empty()) << malformed.out;
  }
}

TEST(CliDoctor, FindsAReaderOnTcpAndAServerThatAnswers) {
  Simulator sim({"--card", "id", "--server-port", "0"});
  std::vector<std::string> args = {"doctor", "--server", sim.Server()};
  const ProcessResult r = Krdx(args, sim.Link());
  EXPECT_EQ(0, r.exitCode) << r.out;
  EXPECT_TRUE(Contains(r.out, "ok    TCP: TCP reader 127.0.0.1:")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ok    server: security-module server")) << r.out;
  // The USB check must go on naming the reader's fixed ids and not take the port number in --vid
  // for a vendor id.
  EXPECT_TRUE(Contains(r.out, "reader's ids 051a:511b")) << "--vid is the TCP port here\n" << r.out;
}

// Any TCP listener accepts a connection: the server must answer the status question.
TEST(CliDoctor, AListenerThatIsNoSecurityModuleServerNeedsAFix) {
  Simulator sim({"--card", "a"});
  Background serve(KRDX_CLI, {"serve", "--listen", "127.0.0.1:0", "--poll-ms", "0", "--port",
                              "127.0.0.1", "--vid", sim.Link()[3]});
  const std::string url = serve.ReadLine();
  ASSERT_FALSE(url.empty());
  // "http://127.0.0.1:PORT/"
  const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  const std::string http = "127.0.0.1:" + port;
  // The web service, and the reader simulator's own port.
  for (const std::string& listener : {http, "127.0.0.1:" + sim.Link()[3]}) {
    const ProcessResult r = Krdx({"doctor", "--server", listener}, sim.Link());
    EXPECT_EQ(1, r.exitCode) << listener << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, "FIX   server: security-module server " + listener)) << r.out;
    EXPECT_FALSE(Contains(r.out, "ok    server:")) << r.out;
  }
  serve.Kill(SIGTERM);
  serve.Wait();
}

TEST(CliDoctor, ASecurityModuleServerByNameAnswersTheStatusQuestion) {
  Simulator sim({"--card", "id", "--server-port", "0", "--server-locked"});
  const std::string server = "localhost:" + PortOf(sim.Server());
  const ProcessResult r = Krdx({"doctor", "--server", server}, sim.Link());
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "ok    server: security-module server " + server +
                                  " answers the status question (its module is locked"))
      << r.out;
}

// The library takes dotted addresses only; krdx resolves names and ADDRESS:PORT itself.
TEST(CliLink, HostNamesAndAddressWithPortReachTheTcpReader) {
  Simulator sim({"--card", "id", "--server-port", "0"});
  const std::string port = sim.Link()[3];
  const std::vector<std::vector<std::string>> links = {
      {"--port", "localhost", "--vid", port},
      {"--port", "127.0.0.1:" + port},
      {"--port", "localhost:" + port},
      {"--port", "localhost:" + port, "--vid", port},
  };
  for (const std::vector<std::string>& link : links) {
    const ProcessResult r = Krdx({"info", "-v"}, link);
    EXPECT_EQ(0, r.exitCode) << link[1] << "\n" << r.err;
    EXPECT_TRUE(Contains(r.out, "TCP reader 127.0.0.1:" + port)) << r.out;
    if (link[1].rfind("localhost", 0) == 0) {
      EXPECT_TRUE(Contains(r.err, "localhost is 127.0.0.1")) << r.err;
    }
  }
  const std::string server = "localhost:" + PortOf(sim.Server());
  const ProcessResult read = Krdx({"id-read", "-v", "--no-progress", "--server", server, "--out",
                                   TempDir()}, {"--port", "localhost:" + port});
  EXPECT_EQ(0, read.exitCode) << read.err;
  EXPECT_TRUE(Contains(read.err, "server " + server + " is " + sim.Server())) << read.err;
}

// A card of another kind is named as such, not as "no card".
TEST(CliLink, ACardOfAnotherKindIsNamedNotMissing) {
  struct Case {
    std::string card;
    std::vector<std::string> command;
    int exitCode;
    std::vector<std::string> err;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"a", {"apdu", "00A4040000"}, kCard,
       {"Type A card (UID 11 22 33 44, SAK 08) but not a CPU card"}, {}},
      {"b", {"apdu", "00A4040000"}, kCard, {"is a Type B card"}, {}},
      {"b", {"id-number"}, kCard, {"not an identity card", "TIEC_GET_NO"}, {}},
      {"b", {"scan"}, 0, {}, {"ATQB: 50 12 34 56 78", "PUPI: 12 34 56 78"}},
      {"b", {"scan", "--type", "b"}, 0, {}, {"PUPI: 12 34 56 78"}},
      {"b", {"scan", "--type", "a"}, kCard, {"Type A request failed"}, {}},
      {"a", {"scan", "--type", "B"}, kCard, {"Type B request failed"}, {}},
      {"none", {"scan"}, kCard, {"Type A request failed", "Type B request failed"}, {}},
  };
  for (const Case& c : cases) {
    Simulator sim({"--card", c.card});
    const ProcessResult r = Krdx(c.command, sim.Link());
    EXPECT_EQ(c.exitCode, r.exitCode) << c.card << " " << c.command[0] << "\n" << r.err;
    for (const std::string& m : c.err) EXPECT_TRUE(Contains(r.err, m)) << c.card << r.err;
    for (const std::string& m : c.out) EXPECT_TRUE(Contains(r.out, m)) << c.card << r.out;
    EXPECT_FALSE(Contains(r.err, "stopped answering")) << r.err;
    if (c.card != "none" && c.command[0] != "scan") {
      EXPECT_FALSE(Contains(r.err, "no card on the reader")) << c.card << r.err;
    }
  }
  Simulator sim({"--card", "b", "--server-port", "0"});
  const ProcessResult read =
      Krdx({"id-read", "--server", sim.Server(), "--out", TempDir()}, sim.Link());
  EXPECT_EQ(kCard, read.exitCode) << read.err;
  EXPECT_TRUE(Contains(read.err, "not an identity card")) << read.err;
  EXPECT_FALSE(Contains(read.err, "stopped answering")) << read.err;
  EXPECT_FALSE(Contains(read.err, "no card on the reader")) << read.err;
}

// docs/cli.md: with --json, one object on standard output whatever happens.
TEST(CliLink, JsonReadIsOneObjectOnUsageErrorsToo) {
  const std::vector<std::vector<std::string>> cases = {
      {"id-read", "--json"},
      {"id-read", "--json", "--server", "127.0.0.1:7101", "--timeout", "0"},
      {"id-read", "--json", "--server", "127.0.0.1:7101", "--bogus"},
      {"--json", "id-read", "--server", "127.0.0.1:7101", "--port", "127.0.0.1", "--vid", "99999"},
      {"id-read", "--json", "--server", "127.0.0.1:7101", "--port", "127.0.0.1 junk"},
  };
  for (const std::vector<std::string>& args : cases) {
    const ProcessResult r = Krdx(args);
    EXPECT_EQ(kUsage, r.exitCode) << args.back() << "\n" << r.err;
    const nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << args.back() << ": " << r.out;
    EXPECT_EQ(false, out.value("ok", true)) << r.out;
    EXPECT_EQ(kUsage, out.value("code", 0)) << r.out;
    EXPECT_EQ("USAGE", out.value("name", "")) << r.out;
    EXPECT_FALSE(out.value("message", "").empty()) << r.out;
    // The usage kind's own Chinese sentence, not the English line repeated.
    EXPECT_NE(out.value("message", ""), out.value("message_zh", "")) << r.out;
  }
}

TEST(CliLink, HelpSaysTheLinkTimeOutUnitsAndWhatIdNumberPrints) {
  for (const char* sub : {"info", "scan", "id-read", "doctor", "serve"}) {
    const ProcessResult help = Krdx({sub, "--help"});
    EXPECT_TRUE(Contains(help.out, "on TCP in seconds (0 to 60)")) << sub << help.out;
    EXPECT_TRUE(Contains(help.out, "on serial in milliseconds")) << sub << help.out;
    EXPECT_TRUE(Contains(help.out, "not used on USB")) << sub << help.out;
  }
  const ProcessResult help = Krdx({"--help"});
  EXPECT_TRUE(Contains(help.out, "chip serial")) << help.out;
  EXPECT_TRUE(Contains(help.out, "not the 18-digit citizen ID number")) << help.out;
}

ProcessResult MakeIdentity(const std::string& json, const std::string& out) {
  return Run("/usr/bin/python3", {KRDX_MAKE_IDENTITY, json, out});
}

// scripts/make-identity.py: a card from JSON for krdx-sim --identity, read back by krdx.
TEST(CliIdentityFile, MadeFromJsonIsReadBackFieldByField) {
  const std::string dir = TempDir();
  const nlohmann::json card = {
      {"name", "李测试"}, {"sex_code", "2"}, {"nation_code", "03"}, {"birth_date", "19951231"},
      {"address", "测试省测试市模拟路2号"}, {"id_number", "11010519491231002X"},
      {"issuing_authority", "测试市公安局"}, {"valid_from", "20210101"}, {"valid_to", "长期"}};
  std::ofstream(dir + "/card.json") << card.dump();
  const ProcessResult made = MakeIdentity(dir + "/card.json", dir + "/card.id");
  ASSERT_EQ(0, made.exitCode) << made.err;
  Simulator sim({"--identity", dir + "/card.id", "--server-port", "0"});
  const ProcessResult r = Krdx({"id-read", "--json", "--server", sim.Server(), "--out", dir},
                               sim.Link());
  ASSERT_EQ(0, r.exitCode) << r.err;
  const nlohmann::json read = nlohmann::json::parse(r.out, nullptr, false);
  for (const auto& field : card.items()) {
    EXPECT_EQ(field.value(), read.value(field.key(), "")) << field.key() << "\n" << r.out;
  }
  EXPECT_GT(read.value("jpeg_length", 0), 0) << "the sample portrait decodes";
}

// The other layouts: the card-type letter at character 124, each field at its offset.
TEST(CliIdentityFile, OtherLayoutsPutEachFieldAtItsOffset) {
  struct Case {
    nlohmann::json card;
    std::vector<std::pair<size_t, std::string>> at;  // byte offset, ASCII text expected there
  };
  const std::vector<Case> cases = {
      {{{"card_type", "hk_macao_taiwan"}, {"name", "ZHANG"}, {"id_number", "810000199001010012"},
        {"pass_number", "H12345678"}, {"issue_count", "01"}},
       {{0, "ZHANG"}, {122, "810000199001010012"}, {220, "H12345678"}, {238, "01"}, {248, "J"}}},
      {{{"card_type", "foreign_permanent"}, {"english_name", "SMITH, ANNA"}, {"sex_code", "2"},
        {"permit_number", "CAN110079031502"}, {"nationality_code", "CAN"},
        {"birth_date", "19790315"}, {"card_version", "02"}, {"authority_code", "1100"}},
       {{0, "SMITH, ANNA"}, {120, "2"}, {122, "CAN110079031502"}, {152, "CAN"}, {220, "19790315"},
        {236, "02"}, {240, "1100"}, {248, "I"}}},
  };
  const std::string dir = TempDir();
  for (const Case& c : cases) {
    std::ofstream(dir + "/card.json") << c.card.dump();
    const ProcessResult made = MakeIdentity(dir + "/card.json", dir + "/card.id");
    ASSERT_EQ(0, made.exitCode) << made.err;
    std::ifstream file(dir + "/card.id", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(1280u, bytes.size());
    for (const auto& [offset, text] : c.at) {
      std::string ucs2;
      for (char ch : text) ucs2 += std::string{ch, '\0'};
      EXPECT_EQ(ucs2, bytes.substr(offset, ucs2.size())) << c.card["card_type"] << " at " << offset;
    }
  }
  // A misspelt field or an overlong one is refused, naming it.
  for (const std::string& text : {std::string(R"({"nam": "x"})"),
                                  std::string(R"({"id_number": "1234567890123456789"})"),
                                  std::string(R"({"card_type": "passport"})")}) {
    std::ofstream(dir + "/bad.json") << text;
    const ProcessResult bad = MakeIdentity(dir + "/bad.json", dir + "/bad.id");
    EXPECT_EQ(kUsage, bad.exitCode) << text;
    EXPECT_TRUE(Contains(bad.err, "make-identity: ")) << bad.err;
  }
}

TEST(CliSimulator, StopsCleanlyOnSigterm) {
  Simulator sim({"--card", "a"});
  sim.Process().Kill(SIGTERM);
  // A process that dies from the signal itself gives -1 in Wait, so 0 means that the simulator
  // caught SIGTERM and exited by its own path.
  EXPECT_EQ(0, sim.Process().Wait());
}

}  // namespace
