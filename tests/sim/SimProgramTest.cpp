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
    // argv points into the strings of args, so the program name has to be inserted before this
    // loop; a later insert could move the strings and leave the pointers dangling.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that exits without printing gives end of file at
    // once, and FirstLine need not wait out its timeout.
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
  // The first line the program prints, waiting up to 5 s.
  std::string FirstLine() {
    std::string line;
    char c;
    while (line.size() < 256) {
      pollfd p{stdout_, POLLIN, 0};
      // Reading byte by byte leaves everything after the newline in the pipe. A timeout, end of
      // file or error returns whatever has arrived, possibly an empty string.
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
    // The child is reaped and its pid may be reused, so the destructor must not signal it again.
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

TEST(SimProgram, ServesTcpAndStopsOnSigterm) {
  Program program({"--port", "0", "--card", "b", "--device-type", "0x8001", "--verbose"});
  ASSERT_TRUE(program.Started());
  const std::string line = program.FirstLine();
  ASSERT_EQ(line.rfind("127.0.0.1:", 0), 0u) << line;
  const int port = std::stoi(line.substr(10));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  simtest::Answer a = Decode(Talk(fd, Command(0x31313131, 0, 27, {0})), 0x31313131);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.data.at(0), 0x50);
  a = Decode(Talk(fd, Command(0x1F1F1F1F, 1, 31, {})), 0x1F1F1F1F);
  // The device type arrives low byte first: 0x8001 gives 0x01, then 0x80.
  EXPECT_EQ(a.data.at(4), 0x01);
  EXPECT_EQ(a.data.at(5), 0x80);
  EXPECT_EQ(program.StopWith(SIGTERM), 0);
  close(fd);
}

TEST(SimProgram, ServesAPseudoTerminalAndStopsOnSigint) {
  Program program({"--pty", "--card", "none", "--mcu-serial", "DE AD BE EF"});
  ASSERT_TRUE(program.Started());
  const std::string path = program.FirstLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  simtest::Answer a = Decode(Talk(fd, Command(0x56565656, 0, 56, {})), 0x56565656);
  EXPECT_EQ(a.data, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  a = Decode(Talk(fd, Command(0x01010101, 1, 1, {0x26})), 0x01010101);
  EXPECT_NE(a.status, 0);  // empty field
  close(fd);
  EXPECT_EQ(program.StopWith(SIGINT), 0);
}

TEST(SimProgram, RefusesAnUnknownCardKind) {
  Program program({"--card", "no-such-card", "--port", "0"});
  ASSERT_TRUE(program.Started());
  // Signal 0 delivers nothing, so this waits for the program to end by itself.
  EXPECT_NE(program.StopWith(0), 0);
}

}  // namespace
}  // namespace krdx::sim
