// ISO/IEC 14443-4 block transmission with a contactless CPU card: RATS, I-blocks,
// R(ACK) for the card's chaining and S(WTX) answers. Each block travels through
// g_cardTransfer (normally TransferToCard, card command 14 in its long form on
// g_currentReader). All state here is process-wide: the exports' lock keeps calls apart,
// and each reader swaps in its own PCB and CID for its calls (card/CpuCardSession.h).
#pragma once

#include <cstdint>

#include "reader/CardReader.h"

namespace krdx {

// PCB of the next I-block: 0 at load, 0x02 or 0x0A (CID follows) after a RATS, then
// the last answer's PCB with its block number inverted.
extern uint8_t g_nextPcb;
// CID byte sent when bit 0x08 of a block's PCB is set; always 0 after a RATS.
extern uint8_t g_cid;

// Capacity handed over for every single block: one command-14 answer.
constexpr uint32_t kBlockCapacity = 255;
// Longest block a command-14 exchange carries: PCB, CID and a 256-byte APDU.
constexpr uint32_t kMaxBlockLength = 258;
// Longest APDU the library puts into one I-block.
constexpr uint32_t kMaxApduLength = 256;
// A card may ask for more waiting time; one that asks for ever must not hang the host.
constexpr int kMaxWtxRounds = 64;
// Bounds the card's chaining even when it sends chained blocks without data.
constexpr int kMaxChainedBlocks = 256;

// PCB bits and block types.
constexpr uint8_t kPcbBlockNumber = 0x01;
constexpr uint8_t kPcbNad = 0x04;
constexpr uint8_t kPcbCid = 0x08;
constexpr uint8_t kPcbChaining = 0x10;
constexpr uint8_t kRatsStart = 0xE0;
constexpr uint8_t kRatsParameter = 0x80;  // FSDI 8 (256-byte frames to us), CID 0
constexpr uint8_t kAckBase = 0xA0;

// The ATS (ISO/IEC 14443-4): TL, T0, then TA, TB and TC in that order, each present when
// its bit of T0 is set; TC bit 0x02 says the card takes a CID byte.
constexpr uint8_t kAtsTaPresent = 0x10;
constexpr uint8_t kAtsTbPresent = 0x20;
constexpr uint8_t kAtsTcPresent = 0x40;
constexpr uint8_t kAtsTcCidSupported = 0x02;

// An I-block without NAD (the library never sends NAD, so the card must not either).
inline bool IsIBlock(uint8_t pcb) { return (pcb & 0xE6) == 0x02; }
// An S(WTX) request, with or without CID.
inline bool IsWtxRequest(uint8_t pcb) { return (pcb & 0xF7) == 0xF2; }
// PCB plus the CID byte when the PCB announces one.
inline uint32_t HeaderLength(uint8_t pcb) { return (pcb & kPcbCid) ? 2u : 1u; }

// The first `received` bytes of an ATS announce CID support.
bool AtsAnnouncesCid(const uint8_t* ats, uint32_t received);
uint8_t SendRats(uint32_t* answerLength, uint8_t* answer);
uint8_t SendAck(uint32_t* answerLength, uint8_t* answer);
// Sends the APDU in one I-block and gathers the card's answer: the first answer
// block's PCB (and CID) followed by the data of every chained block.
uint8_t ExchangeApdu(uint32_t apduLength, const uint8_t* apdu, uint32_t* answerLength,
                     uint8_t* answer);

}  // namespace krdx
