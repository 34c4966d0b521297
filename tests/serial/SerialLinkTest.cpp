// The serial link through a real pseudo-terminal: the library opens the slave as its
// serial port, the simulated reader serves the master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krdxReadCardDriver.h"
#include "reader/CardReader.h"
#include "reader/FrameConstants.h"
#include "sim/CardFactory.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"
#include "sim/cards/CpuCard.h"
#include "sim/cards/TypeBCard.h"
#include "sim/identity/IdentityData.h"
#include "sim/server/SamServer.h"
#include "transport/WINComm.h"

namespace krdx::test {
namespace {

// A pseudo-terminal pair whose master the simulated reader serves. The pair keeps a
// descriptor of the slave itself, so the master lives on while the library opens and
// closes the slave.
class PtyReader {
 public:
  // Returns early when a step fails; descriptors not yet opened stay -1 and the destructor skips
  // them. The thread keeps a reference to the reader, so the reader must outlive this object.
  explicit PtyReader(sim::ReaderSim& reader) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    // ptsname returns storage that a later call may overwrite, so the path is copied.
    slavePath_ = ptsname(master_);
    keeper_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(keeper_, &raw);
    // A new terminal echoes input, edits lines and translates characters, which would corrupt
    // binary frames. Raw mode is set before the serving thread starts.
    cfmakeraw(&raw);
    tcsetattr(keeper_, TCSANOW, &raw);
    if (pipe(wake_) != 0) return;
    thread_ = std::thread([this, &reader] { sim::ServeStream(master_, wake_[0], reader); });
  }
  // The byte in the wake pipe is the signal for ServeStream to return; join waits for that.
  // Closing comes last, since the thread uses master_ and wake_[0] until it ends.
  ~PtyReader() {
    const char byte = 1;
    if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {master_, keeper_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  const std::string& SlavePath() const { return slavePath_; }
  // The pair's own slave descriptor: the line's settings are shared by every descriptor.
  int SlaveFd() const { return keeper_; }
  // Bytes toward the library, as if the reader had sent them.
  void SendUnasked(uint8_t byte) { ASSERT_EQ(1, write(master_, &byte, 1)); }

 private:
  int master_ = -1;
  int keeper_ = -1;
  int wake_[2] = {-1, -1};
  std::string slavePath_;
  std::thread thread_;
};

// The handle is the CCardReader pointer itself. The cast gives null when the reader's transport is
// not a serial port.
CWINComm* SerialOf(KRDX_HANDLE handle) {
  return dynamic_cast<CWINComm*>(reinterpret_cast<CCardReader*>(handle)->serialTransport);
}

// The port's handle is a POSIX descriptor here, so poll, ioctl and tcgetattr can look at the very
// line the library uses.
int FdOf(const CWINComm& port) { return static_cast<int>(port.PortHandle()); }

// Waits (up to a second) until the port has received something.
bool InputArrives(const CWINComm& port) {
  pollfd entry{FdOf(port), POLLIN, 0};
  return poll(&entry, 1, 1000) == 1;
}

class SerialLink : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the device is closed while the pair still
  // exists.
  void TearDown() override {
    if (handle != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle);
  }
  void Open(int32_t linkTimeout = 0) {
    handle = KRDXOpenDevice(pty.SlavePath().c_str(), 0, 0, 0, linkTimeout, nullptr);
    ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  }
  // Command codes in the order the reader logged them, repeats included.
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> codes;
    for (const sim::CommandRecord& record : reader.Log()) codes.push_back(record.code);
    return codes;
  }

  // Declared before pty on purpose: members are destroyed in reverse order, so the serving thread
  // is joined before the reader it uses goes away.
  sim::ReaderSim reader;
  PtyReader pty{reader};
  KRDX_HANDLE handle = KRDX_INVALID_HANDLE;
};

// A Type B card that also answers the identity card number's APDU.
class NumberedTypeBCard : public sim::TypeBCard {
 public:
  bool TransferShort(uint8_t mode, const sim::Bytes& apdu, sim::Bytes& out) override {
    // Only this exact APDU in mode 7 is answered; false stands for a card that gives no answer.
    if (mode != 7 || apdu != sim::Bytes{0x00, 0x36, 0x00, 0x00, 0x08}) return false;
    // Eight number bytes, then the status word 90 00, which must not show up in the number's text.
    out = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x90, 0x00};
    return true;
  }
};

