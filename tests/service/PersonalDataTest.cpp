// A card's data leaves no copy in the service's memory once its answer has gone out, and
// the process keeps out of core dumps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "service/PersonalData.h"
#include "service/RawClient.h"
#include "service/ServiceRig.h"
#include "sim/identity/IdCard.h"

namespace krdx::test {
namespace {

constexpr size_t kIdChars = 18;
constexpr size_t kIdNumberOffset = 122;  // in the text record, after name, sex, nation, birth date, address
constexpr uint8_t kMask = 0x5A;

// ThreadSanitizer's shadow of every byte is a copy to search as well, and it finds no data
// race in a scan: the scan runs in the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_SCAN_UNDER_TSAN() GTEST_SKIP() << "memory scans run without ThreadSanitizer"
#else
#define SKIP_SCAN_UNDER_TSAN() (void)0
#endif

// An ID number nobody else has, held here only as digit values and masked: as text it
// exists only where the service puts it.
struct Sentinel {
  std::array<uint8_t, kIdChars> digits{};
  std::array<uint8_t, kIdChars> masked{};
  Sentinel() {
    std::random_device random;
    for (size_t i = 0; i < kIdChars; ++i) {
      digits[i] = static_cast<uint8_t>(random() % 10);
      masked[i] = static_cast<uint8_t>(('0' + digits[i]) ^ kMask);
    }
  }
  bool At(const uint8_t* bytes) const {
    for (size_t i = 0; i < kIdChars; ++i) {
      if ((bytes[i] ^ kMask) != masked[i]) return false;
    }
    return true;
  }
};

// Copies of the sentinel's text in this process's readable memory, read through
// /proc/self/mem into a buffer of its own that is not searched.
size_t CopiesInMemory(const Sentinel& sentinel) {
  constexpr size_t kChunk = 1 << 20;
  constexpr uint64_t kLargest = 1ull << 30;  // a sanitizer's shadow: reserved, never written
  const size_t size = kChunk + kIdChars;
  auto* buffer = static_cast<uint8_t*>(
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (buffer == MAP_FAILED) return 0;
  const auto own = reinterpret_cast<uint64_t>(buffer);
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::ifstream mapsFile("/proc/self/maps");
  std::stringstream maps;
  maps << mapsFile.rdbuf();
  const uint8_t first = static_cast<uint8_t>(sentinel.masked[0] ^ kMask);
  size_t copies = 0;
  std::string line;
  while (std::getline(maps, line)) {
    uint64_t start = 0, end = 0;
    char perms[5] = {};
    // Copies made while running lie in writable memory only.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r' ||
        perms[1] != 'w') {
      continue;
    }
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    if (end - start > kLargest || (start <= own && own < end)) continue;
    for (uint64_t at = start; at < end; at += kChunk) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(size, end - at));
      const ssize_t got = pread(mem, buffer, length, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(kIdChars)) continue;
      const size_t last = std::min<size_t>(kChunk, static_cast<size_t>(got) - kIdChars + 1);
      for (size_t i = 0; i < last; ++i) {
        if (buffer[i] == first && sentinel.At(buffer + i)) ++copies;
      }
    }
  }
  close(mem);
  service::SecureZero(buffer, size);
  munmap(buffer, size);
  return copies;
}

// An identity card whose ID number is the sentinel.
std::shared_ptr<sim::IdCard> SentinelCard(const Sentinel& sentinel) {
  sim::IdCardSettings settings;
  for (size_t i = 0; i < kIdChars; ++i) {
    settings.identity.text[kIdNumberOffset + 2 * i] = static_cast<uint8_t>('0' + sentinel.digits[i]);
    settings.identity.text[kIdNumberOffset + 2 * i + 1] = 0;
  }
  return std::make_shared<sim::IdCard>(settings);
}

// Sends `request` and reads the whole answer into a buffer that never grows, so that no
// copy of it is left in this process; true when it held the sentinel.
bool AnswerHolds(uint16_t port, const std::string& request, const Sentinel& sentinel) {
  const int fd = ConnectFrom(port, "127.0.0.1");
  if (fd < 0) return false;
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<uint8_t> answer(256 * 1024);
  size_t used = 0;
  for (;;) {
    pollfd polled{fd, POLLIN, 0};
    if (poll(&polled, 1, 5000) != 1) break;
    const ssize_t n = recv(fd, answer.data() + used, answer.size() - used, 0);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  bool held = false;
  for (size_t i = 0; i + kIdChars <= used; ++i) held = held || sentinel.At(answer.data() + i);
  service::SecureZero(answer.data(), answer.size());
  return held;
}

TEST(PersonalData, TheScanFindsTextThatIsThereAndNotTheMaskedForm) {
  SKIP_SCAN_UNDER_TSAN();
  const Sentinel sentinel;
  EXPECT_EQ(0u, CopiesInMemory(sentinel));
  std::string text;
  text.reserve(64);
  for (const uint8_t d : sentinel.digits) text.push_back(static_cast<char>('0' + d));
  EXPECT_EQ(1u, CopiesInMemory(sentinel));
  service::WipeText(text);
  EXPECT_EQ(0u, CopiesInMemory(sentinel));
}

// A core dump of the service after reads held many copies of the holder's ID number:
// in the answer's JSON text, its body as httplib sent it, the decoded fields.
TEST(PersonalData, NoCopyOfTheIdNumberIsLeftOnceTheAnswersHaveGoneOut) {
  SKIP_SCAN_UNDER_TSAN();
  const Sentinel sentinel;
  ServiceRig rig;
  rig.Reader().PlaceCard(SentinelCard(sentinel));
  const auto port = static_cast<uint16_t>(rig.Port());
  for (const std::string photo : {"jpeg", "wlt", "none"}) {
    SCOPED_TRACE(photo);
    const std::string body = "{\"photo\": \"" + photo + "\"}";
    const std::string request = "POST /api/v1/identity/read HTTP/1.1\r\n" + HostLine(rig.Port()) +
                                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    ASSERT_TRUE(AnswerHolds(port, request, sentinel));
  }
  EXPECT_EQ(0u, CopiesInMemory(sentinel));
}

TEST(PersonalData, TheTextsAndJsonAreZeroedAndEmptied) {
  std::string text = "999999198001010016";
  const char* bytes = text.data();
  service::WipeText(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(18, '\0'), std::string(bytes, 18));
  nlohmann::json value = {{"card", {{"id_number", "999999198001010016"}, {"list", {"a", "b"}}}}};
  service::WipeJson(value);
  EXPECT_TRUE(value.is_null());
  const nlohmann::json same = {{"b", "\xFF"}, {"a", {1, 2.5, nullptr, "张"}}};
  EXPECT_EQ(same.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            service::JsonTextLeavingNoCopy(same));
}

// In a child process: the test process itself stays dumpable for the sanitizers.
TEST(PersonalData, TheProcessKeepsOutOfCoreDumps) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(service::KeepOutOfDumps() && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace krdx::test
