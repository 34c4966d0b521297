// The simulated identity card on its own, its personal data and identity files, and
// krdx-sim serving card and server as a program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "identity/IdentityErrors.h"
#include "krdxReadCardDriver.h"
#include "sim/identity/IdCard.h"
#include "sim/identity/IdentityData.h"
#include "sim/identity/SimDes.h"

namespace krdx::test {
namespace {

using sim::Bytes;

// The size is passed in one byte, so a command may have at most 255 bytes: 256 would arrive as 0.
Bytes Apdu(sim::IdCard& card, const Bytes& apdu) {
  Bytes out;
  EXPECT_TRUE(card.TransferShort(static_cast<uint8_t>(apdu.size()), apdu, out));
  return out;
}

// The high byte comes first: an answer ending in 90 00 gives 0x9000. Anything shorter than a
// status gives 0, which no check here expects.
uint16_t Sw(const Bytes& answer) {
  return answer.size() < 2 ? 0 : static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
}

Bytes Select(uint16_t file) { return {0x00, 0xA4, 0x00, 0x00, 0x02, uint8_t(file >> 8), uint8_t(file)}; }
// Asks for 0x50 = 80 bytes from offset 0, so a full answer has 82 with its status.
const Bytes kRead = {0x80, 0xB0, 0x00, 0x00, 0x50};

// The steps share one card and build on its state, so their order matters. The protected file
// selected while access is still refused stays the current one until the good read.
TEST(SimIdCard, ProtectedFilesOpenOnlyAfterBothAuthentications) {
  sim::IdCardSettings settings;
  sim::IdCard card(settings);
  Bytes atqb;
  ASSERT_TRUE(card.RequestB(0, atqb));
  // Deriving the card's key here lets the test play the other side: it checks the card's
  // cryptogram and makes one that the card accepts.
  const sim::Key16 cardKey = sim::DeriveCardKey(settings.issuerKey, settings.serial.data());

  EXPECT_EQ(Sw(Apdu(card, Select(0x6002))), 0x9000);
  const Bytes first = Apdu(card, {0x80, 0xB0, 0x00, 0x00, 0x20});
  EXPECT_EQ(first.size(), 34u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), settings.serial);
  EXPECT_EQ(Sw(Apdu(card, Select(0x6011))), 0x9000);
  EXPECT_EQ(Sw(Apdu(card, kRead)), 0x6982);

  // Internal: the card enciphers the server's challenge under its key.
  const sim::Block8 serverChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes internal = {0x00, 0x88, 0x00, 0x00, 0x08};
  internal.insert(internal.end(), serverChallenge.begin(), serverChallenge.end());
  const Bytes answer = Apdu(card, internal);
  const sim::Block8 expected = sim::TripleDesEncrypt(cardKey, serverChallenge);
  // Any other size ends the test, as the next line reads 8 bytes of the answer; 8 cryptogram and 2
  // status bytes make 10.
  ASSERT_EQ(answer.size(), 10u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answer.begin()));
  EXPECT_EQ(Sw(Apdu(card, kRead)), 0x6982) << "internal alone is not enough";

  // External: a wrong cryptogram fails and uses the challenge up.
  Apdu(card, {0x00, 0x84, 0x00, 0x00, 0x08});
  Bytes wrong = {0x00, 0x82, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Sw(Apdu(card, wrong)), 0x6300);
  const Bytes challenge = Apdu(card, {0x00, 0x84, 0x00, 0x00, 0x08});
  // Only the 8 challenge bytes are enciphered; the status behind them stays out.
  const sim::Block8 cryptogram = sim::TripleDesEncrypt(cardKey, sim::ToBlock(challenge.data()));
  Bytes external = {0x00, 0x82, 0x00, 0x00, 0x08};
  external.insert(external.end(), cryptogram.begin(), cryptogram.end());
  EXPECT_EQ(Sw(Apdu(card, external)), 0x9000);
  EXPECT_EQ(Sw(Apdu(card, external)), 0x6985) << "no challenge left";
  // The refused repeat just before does not take back the access already won.
  EXPECT_TRUE(card.Unlocked());
  const Bytes chunk = Apdu(card, kRead);
  EXPECT_EQ(chunk.size(), 82u);
  EXPECT_EQ(Sw(chunk), 0x9000);