// Takes one open handle through three cards in turn. The block is cleared between conversations,
// so a value checked later cannot be left over from an earlier call.
TEST_F(SerialLink, EveryCardExportWorksOverTheLine) {
  reader.PlaceCard(sim::MakeTypeACard());
  Open();
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);

  ASSERT_EQ(1, KRDXRequest(handle, 0x26, &block));
  // The card's two answer bytes 04 00 are read low byte first.
  EXPECT_EQ(0x0004u, block.cardType);
  ASSERT_EQ(1, KRDXAnticoll(handle, &block));
  EXPECT_EQ(0, std::memcmp(block.uid, "\x11\x22\x33\x44", 4));
  ASSERT_EQ(1, KRDXSelect(handle, &block));
  EXPECT_EQ(0x08, block.sak[0]);
  std::memset(&block, 0, sizeof block);
  ASSERT_EQ(1, KRDXGetCardNo(handle, 0x52, &block));
  EXPECT_EQ(0, std::memcmp(block.uid, "\x11\x22\x33\x44", 4));

  ASSERT_EQ(1, KRDXBeep(handle, 0x1234));
  EXPECT_EQ(0x1234, reader.LastBeep().value_or(0));
  // The simulator refuses lower-case letters, so the 'A' it stored shows that the library converts
  // the letter before sending.
  ASSERT_EQ(1, KRDXSetCardType(handle, 'a'));
  EXPECT_EQ('A', reader.CardTypeLetter().value_or(0));
  char text[128] = {};
  ASSERT_EQ(1, KRDXGetDeviceNo(handle, text, sizeof text));
  // With serial 0x12345678 and type 0x3001 the answer's eight bytes are 78 56 34 12 01 30 00 00;
  // read backwards as hex they give the sixteen digits after "R2-U".
  EXPECT_STREQ("R2-U0000300112345678", text);
  reader.SetMcuSerial({0xDE, 0xAD, 0xBE, 0xEF});
  ASSERT_EQ(1, KRDXGetMcuSerailNo(handle, text, sizeof text));
  // Unlike the device number, these bytes are printed in the order they arrive.
  EXPECT_STREQ("DEADBEEF", text);

  reader.PlaceCard(std::make_shared<sim::CpuCard>());
  std::memset(&block, 0, sizeof block);
  ASSERT_EQ(1, KRDXResetCpuCard(handle, &block));
  EXPECT_EQ((std::vector<uint8_t>{0x05, 0x78, 0x80, 0x70, 0x02}),
            std::vector<uint8_t>(block.response, block.response + block.responseLength));
  std::memset(&block, 0, sizeof block);
  const uint8_t select[] = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
  std::memcpy(block.data, select, sizeof select);
  block.dataLength = sizeof select;
  ASSERT_EQ(1, KRDXSendCOSCommand(handle, &block));
  // Only the last two response bytes, the status word, are compared; any data before them is left
  // open.
  EXPECT_EQ((std::vector<uint8_t>{0x90, 0x00}),
            std::vector<uint8_t>(block.response + block.responseLength - 2,
                                 block.response + block.responseLength));
  std::memset(&block, 0, sizeof block);
  // This form of the reset does not fetch the card number itself, so the card is first activated
  // by request, anticollision and select. KRDXResetCpuCard above needed none of these.
  ASSERT_EQ(1, KRDXRequest(handle, 0x26, &block));
  ASSERT_EQ(1, KRDXAnticoll(handle, &block));
  ASSERT_EQ(1, KRDXSelect(handle, &block));
  ASSERT_EQ(1, KRDXResetCpuCardNoGetCardNo(handle, &block));
  EXPECT_EQ(5u, block.responseLength);
  std::memset(&block, 0, sizeof block);
  std::memcpy(block.data, select, sizeof select);
  block.dataLength = sizeof select;
  ASSERT_EQ(1, KRDXSendCpuCommand(handle, 0x01, &block));  // the short form
  // dataLength is both input and output: it went in as 7, the command's length, and comes back as
  // 2, the answer's. It must be set again before another command.
  EXPECT_EQ(2, block.dataLength);

  reader.PlaceCard(std::make_shared<NumberedTypeBCard>());
  std::memset(&block, 0, sizeof block);
  ASSERT_EQ(1, KRDXRequestB(handle, 0, &block));
  EXPECT_EQ(0x50, block.data[0]);
  ASSERT_EQ(1, KRDXSelectB(handle, &block));
  EXPECT_EQ(1, block.dataLength);
  ASSERT_EQ(1, KRDXGetTwoGenerationIDCardNo(handle, text, sizeof text));
  EXPECT_STREQ("0123456789abcdef", text);

  EXPECT_EQ(0, KRDXGetErrorCode(handle));
  // The exports' results say nothing about the bytes on the line, so the log is checked too: each
  // command arrived with a good checksum and got an answer.
  for (const sim::CommandRecord& record : reader.Log()) {
    EXPECT_TRUE(record.checksumOk) << "command " << int(record.code);
    EXPECT_FALSE(record.answer.empty()) << "command " << int(record.code);
  }
  const std::vector<uint8_t> codes = Codes();
  // Looks for each code anywhere in the log; order and repeats do not matter, because one export
  // may send several commands.
  for (uint8_t code : {kCmdRequest, kCmdAnticoll, kCmdSelect, kCmdBeep, kCmdSetCardType,
                       kCmdGetDeviceNo, kCmdGetMcuSerialNo, kCmdCardTransfer, kCmdRequestB,
                       kCmdSelectB}) {
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), code)) << int(code);
  }
}

