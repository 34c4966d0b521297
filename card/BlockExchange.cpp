// ISO/IEC 14443-4 blocks over g_cardTransfer. The card's answers are checked before
// they are used: a block too short for its own header, a block type the exchange
// cannot follow, a block that did not fit, or more data than the answer buffer holds
// ends the exchange with 0 rather than reading stale bytes or writing past the buffer.
#include "card/BlockExchange.h"

#include <algorithm>
#include <cstring>

namespace krdx {

uint8_t g_nextPcb = 0;
uint8_t g_cid = 0;

uint8_t TransferToCard(const uint8_t* block, uint32_t length, uint8_t* answer,
                       uint32_t* answerLength) {
  if (block == nullptr || answer == nullptr || length == 0 || answerLength == nullptr ||
      *answerLength == 0 || g_currentReader == nullptr) {
    return 0;
  }
  if (length > kMaxBlockLength) return 0;  // command 14 carries no more

  CardParamBlock record;
  std::memset(&record, 0, sizeof record);
  const uint32_t head = std::min<uint32_t>(length, sizeof record.longCommand);
  std::memcpy(record.longCommand, block, head);
  std::memcpy(record.continuation, block + head, length - head);
  record.longCommandLength = length;  // dataLength stays 0: the long form
  if (!g_currentReader->SendCpuCommand(0, &record)) return 0;

  const uint32_t received = record.responseLength;
  const uint32_t copied =
      std::min<uint32_t>({received, *answerLength, static_cast<uint32_t>(sizeof record.response)});
  std::memcpy(answer, record.response, copied);
  // The full length even when fewer bytes fitted; callers treat that as a failure.
  *answerLength = received;
  return 1;
}

namespace {

// One block through g_cardTransfer; false unless it arrived whole and non-empty.
bool Exchange(const uint8_t* block, uint32_t length, uint8_t* answer, uint32_t capacity,
              uint32_t* received) {
  if (g_cardTransfer == nullptr) return false;
  *received = capacity;
  if (!g_cardTransfer(block, length, answer, received)) return false;
  return *received != 0 && *received <= capacity;
}

// Answers the S(WTX) request in buffer with the same WTXM and receives the card's next
// block into buffer.
bool AnswerWtx(uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  const uint8_t pcb = buffer[0];
  uint8_t reply[3];
  uint32_t length = 0;
  reply[length++] = pcb;
  if (pcb & kPcbCid) reply[length++] = g_cid;
  reply[length++] = buffer[HeaderLength(pcb)];
  return Exchange(reply, length, buffer, capacity, received);
}

// Follows the card's S(WTX) requests until the block in buffer is an I-block whose
// header is complete. Every block seen becomes g_nextPcb.
bool AwaitIBlock(uint8_t* buffer, uint32_t* received, uint32_t wtxCapacity, int* wtxRounds) {
  for (;;) {
    const uint8_t pcb = buffer[0];
    g_nextPcb = pcb;
    if (*received < HeaderLength(pcb)) return false;
    if (IsIBlock(pcb)) return true;
    // R-blocks, S(DESELECT), NAD and undefined PCBs: nothing the library can follow.
    if (!IsWtxRequest(pcb) || *received < HeaderLength(pcb) + 1) return false;
    if (++*wtxRounds > kMaxWtxRounds) return false;
    if (!AnswerWtx(buffer, wtxCapacity, received)) return false;
  }
}

bool GatherAnswer(uint32_t apduLength, const uint8_t* apdu, uint32_t capacity, uint8_t* answer,
                  uint32_t* gathered) {
  // Blocks after the first get the low byte of the caller's capacity.
  const uint32_t blockCapacity = capacity & 0xFF;

  uint8_t block[kMaxBlockLength];
  uint32_t length = 0;
  block[length++] = g_nextPcb;
  if (g_nextPcb & kPcbCid) block[length++] = g_cid;
  std::memcpy(block + length, apdu, apduLength);
  length += apduLength;

  uint32_t received = 0;
  if (!Exchange(block, length, answer, capacity, &received)) return false;
  int wtxRounds = 0;
  if (!AwaitIBlock(answer, &received, blockCapacity, &wtxRounds)) return false;

  uint32_t total = received;
  uint8_t pcb = answer[0];
  // Chained blocks land in a block buffer of their own first, so that only their data
  // is appended and the total can be checked against the caller's buffer.
  uint8_t chained[kBlockCapacity + 1];
  for (int blocks = 0; pcb & kPcbChaining; ++blocks) {
    if (blocks >= kMaxChainedBlocks) return false;
    g_nextPcb = pcb ^ kPcbBlockNumber;
    uint32_t got = blockCapacity;
    if (!SendAck(&got, chained)) return false;
    if (!AwaitIBlock(chained, &got, blockCapacity, &wtxRounds)) return false;
    pcb = chained[0];
    const uint32_t header = HeaderLength(pcb);
    const uint32_t data = got - header;
    if (data > capacity - total) return false;  // the chain outgrows the answer buffer
    std::memcpy(answer + total, chained + header, data);
    total += data;
  }
  g_nextPcb = pcb ^ kPcbBlockNumber;
  *gathered = total;
  return true;
}

}  // namespace

bool AtsAnnouncesCid(const uint8_t* ats, uint32_t received) {
  // TL counts itself; bytes past it, or interface bytes the card did not actually send,
  // count as absent.
  const uint32_t length = received == 0 ? 0 : std::min<uint32_t>(ats[0], received);
  if (length < 2) return false;
  const uint8_t t0 = ats[1];
  if (!(t0 & kAtsTcPresent)) return false;
  uint32_t tc = 2;
  if (t0 & kAtsTaPresent) ++tc;
  if (t0 & kAtsTbPresent) ++tc;
  return tc < length && (ats[tc] & kAtsTcCidSupported);
}

uint8_t SendRats(uint32_t* answerLength, uint8_t* answer) {
  if (answer == nullptr || answerLength == nullptr) return 0;
  g_nextPcb = 0x02;
  g_cid = 0;
  const uint32_t capacity = *answerLength;
  *answerLength = 0;
  const uint8_t rats[] = {kRatsStart, kRatsParameter};
  uint32_t received = 0;
  if (!Exchange(rats, sizeof rats, answer, capacity, &received)) return 0;

  if (AtsAnnouncesCid(answer, received)) g_nextPcb = 0x02 | kPcbCid;
  *answerLength = received;
  return 1;
}

uint8_t SendAck(uint32_t* answerLength, uint8_t* answer) {
  if (answer == nullptr || answerLength == nullptr) return 0;
  uint8_t block[2];
  uint32_t length = 0;
  block[length++] = kAckBase | (g_nextPcb & 0x0F);
  if (g_nextPcb & kPcbCid) block[length++] = g_cid;
  uint32_t received = 0;
  if (!Exchange(block, length, answer, *answerLength, &received)) {
    *answerLength = 0;
    return 0;
  }
  *answerLength = received;
  g_nextPcb = answer[0] ^ kPcbBlockNumber;
  return 1;
}

uint8_t ExchangeApdu(uint32_t apduLength, const uint8_t* apdu, uint32_t* answerLength,
                     uint8_t* answer) {
  if (apdu == nullptr || apduLength == 0 || apduLength > kMaxApduLength ||
      answerLength == nullptr || answer == nullptr) {
    return 0;
  }
  uint32_t gathered = 0;
  const bool done = GatherAnswer(apduLength, apdu, *answerLength, answer, &gathered);
  *answerLength = done ? gathered : 0;
  return done ? 1 : 0;
}

}  // namespace krdx
