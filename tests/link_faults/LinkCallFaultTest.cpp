// Every system call of the links, made to fail in each way a real one can, one call at a
// time: first the 1st call that can fail so, then the 2nd, and so on until a run leaves no
// call to fail. The peers are the simulators on real loopback sockets; the layer of
// tests/support/FaultyCalls.h stands between the library and the system, and its clock
// skips the links' pauses and the time-outs it fakes. Each run must end in time with
// either success and exactly the data of a run without faults, or a failure with an error
// code, and leave no socket, descriptor, thread or allocation behind and nothing written
// outside the caller's records.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "identity/IdentityErrors.h"
#include "sim/cards/CpuCard.h"
#include "tests/faults/FaultRig.h"
#include "tests/link_faults/HidrawNode.h"
#include "tests/support/FaultyCalls.h"
#include "tests/support/MemoryNetwork.h"

// Allocations made by the test's thread and not yet freed, counted in the program's own
// operator new and delete (what the library allocates comes through them). Each block
// carries a header that says whether the counted thread made it, so that a block made on
// a simulator's thread and freed on the test's (or the other way round) counts nowhere.
namespace {
std::atomic<long> g_liveAllocations{0};
thread_local bool t_counted = false;
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Kept out of line: inlined into containers, the header arithmetic puzzles the compiler's
// bounds warnings.
[[gnu::noinline]] void* Allocate(std::size_t size) noexcept {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  block[0] = t_counted ? 1 : 0;
  if (t_counted) ++g_liveAllocations;
  return block + kHeader;
}

[[gnu::noinline]] void Free(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  if (block[0] == 1) --g_liveAllocations;
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace krdx::faults {
namespace {

using sim::Bytes;
using testsupport::FaultyCalls;
using testsupport::LinkFault;

constexpr LinkFault kFaults[] = {LinkFault::kError,       LinkFault::kBrokenPipe,
                                 LinkFault::kTimeout,     LinkFault::kInterrupted,
                                 LinkFault::kShort,       LinkFault::kEndOfStream};
// No run may take longer than this in real time (the links' time-outs are a second).
constexpr int64_t kRunLimitMs = 8000;
// A run with more calls than this is taken for one that never ends.
constexpr int kMaxCalls = 2000;

int CountEntries(const char* directory) {
  int count = 0;
  DIR* dir = opendir(directory);
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// Descriptors and threads of the process once the simulators' threads have finished with
// the connections the run made (they close their side in their own time).
struct ProcessCounts {
  int descriptors = 0;
  int threads = 0;
  bool NoMoreThan(const ProcessCounts& other) const {
    return descriptors <= other.descriptors && threads <= other.threads;
  }
};

ProcessCounts Counts() { return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task")}; }

ProcessCounts SettledCounts(const ProcessCounts& baseline) {
  ProcessCounts now = Counts();
  for (int i = 0; i < 200 && !now.NoMoreThan(baseline); ++i) {
    usleep(5000);
    now = Counts();
  }
  return now;
}

// A record with guard bytes on both sides, so that a write past either end shows.
template <typename Record>
struct Guarded {
  static constexpr size_t kGuard = 64;
  uint8_t before[kGuard];
  Record record;
  uint8_t after[kGuard];
  Guarded() {
    std::memset(before, 0x5C, sizeof before);
    std::memset(&record, 0, sizeof record);
    std::memset(after, 0x5C, sizeof after);
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (before[i] != 0x5C || after[i] != 0x5C) return false;
    }
    return true;
  }
};

// Offset of the first byte where two records differ; their size when they are the same.
template <typename Record>
size_t FirstDifference(const Record& a, const Record& b) {
  const auto* p = reinterpret_cast<const uint8_t*>(&a);
  const auto* q = reinterpret_cast<const uint8_t*>(&b);
  size_t at = 0;
  while (at < sizeof a && p[at] == q[at]) ++at;
  return at;
}

// Installs a fault layer over the system's calls for the test's lifetime.
class LinkCallFaults : public ::testing::Test {
 public:
  // `inner`: the calls the faults are made in (the system's, or a device in their place).
  explicit LinkCallFaults(platform::posix::SystemCalls& inner = platform::posix::Sys())
      : faulty_(inner), installed_(faulty_) {
    t_counted = true;
  }
  ~LinkCallFaults() override { t_counted = false; }

  // Runs `run` once per call that can fail as each fault, failing that call; `run` checks
  // its own outcome. `settle` empties the simulators' logs kept on this thread, before the
  // counts are taken on either side of a run. Returns the number of runs.
  // `idle` are the process's counts with no link open, taken before the test's first run.
  template <typename Run, typename Settle>
  int EveryCallFails(const ProcessCounts& idle, Run run, Settle settle) {
    int runs = 0;
    for (LinkFault fault : kFaults) {
      for (int nth = 1; nth <= kMaxCalls; ++nth) {
        SCOPED_TRACE(testsupport::LinkFaultName(fault) + " at call " + std::to_string(nth));
        faulty_.Arm(fault, nth);
        settle();
        const long allocationsBefore = g_liveAllocations;
        const int64_t ms = MillisecondsOf([&] { run(); });
        ++runs;
        EXPECT_LT(ms, kRunLimitMs);
        EXPECT_EQ(faulty_.OpenSockets(), 0u) << "a socket left open";
        settle();
        EXPECT_EQ(g_liveAllocations, allocationsBefore) << "allocations left behind";
        // Fewer is fine: the idle counts may still have held an earlier test's leftovers.
        const ProcessCounts after = SettledCounts(idle);
        EXPECT_LE(after.descriptors, idle.descriptors);
        EXPECT_LE(after.threads, idle.threads);
        if (::testing::Test::HasFailure()) return runs;
        if (!faulty_.Injected()) break;  // fewer such calls than nth: this fault is done
      }
    }
    Disarm();
    return runs;
  }

  void Disarm() { faulty_.Arm(LinkFault::kError, 0); }

 protected:
  FaultyCalls faulty_;
  testsupport::InstalledCalls installed_;
};

// ---- The identity read: the reader on the host's pipe, the server on loopback ----

// The server's module unlocked, and locked (three more messages before the card's turn).
class IdentityReadFaults : public LinkCallFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(IdentityReadFaults, SucceedsWithTheRightDataOrFailsWithACode) {
  FaultRig::Options options;
  options.server.locked = GetParam();
  FaultRig rig(options);
  rig.reader().SetLogLimit(0);
  const ProcessCounts idle = Counts();
  auto expected = std::make_unique<IdentityResult>();
  ASSERT_EQ(rig.Read(1), 1) << "code " << rig.Code();
  std::memcpy(expected.get(), &rig.result(), sizeof *expected);

  auto guarded = std::make_unique<Guarded<IdentityResult>>();
  const int runs = EveryCallFails(idle, [&] {
    rig.server().SetLocked(GetParam());  // an earlier run may have unlocked it
    std::memset(&guarded->record, 0xA5, sizeof guarded->record);
    const int32_t ok = KRDXGetTwoIdInfoByPsamServer(rig.handle(), "127.0.0.1", rig.server().Port(),
                                                    &guarded->record, 1);
    const int32_t code = KRDXGetTwoIdErrorCode(rig.handle());
    EXPECT_TRUE(guarded->GuardsIntact());
    if (ok == 1) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(FirstDifference(guarded->record, *expected), sizeof *expected)
          << "a read that succeeded brought other data";
    } else {
      // A failed send of a step that names no code leaves the code as it was (0).
      EXPECT_EQ(ok, 0);
      EXPECT_NE(readIdentityErrorName(code), nullptr) << "code " << code;
    }
    rig.server().WaitUntilIdle(2000);
  }, [&] {
    rig.server().ClearLog();
    rig.card().ClearLog();
    rig.adapter().ClearPieces();
  });
  EXPECT_GT(runs, 50);
  // Afterwards the same handle reads the card as before.
  faulty_.Arm(LinkFault::kError, 0);
  EXPECT_EQ(rig.Read(1), 1) << "code " << rig.Code();
}

INSTANTIATE_TEST_SUITE_P(Module, IdentityReadFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Locked" : "Unlocked");
                         });

// ---- Card commands and the CPU-card block layer: the reader on loopback TCP and on a
// pseudo-terminal ----

const Bytes kReadRecord = {0x00, 0xB2, 0x01, 0x0C, 0x00};

// 90 bytes and SW1 SW2: more than one block of the card's 32, so the answer comes chained.
Bytes LongRecord() {
  Bytes record;
  for (int i = 0; i < 90; ++i) record.push_back(static_cast<uint8_t>(i * 7 + 1));
  record.push_back(0x90);
  record.push_back(0x00);
  return record;
}

// What one session on the reader brings back, call by call: the result, and the record or
// text the call fills.
struct Session {
  std::vector<int32_t> results;
  std::vector<Bytes> outputs;
};

Bytes BlockBytes(const CardParamBlock& block) {
  const auto* p = reinterpret_cast<const uint8_t*>(&block);
  return Bytes(p, p + sizeof block);
}

// Where the reader is: its port text and the arguments that go with it.
struct ReaderPort {
  std::string text;
  int32_t number = 0;       // the TCP port
  int32_t linkTimeout = 0;  // seconds on TCP, milliseconds on a serial line
};

// Opens the reader, selects the card, resets it, sends a COS command with a chained answer,
// asks the device number and closes. A call that failed must say why.
Session RunSession(const ReaderPort& port) {
  Session session;
  const KRDX_HANDLE handle =
      KRDXOpenDevice(port.text.c_str(), port.number, 0, 0, port.linkTimeout, nullptr);
  if (handle == KRDX_INVALID_HANDLE) return session;
  auto guarded = std::make_unique<Guarded<CardParamBlock>>();
  auto note = [&](int32_t ok, Bytes output) {
    session.results.push_back(ok);
    session.outputs.push_back(ok == 1 ? std::move(output) : Bytes{});
    EXPECT_TRUE(guarded->GuardsIntact());
    if (ok != 1) {
      EXPECT_NE(KRDXGetErrorCode(handle), 0) << "call " << session.results.size();
    }
  };
  note(KRDXGetCardNo(handle, 0x26, &guarded->record), BlockBytes(guarded->record));
  std::memset(&guarded->record, 0, sizeof guarded->record);
  note(KRDXResetCpuCard(handle, &guarded->record), BlockBytes(guarded->record));
  std::memset(&guarded->record, 0, sizeof guarded->record);
  std::memcpy(guarded->record.longCommand, kReadRecord.data(), kReadRecord.size());
  guarded->record.longCommandLength = static_cast<uint32_t>(kReadRecord.size());
  const int32_t cos = KRDXSendCOSCommand(handle, &guarded->record);
  // The block layer refuses a card answer it cannot follow without a reader error code.
  // Past the answer's length the response area holds what the blocks left there, which
  // depends on the way the answer came: only the answer counts.
  session.results.push_back(cos);
  const CardParamBlock& answer = guarded->record;
  session.outputs.push_back(
      cos == 1 ? Bytes(answer.response, answer.response + std::min<uint32_t>(answer.responseLength,
                                                                              sizeof answer.response))
               : Bytes{});
  EXPECT_TRUE(guarded->GuardsIntact());
  char text[64];
  std::memset(text, 0, sizeof text);
  note(KRDXGetDeviceNo(handle, text, sizeof text), Bytes(text, text + sizeof text));
  KRDXCloseDevice(handle);
  return session;
}

// The simulated reader with a CPU card whose answers come chained.
void PlaceCpuCard(sim::ReaderSim& reader) {
  reader.SetLogLimit(0);
  sim::CpuCard::Options options;
  options.maxSendBlock = 32;
  reader.PlaceCard(std::make_shared<sim::CpuCard>(
      options, sim::TableHandler({{kReadRecord, LongRecord()}})));
}

// Every call of a session made to fail in turn: each call that succeeds brings the data of
// a session without faults.
void CheckSessions(LinkCallFaults& test, const ProcessCounts& idle, const ReaderPort& port) {
  const Session expected = RunSession(port);
  ASSERT_EQ(expected.results, (std::vector<int32_t>{1, 1, 1, 1}));
  const int runs = test.EveryCallFails(idle, [&] {
    const Session session = RunSession(port);
    for (size_t i = 0; i < session.results.size(); ++i) {
      if (session.results[i] == 1) {
        EXPECT_EQ(session.outputs[i], expected.outputs[i]) << "call " << i + 1 << " brought other data";
      }
    }
  }, [] {});
  EXPECT_GT(runs, 50);
  test.Disarm();
  EXPECT_EQ(RunSession(port).results, expected.results);
}

TEST_F(LinkCallFaults, CardAndCpuCardCallsSucceedWithTheRightDataOrFailWithACode) {
  sim::ReaderSim reader;
  PlaceCpuCard(reader);
  sim::TcpServer tcp(reader);
  ASSERT_TRUE(tcp.Start("127.0.0.1", 0));
  const ProcessCounts idle = Counts();
  CheckSessions(*this, idle, {"127.0.0.1", tcp.Port(), 1});
  tcp.Stop();
}

TEST_F(LinkCallFaults, CardAndCpuCardCallsOverASerialLine) {
  sim::ReaderSim reader;
  PlaceCpuCard(reader);
  sim::PtyServer pty(reader);
  std::string error;
  ASSERT_TRUE(pty.Start(&error)) << error;
  const ProcessCounts idle = Counts();
  CheckSessions(*this, idle, {pty.SlavePath(), 0, 1000});
  pty.Stop();
}

// The simulated reader behind a hidraw node in a sysfs tree of the test's own, built before
// the fault layer that is put over it.
std::string MakeTemporaryDirectory() {
  char pattern[] = "/tmp/krdx-link-faults-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

// The node, with what the simulated reader allocates on the test's thread kept out of the
// count: only what the library leaves behind counts.
class UncountedHidrawNode : public HidrawNode {
  template <typename Call>
  static auto Uncounted(Call call) {
    const bool counted = t_counted;
    t_counted = false;
    const auto result = call();
    t_counted = counted;
    return result;
  }

 public:
  using HidrawNode::HidrawNode;
  int Poll(pollfd* entries, nfds_t count, int timeoutMs) override {
    return Uncounted([&] { return HidrawNode::Poll(entries, count, timeoutMs); });
  }
  ssize_t Read(int fd, void* buffer, size_t length) override {
    return Uncounted([&] { return HidrawNode::Read(fd, buffer, length); });
  }
  ssize_t Write(int fd, const void* data, size_t length) override {
    return Uncounted([&] { return HidrawNode::Write(fd, data, length); });
  }

};

struct UsbReaderNode {
  UsbReaderNode() { PlaceCpuCard(reader); }
  std::string root = MakeTemporaryDirectory();
  sim::ReaderSim reader;
  UncountedHidrawNode node{platform::posix::Sys(), reader, root};
};

class UsbLinkCallFaults : private UsbReaderNode, public LinkCallFaults {
 public:
  UsbLinkCallFaults() : LinkCallFaults(node) {}
  bool NodeReady() const { return !root.empty() && node.Ready(); }
};

TEST_F(UsbLinkCallFaults, CardAndCpuCardCallsOverUsb) {
  ASSERT_TRUE(NodeReady());
  const ProcessCounts idle = Counts();
  CheckSessions(*this, idle, {"", 0, 0});
}

}  // namespace
}  // namespace krdx::faults