// The identity read is the longest conversation of all: some forty card commands, many
// with answers of 80-byte file chunks, relayed to the security-module server.
TEST_F(SerialLink, TheIdentityReadWorksOverTheLine) {
  sim::SamServer server;
  // Port 0 lets the system pick a free port, which server.Port() then reports to the call below.
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  reader.PlaceCard(sim::MakeCard("id"));
  Open();
  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0, sizeof *result);
  ASSERT_EQ(1, KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", server.Port(), result.get(), 5));
  EXPECT_EQ(0, KRDXGetTwoIdErrorCode(handle));
  const sim::IdentityData sample = sim::SampleIdentity();
  EXPECT_EQ(0, std::memcmp(result->cardText, sample.text.data(), sample.text.size()));
  EXPECT_EQ(0, std::memcmp(result->cardPhoto, sample.photo.data(), sample.photo.size()));
  // Text and photo are compared with the sample byte for byte; of the JPEG only its presence is
  // checked.
  EXPECT_GT(result->jpegLength, 0);
}

// The export only returns 0; the reader's own error byte has to be fetched separately, and it
// comes through unchanged.
TEST_F(SerialLink, AReaderErrorComesBackAsTheErrorCode) {
  Open();
  CardParamBlock block{};
  EXPECT_EQ(0, KRDXRequest(handle, 0x26, &block));  // no card on the field
  EXPECT_EQ(sim::kErrNoCard, KRDXGetErrorCode(handle));
}

TEST_F(SerialLink, AByteSentUnaskedIsDiscardedBeforeTheNextCommand) {
  Open();
  ASSERT_EQ(1, KRDXBeep(handle, 1));
  pty.SendUnasked(0x33);  // would read as the length byte of the next answer
  // The byte must already be waiting when the next command is written. If it came after the
  // discard, it would be taken for an answer that has 0x33, or 51, more bytes to come.
  ASSERT_TRUE(InputArrives(*SerialOf(handle)));
  int queued = 0;
  ASSERT_EQ(0, ioctl(FdOf(*SerialOf(handle)), FIONREAD, &queued));
  // Exactly one byte is queued, so the first beep's answer was read to its end and only the
  // unasked byte is left.
  ASSERT_EQ(1, queued);
  EXPECT_EQ(1, KRDXBeep(handle, 2));
  EXPECT_EQ(0, KRDXGetErrorCode(handle));
  EXPECT_EQ(2, reader.LastBeep().value_or(0));
}