  // A new activation forgets the authentications.
  ASSERT_TRUE(card.RequestB(0, atqb));
  EXPECT_FALSE(card.Unlocked());
  // Selected again so that the refusal can only concern access: without a current file the answer
  // would be 0x6986.
  Apdu(card, Select(0x6011));
  EXPECT_EQ(Sw(Apdu(card, kRead)), 0x6982);
}

// The fuzz targets reuse one card, rewound before every run, in place of a new one.
TEST(SimIdCard, ARewoundCardAnswersAsANewOne) {
  const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
  auto session = [&](sim::IdCard& card) {
    Bytes atqb;
    EXPECT_TRUE(card.RequestB(0, atqb));
    std::vector<Bytes> answers;
    for (int i = 0; i < 3; ++i) answers.push_back(Apdu(card, challenge));
    answers.push_back(Apdu(card, Select(0x6011)));
    answers.push_back(Apdu(card, kRead));
    return answers;
  };
  sim::IdCard fresh;
  sim::IdCard reused;
  session(reused);  // uses challenges up
  reused.AddFault({0x84, -1, -1, 0, -1, sim::IdCardFault::Action::kStatus, 0x6F00, 0});
  reused.Rewind();
  EXPECT_EQ(session(reused), session(fresh));
  EXPECT_EQ(reused.Challenges(), fresh.Challenges());
  EXPECT_EQ(reused.Log().size(), fresh.Log().size());
}

TEST(SimIdCard, ProtectedFilesDoNotHoldThePlainData) {
  sim::IdCard card;
  const auto& text = card.settings().identity.text;
  const Bytes stored = card.FileContent(0x6011);
  // Runs over the stored length, so the text needs at least the file's 214 bytes; a single
  // differing byte is enough to pass.
  EXPECT_FALSE(std::equal(stored.begin(), stored.end(), text.begin()));
  EXPECT_EQ(card.FileContent(0x6011).size(), 214u);
  EXPECT_EQ(card.FileContent(0x6012).size(), 256u);
  EXPECT_EQ(card.FileContent(0x6013).size(), 1024u);
  EXPECT_EQ(card.FileContent(0x6021).size(), 1024u);
}

TEST(SimIdCard, AnswersUnknownCommandsAndFilesWithTheirStatus) {
  sim::IdCard card;
  // The row order matters: the failed select in the first row must leave no file selected, or the
  // read in the third would not answer 0x6986.
  const struct {
    Bytes apdu;
    uint16_t sw;
  } cases[] = {
      {Select(0x6099), 0x6A82},
      {{0x00, 0xCA, 0x00, 0x00}, 0x6D00},
      {{0x80, 0xB0, 0x00, 0x00, 0x10}, 0x6986},  // no file selected yet
      {{0x00}, 0x6700},
  };
  for (const auto& c : cases) EXPECT_EQ(Sw(Apdu(card, c.apdu)), c.sw);
  Apdu(card, Select(0x6002));
  EXPECT_EQ(Sw(Apdu(card, {0x80, 0xB0, 0x00, 0x20, 0x10})), 0x6B00) << "offset past the end";
}

// The simulators' cipher against published values (FIPS 46-3 worked example; two-key
// EDE values from an independent DES implementation), so that the card and server are
// right on their own and not merely in agreement with the library.
TEST(SimDes, MatchesKnownAnswers) {
  const struct {
    sim::Key16 key;  // a single DES key repeated in both halves for the DES rows
    sim::Block8 plain;
    sim::Block8 cipher;
  } cases[] = {
      {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1, 0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       {0x1A, 0x4D, 0x67, 0x2D, 0xCA, 0x6C, 0xB3, 0x35}},
      {{'K', 'R', 'D', 'X', '-', 'S', 'I', 'M', '-', 'M', 'O', 'D', 'U', 'L', 'E', '!'},
       {0x4B, 0x52, 0x44, 0x58, 0x20, 0x53, 0x4D, 0x31},
       {0x39, 0x38, 0x9F, 0xE3, 0x20, 0xBD, 0xBB, 0x2D}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::TripleDesEncrypt(c.key, c.plain), c.cipher);
    EXPECT_EQ(sim::TripleDesDecrypt(c.key, c.cipher), c.plain);
  }
  const sim::Block8 desKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  // With equal halves, encrypt-decrypt-encrypt cancels down to one encryption, so single DES under
  // one half must give the first row's cipher too.
  EXPECT_EQ(sim::DesEncrypt(desKey, cases[0].plain), cases[0].cipher);
  EXPECT_EQ(sim::DesDecrypt(desKey, cases[0].cipher), cases[0].plain);
}

