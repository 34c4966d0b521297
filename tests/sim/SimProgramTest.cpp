// krdx-sim as a program: what it prints, that it serves, that it stops on a signal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/sim/HostFrames.h"

// Runs the built krdx-sim as a child process, learns from its first output line where it serves,
// talks to it as a host would, and checks its exit status. Program owns the child and the read end
// of its stdout pipe. The serving tests must call FirstLine before connecting, since that line
// carries the port or the terminal path. Talk then exchanges one command for one answer on the
// opened descriptor.
extern char** environ;

namespace krdx::sim {
namespace {

using simtest::Bytes;
using simtest::Command;
using simtest::Decode;

const std::string kProgram = std::string(KRDX_BINARY_DIR) + "/sim/krdx-sim";

class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  // The next line the program prints, waiting up to 5 s.
  std::string NextLine() {
    std::string line;
    char c;
    while (line.size() < 256) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0 || read(stdout_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  // Sends the signal and returns the exit status (-1 when it did not exit normally).
  int StopWith(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

Bytes Talk(int fd, const Bytes& command) {
  if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return {};
  Bytes answer;
  // Asks for the length byte alone first; its value plus one is the frame size, so 12 means 13
  // bytes. The largest frame, 256 bytes, fits the buffer. A timeout or closed link returns the
  // part received.
  size_t want = 1;
  while (answer.size() < want) {
    pollfd p{fd, POLLIN, 0};
    uint8_t buffer[300];
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, buffer, want - answer.size());
    if (n <= 0) break;
    answer.insert(answer.end(), buffer, buffer + n);
    if (answer.size() == 1) want = answer[0] + 1u;
  }
  return answer;
}

// A connection to the loopback address line "127.0.0.1:PORT" (after `prefix`); -1 if none.
int ConnectToLine(const std::string& line, const std::string& prefix = "") {
  if (line.rfind(prefix + "127.0.0.1:", 0) != 0) return -1;
  const int port = std::stoi(line.substr(prefix.size() + 10));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends one control line and returns the answer line, without its end of line.
std::string Control(int fd, const std::string& line) {
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  std::string answer;
  char c;
  while (answer.size() < 512) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || read(fd, &c, 1) != 1 || c == '\n') break;
    answer += c;
  }
  return answer;
}

TEST(SimProgram, ServesTcpAndStopsOnSigterm) {
  Program program({"--port", "0", "--card", "b", "--device-type", "0x8001", "--verbose"});
  ASSERT_TRUE(program.Started());
  const std::string line = program.NextLine();
  const int fd = ConnectToLine(line);
  ASSERT_GE(fd, 0) << line;
  simtest::Answer a = Decode(Talk(fd, Command(0x31313131, 0, 27, {0})), 0x31313131);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.data.at(0), 0x50);
  a = Decode(Talk(fd, Command(0x1F1F1F1F, 1, 31, {})), 0x1F1F1F1F);
  EXPECT_EQ(a.data.at(4), 0x01);
  EXPECT_EQ(a.data.at(5), 0x80);
  EXPECT_EQ(program.StopWith(SIGTERM), 0);
  close(fd);
}

TEST(SimProgram, ServesAPseudoTerminalAndStopsOnSigint) {
  Program program({"--pty", "--card", "none", "--mcu-serial", "DE AD BE EF"});
  ASSERT_TRUE(program.Started());
  const std::string path = program.NextLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  simtest::Answer a = Decode(Talk(fd, Command(0x56565656, 0, 56, {})), 0x56565656);
  EXPECT_EQ(a.data, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  a = Decode(Talk(fd, Command(0x01010101, 1, 1, {0x26})), 0x01010101);
  EXPECT_NE(a.status, 0);  // empty field
  close(fd);
  EXPECT_EQ(program.StopWith(SIGINT), 0);
}

TEST(SimProgram, ControlPortPlacesAndRemovesCardsWhileServing) {
  Program program({"--port", "0", "--card", "a", "--server-port", "0", "--control-port", "0"});
  ASSERT_TRUE(program.Started());
  const int reader = ConnectToLine(program.NextLine());
  ASSERT_GE(reader, 0);
  program.NextLine();  // the server role's address
  const std::string controlLine = program.NextLine();
  const int control = ConnectToLine(controlLine, "control ");
  ASSERT_GE(control, 0) << controlLine;
  auto requestA = [&](uint8_t sequence) {
    return Decode(Talk(reader, Command(0x01010101, sequence, 1, {0x26})), 0x01010101).status;
  };
  EXPECT_EQ(requestA(0), 0);
  EXPECT_EQ(Control(control, "field\n"), "ok a");
  EXPECT_EQ(Control(control, "remove\r\n"), "ok");
  EXPECT_NE(requestA(2), 0);
  EXPECT_EQ(Control(control, "place cpu a\n"), "ok");
  EXPECT_EQ(requestA(4), 0);
  EXPECT_EQ(Control(control, "field\n"), "ok cpu a");
  EXPECT_EQ(Control(control, std::string(300, 'x') + "\n"), "error line longer than 256");
  EXPECT_EQ(Control(control, "field\n"), "ok cpu a");
  close(control);
  close(reader);
  EXPECT_EQ(program.StopWith(SIGTERM), 0);
}

TEST(SimProgram, RefusesAnUnknownCardKind) {
  Program program({"--card", "no-such-card", "--port", "0"});
  ASSERT_TRUE(program.Started());
  // Signal 0 delivers nothing, so this waits for the program to end by itself.
  EXPECT_NE(program.StopWith(0), 0);
}

}  // namespace
}  // namespace krdx::sim