// Counterpart of the test above: opening and reading keep the byte, so the discard belongs to
// sending a command.
TEST_F(SerialLink, WithoutAWriteTheUnaskedByteIsRead) {
  Open();
  CWINComm& port = *SerialOf(handle);
  pty.SendUnasked(0x33);
  ASSERT_TRUE(InputArrives(port));
  uint8_t byte = 0;
  EXPECT_EQ(1, port.Read(&byte, 1));
  EXPECT_EQ(0x33, byte);
}

// The time-out given at opening is cut to whole seconds, 2500 ms to 2000. The upper bound of 2900
// ms rules out both the uncut sum of several waits and rounding up to 3 s.
TEST_F(SerialLink, ASilentReaderFailsWithErrorThreeAfterTheReadTimeOut) {
  Open(2500);
  sim::Fault silence{sim::FaultKind::kNoAnswer};
  reader.InjectFault(silence);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, KRDXBeep(handle, 1));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(3, KRDXGetErrorCode(handle));
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  EXPECT_LT(waited, std::chrono::milliseconds(2900));  // 2500 ms counts as 2 s
  // The injected fault silences one command only, and the time-out leaves the line usable.
  EXPECT_EQ(1, KRDXBeep(handle, 1));                    // the next command goes through
}

// Works on CWINComm directly, without the exported functions. The simulated reader is there to
// serve the master, but these tests send it no command.
class SerialPortTest : public ::testing::Test {
 protected:
  sim::ReaderSim reader;
  PtyReader pty{reader};
};

TEST_F(SerialPortTest, TheReadTimeOutIsInWholeSecondsAtLeastOne) {
  const struct {
    // Milliseconds are cut down to whole seconds and then raised to at least one: 999 and 1999
    // both give 1000, 2500 gives 2000.
    uint32_t given;
    uint32_t readMs;
  } cases[] = {{0, 1000}, {1, 1000}, {999, 1000}, {1999, 1000}, {2000, 2000}, {2500, 2000}};
  for (const auto& c : cases) {
    // A new port for each value. Its destructor has to release the line at the end of the pass,
    // since a line still held would refuse the next open.
    CWINComm port;
    ASSERT_TRUE(port.Open(pty.SlavePath().c_str(), 115200, 8, 1, 'n', c.given)) << c.given;
    EXPECT_EQ(c.readMs, port.Timeouts().readTotalMs) << c.given;
    EXPECT_EQ(kSerialWriteConstantMs, port.Timeouts().writeConstantMs);
    EXPECT_EQ(kSerialWritePerByteMs, port.Timeouts().writePerByteMs);
  }
}

TEST_F(SerialPortTest, AReadEndsAtTheCountOrTheTimeOut) {
  for (uint32_t given : {1u, 2500u}) {
    CWINComm port;
    ASSERT_TRUE(port.Open(pty.SlavePath().c_str(), 115200, 8, 1, 'n', given));
    uint8_t buffer[4];
    const auto start = std::chrono::steady_clock::now();
    // Four bytes are asked for and none come, so the call returns 0 only after the time-out: 1 s
    // for 1 ms given, 2 s for 2500. The 900 ms of slack stays below the next whole second.
    EXPECT_EQ(0, port.Read(buffer, sizeof buffer));  // the reader says nothing unasked
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto expected = std::chrono::milliseconds(given < 2000 ? 1000 : 2000);
    EXPECT_GE(waited, expected) << given;
    EXPECT_LT(waited, expected + std::chrono::milliseconds(900)) << given;
  }
}

TEST(ParityFromLetter, TakesEitherCaseAndAnythingElseAsNone) {
  const struct {
    int32_t letter;
    platform::SerialParity parity;
  } cases[] = {
      {'n', platform::SerialParity::kNone},  {'N', platform::SerialParity::kNone},
      {'x', platform::SerialParity::kNone},  {0, platform::SerialParity::kNone},
      {'e', platform::SerialParity::kEven},  {'E', platform::SerialParity::kEven},
      {'o', platform::SerialParity::kOdd},   {'O', platform::SerialParity::kOdd},
      {'m', platform::SerialParity::kMark},  {'M', platform::SerialParity::kMark},
      {'s', platform::SerialParity::kSpace}, {'S', platform::SerialParity::kSpace},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parity, ParityFromLetter(c.letter)) << c.letter;
}