// Each character takes two bytes, low byte first, and the fields have fixed widths, so a byte
// offset is twice the characters before it: 15 give 30, 61 give 122, and the ID number's 18th is
// at 122 + 2 x 17 = 156.
TEST(SimIdentityData, TextRecordLaysOutTheFieldsAsUcs2) {
  sim::IdTextFields fields;
  fields.name = "张A";
  fields.sex = "2";
  fields.idNumber = "12345678901234567X";
  const auto record = sim::BuildTextRecord(fields);
  EXPECT_EQ(record[0], 0x20);  // 张 is U+5F20
  EXPECT_EQ(record[1], 0x5F);
  EXPECT_EQ(record[2], 'A');
  EXPECT_EQ(record[3], 0);
  EXPECT_EQ(record[4], ' ');  // padded with spaces
  EXPECT_EQ(record[30], '2');  // sex after 15 characters
  EXPECT_EQ(record[122], '1');  // ID number after 61 characters
  EXPECT_EQ(record[156], 'X');
  const sim::IdTextFields back = sim::ParseTextRecord(record.data());
  EXPECT_EQ(back.name, "张A");
  EXPECT_EQ(back.idNumber, fields.idNumber);
  EXPECT_EQ(back.address, "");
}

TEST(SimIdentityData, IdentityFilesHoldTextPhotoAndAnOptionalFifthFile) {
  const std::string path = ::testing::TempDir() + "identity_roundtrip.bin";
  // Both rounds write the same path, the longer file first, so the second save must replace the
  // old content; a leftover fifth file would show in the comparison.
  for (bool fifth : {true, false}) {
    sim::IdentityData data = sim::SampleIdentity();
    if (!fifth) data.fifthFile.clear();
    std::string error;
    ASSERT_TRUE(sim::SaveIdentityFile(path, data, &error)) << error;
    sim::IdentityData loaded;
    ASSERT_TRUE(sim::LoadIdentityFile(path, &loaded, &error)) << error;
    EXPECT_EQ(loaded.text, data.text);
    EXPECT_EQ(loaded.photo, data.photo);
    EXPECT_EQ(loaded.fifthFile, data.fifthFile);
  }
  std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
  sim::IdentityData loaded;
  std::string error;
  EXPECT_FALSE(sim::LoadIdentityFile(path, &loaded, &error));
  EXPECT_NE(error.find("1000"), std::string::npos);
  std::remove(path.c_str());
}

#if !defined(_WIN32)  // the program runs natively; Windows builds meet it through their own peers
// krdx-sim as a program, started with `arguments`; its reader and server ports.
class SimProgram {
 public:
  // Starts the program with its standard output on a pipe and waits for the two port lines. On an
  // early return, or when the program ends before printing them, a port stays 0 and running() is
  // false, which the tests take as a reason to skip.
  explicit SimProgram(std::vector<std::string> arguments) {
    const std::string program = std::string(KRDX_BINARY_DIR) + "/sim/krdx-sim";
    if (access(program.c_str(), X_OK) != 0) return;
    // The first entry becomes argv[0]. Port 0 lets the system choose free ports, so the real
    // numbers are known only from the program's output.
    arguments.insert(arguments.begin(), {"krdx-sim", "--port", "0", "--server-port", "0"});
    int out[2];
    if (pipe(out) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
      // the output buffers that fork copied from the test process.
      _exit(127);
    }
    // The parent must give up its write end: otherwise the pipe would never report its end if the
    // program stopped early, and reading a port would wait for good.
    close(out[1]);
    lines_ = fdopen(out[0], "r");
    readerPort_ = NextPort();
    serverPort_ = NextPort();
  }
  // The check on child_ matters, since kill with -1 would signal every process the user may
  // signal. waitpid then collects the ended child so that no zombie stays.
  ~SimProgram() {
    if (child_ > 0) {
      kill(child_, SIGTERM);
      waitpid(child_, &status_, 0);
    }
    if (lines_ != nullptr) fclose(lines_);
  }
  bool running() const { return readerPort_ > 0 && serverPort_ > 0; }
  int readerPort() const { return readerPort_; }
  int serverPort() const { return serverPort_; }

