// One reader's turn on the CPU-card block layer. The block layer works on process-wide
// state (the reader it talks through, the next block's PCB and the CID); each reader keeps
// its own copy of the PCB and CID, swapped in for the length of one export and back out
// after it, so that two readers' sessions do not mix their block numbers.
#pragma once

#include "card/BlockExchange.h"
#include "reader/CardReader.h"

namespace krdx {

class CpuCardSession {
 public:
  explicit CpuCardSession(CCardReader& reader) : reader_(reader) {
    g_currentReader = &reader;
    g_nextPcb = reader.cpuNextPcb;
    g_cid = reader.cpuCid;
  }
  ~CpuCardSession() {
    reader_.cpuNextPcb = g_nextPcb;
    reader_.cpuCid = g_cid;
  }
  CpuCardSession(const CpuCardSession&) = delete;
  CpuCardSession& operator=(const CpuCardSession&) = delete;

 private:
  CCardReader& reader_;
};

}  // namespace krdx