// A pseudo-terminal carries no parity bit: its driver keeps PARENB off, but it keeps
// PARODD and CMSPAR as they were asked for.
TEST_F(SerialPortTest, ParityLettersReachTheLine) {
  const struct {
    int32_t letter;
    bool odd;    // PARODD
    bool stick;  // CMSPAR
  } cases[] = {
      {'n', false, false}, {'N', false, false}, {'x', false, false}, {'e', false, false},
      {'O', true, false},  {'o', true, false},  {'m', true, true},   {'S', false, true},
      {'E', false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "letter " << static_cast<char>(c.letter));
    CWINComm port;
    ASSERT_TRUE(port.Open(pty.SlavePath().c_str(), 115200, 8, 1, c.letter, 1000));
    // Even and no parity look the same in the terminal flags below, because PARENB is not kept
    // here; this line is what tells 'e' from 'n'.
    EXPECT_EQ(ParityFromLetter(c.letter), port.LineSettings().parity);
    termios line{};
    // Read through the pair's own descriptor while the port is open, so these are the line's real
    // settings and not the library's record of them.
    ASSERT_EQ(0, tcgetattr(pty.SlaveFd(), &line));
    EXPECT_EQ(c.odd, (line.c_cflag & PARODD) != 0);
    EXPECT_EQ(c.stick, (line.c_cflag & CMSPAR) != 0);
    EXPECT_EQ(static_cast<tcflag_t>(CS8), line.c_cflag & CSIZE);
    EXPECT_EQ(static_cast<speed_t>(B115200), cfgetospeed(&line));
    EXPECT_EQ(0u, line.c_cflag & (CRTSCTS | CSTOPB));  // code 1, 8 data bits: one stop bit
    // Software flow control would swallow the bytes 0x11 and 0x13, which can occur anywhere in a
    // masked frame.
    EXPECT_EQ(0u, line.c_iflag & (IXON | IXOFF));
    // Line mode would hold input back until a newline, echo would send answers back to the reader,
    // and ISIG would turn bytes such as 0x03 into signals.
    EXPECT_EQ(0u, line.c_lflag & (ICANON | ECHO | ISIG));
  }
}

// Codes 0 and 1 both mean one stop bit, 2 means two, and 3 is refused at opening.
TEST_F(SerialPortTest, StopBitsCodes) {
  const struct {
    int32_t code;
    bool opens;
    bool twoStopBits;
  } cases[] = {{0, true, false}, {1, true, false}, {2, true, true}, {3, false, false}};
  for (const auto& c : cases) {
    CWINComm port;
    ASSERT_EQ(c.opens, port.Open(pty.SlavePath().c_str(), 115200, 8, c.code, 'n', 1000))
        << c.code;
    if (!c.opens) {
      EXPECT_FALSE(port.IsOpen());  // a refused setting closes the port again
      continue;
    }
    termios line{};
    ASSERT_EQ(0, tcgetattr(FdOf(port), &line));
    EXPECT_EQ(c.twoStopBits, (line.c_cflag & CSTOPB) != 0) << c.code;
  }
}

TEST_F(SerialPortTest, AnUnsupportedBaudRateIsRefused) {
  CWINComm port;
  EXPECT_FALSE(port.Open(pty.SlavePath().c_str(), 123457, 8, 1, 'n', 1000));
  // The refusal must not leave the device open, or a later open of the same line would fail.
  EXPECT_FALSE(port.IsOpen());
}