 private:
  // Waits for one line and takes the number after its first colon: a line ending in :4711 gives
  // 4711. The reader's line has to come before the server's.
  int NextPort() {
    char line[64] = {};
    if (fgets(line, sizeof line, lines_) == nullptr) return 0;
    const std::string text(line);
    return std::stoi(text.substr(text.find(':') + 1));
  }
  pid_t child_ = -1;
  FILE* lines_ = nullptr;
  int readerPort_ = 0;
  int serverPort_ = 0;
  int status_ = 0;
};

// Reader and server on their own ports, the card's data from a file, read by the library
// over TCP like any host would.
TEST(SimProgramTest, ServesTheIdentityFromAFileToAHostOverTcp) {
  sim::IdTextFields fields;
  fields.name = "文件测试";
  fields.idNumber = "999999200002020022";
  sim::IdentityData data = sim::SampleIdentity();
  data.text = sim::BuildTextRecord(fields);
  data.fifthFile.clear();
  const std::string path = ::testing::TempDir() + "identity_program.bin";
  ASSERT_TRUE(sim::SaveIdentityFile(path, data, nullptr));

  SimProgram program({"--identity", path});
  if (!program.running()) GTEST_SKIP() << "no krdx-sim";
  const KRDX_HANDLE handle = KRDXOpenDevice("127.0.0.1", program.readerPort(), 0, 0, 2, nullptr);
  ASSERT_NE(handle, KRDX_INVALID_HANDLE);
  IdentityResult result;
  EXPECT_EQ(KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", program.serverPort(), &result, 2), 1);
  EXPECT_EQ(KRDXGetTwoIdErrorCode(handle), TIEC_NO_ERROR);
  EXPECT_TRUE(std::equal(data.text.begin(), data.text.end(), result.cardText));
  EXPECT_TRUE(std::equal(data.photo.begin(), data.photo.end(), result.cardPhoto));
  EXPECT_GT(result.jpegLength, 0);
  KRDXCloseDevice(handle);
  std::remove(path.c_str());
}

// Faults given on the command line, with the code a host then sees.
TEST(SimProgramTest, ServerFaultsComeFromTheCommandLine) {
  // Here result is what the read returns and code what the error query reports afterwards. A drop
  // at final-main still counts as success: the host sees 1 and no error.
  const struct {
    std::vector<std::string> arguments;
    int32_t result;
    int32_t code;
  } cases[] = {
      {{"--card", "id", "--server-fault", "71:busy"}, 0, TIEC_SAMV_BUSY},
      {{"--card", "id", "--server-locked", "--server-fault", "68:resize:23"}, 0,
       TIEC_GET_PSAM_MFKEY},
      {{"--card", "id", "--server-fault", "final-main:drop"}, 1, TIEC_NO_ERROR},
      {{"--card", "id", "--server-fault", "final:empty-text"}, 0, TIEC_DATA_EMPTY},
  };
  for (const auto& c : cases) {
    // A new program for each case, ended with the round, so no fault carries over. The arguments
    // are copied, so c.arguments.back() still names the fault in the messages.
    SimProgram program(c.arguments);
    if (!program.running()) GTEST_SKIP() << "no krdx-sim";
    const KRDX_HANDLE handle = KRDXOpenDevice("127.0.0.1", program.readerPort(), 0, 0, 2, nullptr);
    ASSERT_NE(handle, KRDX_INVALID_HANDLE);
    IdentityResult result;
    EXPECT_EQ(KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", program.serverPort(), &result, 2),
              c.result)
        << c.arguments.back();
    EXPECT_EQ(KRDXGetTwoIdErrorCode(handle), c.code) << c.arguments.back();
    KRDXCloseDevice(handle);
  }
}
#endif  // !_WIN32

}  // namespace
}  // namespace krdx::test
