// Writes seed inputs for the identity target: whole reads against the server simulator,
// its replies recorded connection by connection in the target's script form. Run once by
// hand (identity_seeds DIR); the seeds are kept in fuzz/corpus/identity/.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/ServerScript.h"
#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "sim/identity/IdCard.h"
#include "sim/server/SamServer.h"

namespace {

using krdx::fuzz::Bytes;

bool Write(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return true;
}

bool Record(const std::string& path, bool locked, const std::vector<krdx::sim::SamFault>& faults) {
  krdx::sim::SamServerSettings settings;
  settings.locked = locked;
  krdx::sim::SamServer server(settings);
  for (const auto& f : faults) server.AddFault(f);
  if (!server.Start("127.0.0.1", 0)) return false;
  krdx::sim::ReaderSim reader;
  reader.PlaceCard(std::make_shared<krdx::sim::IdCard>());
  krdx::sim::TransferAdapter adapter(reader);
  const KRDX_HANDLE handle = adapter.Open();
  auto result = std::make_unique<IdentityResult>();
  const int32_t ok = KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", server.Port(), result.get(), 1);
  std::printf("%s: result %d code %d\n", path.c_str(), ok, KRDXGetTwoIdErrorCode(handle));
  KRDXCloseDevice(handle);
  server.Stop();

  Bytes script;
  int connection = -1;
  for (const krdx::sim::SamReply& reply : server.Replies()) {
    if (connection != -1 && reply.connection != connection) script.push_back(krdx::fuzz::kEntryEnd);
    connection = reply.connection;
    krdx::fuzz::AppendScriptMessage(script, reply.type, static_cast<uint8_t>(script.size()),
                                    reply.payload);
  }
  return Write(path, script);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: identity_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  krdx::sim::SamFault dropFinal;
  dropFinal.onType = krdx::sim::kFinalDataReply;
  dropFinal.action = krdx::sim::SamAction::kDrop;
  dropFinal.exchange = krdx::sim::SamExchange::kMain;
  krdx::sim::SamFault dropCardData = dropFinal;
  dropCardData.exchange = krdx::sim::SamExchange::kCardData;
  const bool ok = Record(dir + "/whole-read", false, {}) && Record(dir + "/locked-module", true, {}) &&
                  Record(dir + "/card-data-exchange", false, {dropFinal}) &&
                  Record(dir + "/repeat-exchange", false, {dropFinal, dropCardData});
  // The whole read again with a card fault in front (fuzz/identity.cpp, CardFault): the
  // card number answered 6A 82; a fourth-file chunk of zeros; a first-file read answering
  // too long; the external authenticate unanswered.
  const Bytes faults[] = {
      {0x80, 0, 0, 0, 0x80, 1, 0x6A, 0x82, 0},
      {0x80, 3, 4, 0x82, 0, 2, 0x90, 0x00, 0},
      {0x80, 3, 1, 0, 0x80, 3, 0x90, 0x00, 120},
      {0x80, 5, 0, 0, 0, 0, 0x90, 0x00, 0},
  };
  FILE* whole = std::fopen((dir + "/whole-read").c_str(), "rb");
  Bytes script(4096);
  script.resize(whole != nullptr ? std::fread(script.data(), 1, script.size(), whole) : 0);
  if (whole != nullptr) std::fclose(whole);
  bool written = ok && !script.empty();
  for (size_t i = 0; written && i < std::size(faults); ++i) {
    Bytes seed = faults[i];
    seed.insert(seed.end(), script.begin(), script.end());
    written = Write(dir + "/card-fault-" + std::to_string(i + 1), seed);
  }
  return written ? 0 : 1;
}