// Opening a port object that is already open succeeds and keeps its handle. Another object is
// refused the same line until the first closes it.
TEST_F(SerialPortTest, ThePortIsNotShared) {
  CWINComm first;
  ASSERT_TRUE(first.Open(pty.SlavePath().c_str(), 115200, 8, 1, 'n', 1000));
  const platform::SerialHandle opened = first.PortHandle();
  ASSERT_TRUE(first.Open(pty.SlavePath().c_str(), 115200, 8, 1, 'n', 1000));  // no-op
  EXPECT_EQ(opened, first.PortHandle());
  CWINComm second;
  EXPECT_FALSE(second.Open(pty.SlavePath().c_str(), 115200, 8, 1, 'n', 1000));
  first.Close();
  EXPECT_TRUE(second.Open(pty.SlavePath().c_str(), 115200, 8, 1, 'n', 1000));
}

TEST_F(SerialPortTest, ABareNameIsLookedUpUnderDev) {
  // rfind with position 0 tests the prefix only; it justifies cutting five characters below.
  ASSERT_EQ(0u, pty.SlavePath().rfind("/dev/", 0));
  const std::string bare = pty.SlavePath().substr(5);  // "pts/N"
  CWINComm port;
  EXPECT_TRUE(port.Open(bare.c_str(), 115200, 8, 1, 'n', 1000));
}

TEST(SerialDevicePath, ComposesPathsFromPortNames) {
  char path[platform::kSerialPathLimit];
  ASSERT_TRUE(platform::SerialDevicePath("ttyACM0", path));
  EXPECT_STREQ("/dev/ttyACM0", path);
  ASSERT_TRUE(platform::SerialDevicePath("/dev/ttyUSB0", path));
  EXPECT_STREQ("/dev/ttyUSB0", path);
  EXPECT_FALSE(platform::SerialDevicePath("", path));
  EXPECT_FALSE(platform::SerialDevicePath(nullptr, path));
  // "/dev/" adds five characters: 250 give a path of 255, which fits with its NUL, while 251 give
  // 256, which does not.
  EXPECT_TRUE(platform::SerialDevicePath(std::string(250, 'a').c_str(), path));
  EXPECT_FALSE(platform::SerialDevicePath(std::string(251, 'a').c_str(), path));
}

TEST(SerialOpen, APortThatDoesNotExistOrIsNoSerialLineGivesNoHandle) {
  // mkstemp replaces the X characters in place, so the name must be a writable array.
  char file[] = "/tmp/krdx-not-a-tty-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  // The first four names lead to no usable port. The temporary file does exist and can be opened,
  // so it is refused for not being a terminal.
  for (const char* port : {"/dev/ttyKRDXnone", "ttyKRDXnone", "COM3", "300.1.1.1",
                           static_cast<const char*>(file)}) {
    EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice(port, 0, 0, 0, 0, nullptr)) << port;
  }
  unlink(file);
}

// krdx-sim --pty, as a user runs it: it prints the slave's path and serves it.
TEST(SimulatorProgram, ServesAPseudoTerminalFromTheCommandLine) {
  const std::string program = std::string(KRDX_BINARY_DIR) + "/sim/krdx-sim";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " not built";
  int out[2];
  ASSERT_EQ(0, pipe(out));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), "--pty", "--card", "a", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the test program's exit handlers
    // a second time in the child.
    _exit(127);
  }
  // The parent gives up its copy of the write end; otherwise a child that exits early would never
  // cause an end of file here.
  close(out[1]);
  std::string line;
  char c = 0;
  // The 5 s limit in the loop below applies to each byte, not the whole line. Time-out, end of
  // file and newline all end it, and the newline is not kept.
  pollfd entry{out[0], POLLIN, 0};
  while (poll(&entry, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);

  KRDX_HANDLE handle = KRDXOpenDevice(line.c_str(), 0, 0, 0, 0, nullptr);
  // EXPECT and not ASSERT: an early return here would skip the kill and waitpid below and leave
  // the simulator running.
  EXPECT_NE(KRDX_INVALID_HANDLE, handle) << "path \"" << line << "\"";
  if (handle != KRDX_INVALID_HANDLE) {
    CardParamBlock block{};
    EXPECT_EQ(1, KRDXGetCardNo(handle, 0x26, &block));
    EXPECT_EQ(0, std::memcmp(block.uid, "\x11\x22\x33\x44", 4));
    KRDXCloseDevice(handle);
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace
}  // namespace krdx::test
