// Long runs leave nothing behind: open, read and close cycles on the simulators keep the
// process's open descriptors and memory where they were after a warm-up, as /proc/self
// tells them.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "identity/IdentityErrors.h"
#include "tests/faults/FaultRig.h"

#if defined(__SANITIZE_ADDRESS__)
#define KRDX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRDX_UNDER_ASAN 1
#endif
#endif

namespace krdx::faults {
namespace {

constexpr int kWarmUpCycles = 50;
constexpr int kIdentityCycles = 1000;
// TCP cycles are slower (each answer waits 10 ms on that link); fewer still cover every
// socket the open, the command and the close make.
constexpr int kTcpCycles = 200;
// Growth of the resident set the allocator may keep for itself over a run.
constexpr long kMemorySlackKb = 2048;

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// The resident set once the allocator has handed its free pages back, so that what is
// counted is memory in use, not memory free for reuse.
long ResidentKb() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The simulators' threads close their side of a finished connection on their own time:
// give them a moment before counting.
int SettledDescriptors(int baseline) {
  int count = OpenDescriptors();
  for (int i = 0; i < 100 && count > baseline; ++i) {
    usleep(10000);
    count = OpenDescriptors();
  }
  return count;
}

void ExpectNoGrowth(int fdBefore, long kbBefore) {
  // Fewer is fine: the count before may still have held the warm-up's last connection.
  EXPECT_LE(SettledDescriptors(fdBefore), fdBefore);
#if !defined(KRDX_UNDER_ASAN)  // its quarantine holds freed memory back; its leak check runs instead
  EXPECT_LT(ResidentKb() - kbBefore, kMemorySlackKb);
#else
  (void)kbBefore;
#endif
}

TEST(Resources, ThousandIdentityReadCyclesKeepDescriptorsAndMemory) {
  sim::ReaderSim reader;
  reader.SetLogLimit(0);
  sim::SamServer server;
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  sim::TransferAdapter adapter(reader);
  auto result = std::make_unique<IdentityResult>();
  auto cycle = [&](int i) {
    reader.PlaceCard(std::make_shared<sim::IdCard>());
    const KRDX_HANDLE handle = adapter.Open();
    ASSERT_NE(handle, KRDX_INVALID_HANDLE) << "cycle " << i;
    ASSERT_EQ(KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", server.Port(), result.get(), 1), 1)
        << "cycle " << i << " code " << KRDXGetTwoIdErrorCode(handle);
    KRDXCloseDevice(handle);
    // The simulators' own logs are not the library's.
    server.ClearLog();
    adapter.ClearPieces();
  };
  for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
  server.ClearLog();
  const int fdBefore = SettledDescriptors(OpenDescriptors());
  const long kbBefore = ResidentKb();
  for (int i = 0; i < kIdentityCycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
  server.ClearLog();
  ExpectNoGrowth(fdBefore, kbBefore);
  server.Stop();
}

TEST(Resources, TcpOpenCommandCloseCyclesKeepDescriptorsAndMemory) {
  sim::ReaderSim reader;
  reader.SetLogLimit(0);
  reader.PlaceCard(std::make_shared<sim::IdCard>());
  sim::TcpServer tcp(reader);
  ASSERT_TRUE(tcp.Start("127.0.0.1", 0));
  auto cycle = [&](int i) {
    const KRDX_HANDLE handle = KRDXOpenDevice("127.0.0.1", tcp.Port(), 0, 0, 1, nullptr);
    ASSERT_NE(handle, KRDX_INVALID_HANDLE) << "cycle " << i;
    CardParamBlock block;
    std::memset(&block, 0, sizeof block);
    ASSERT_EQ(KRDXRequestB(handle, 0, &block), 1) << "cycle " << i;
    KRDXCloseDevice(handle);
  };
  for (int i = 0; i < kWarmUpCycles / 5; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
  const int fdBefore = SettledDescriptors(OpenDescriptors());
  const long kbBefore = ResidentKb();
  for (int i = 0; i < kTcpCycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
  ExpectNoGrowth(fdBefore, kbBefore);
  tcp.Stop();
}

}  // namespace
}  // namespace krdx::faults
