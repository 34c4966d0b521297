// The IFD handler entry points pcscd calls: one PC/SC reader (one slot) per LUN, each
// over its own link, all library calls under one process-wide lock.
//
// The library keeps process-wide state without locks and its calls must not overlap,
// while pcscd runs every reader in a thread of its own; so every entry point holds
// g_libraryLock for its whole run, and the driver tells pcscd it is not thread-safe.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// pcsc-lite's header declares the entry points without C linkage or visibility.
#pragma GCC visibility push(default)
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}
#pragma GCC visibility pop

#include "pcsc/CardSlot.h"
#include "pcsc/DeviceName.h"
#include "pcsc/DriverLog.h"

using krdx::pcsc::Bytes;
using krdx::pcsc::CardSlot;

namespace {

// Readers one pcscd may run through this driver at once.
constexpr DWORD kMaxReaders = 16;
constexpr char kVendorName[] = "KRDX";

std::mutex g_libraryLock;
std::map<DWORD, std::unique_ptr<CardSlot>> g_slots;

CardSlot* SlotOf(DWORD lun) {
  const auto found = g_slots.find(lun);
  return found == g_slots.end() ? nullptr : found->second.get();
}

std::string LunText(DWORD lun) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(lun));
  return text;
}

// Why pcscd's "Open Port" failed goes into its log beside that line.
RESPONSECODE RefuseChannel(DWORD lun, const std::string& why) {
  krdx::pcsc::LogError("reader " + LunText(lun) + " not opened: " + why);
  return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE CreateSlot(DWORD lun, const std::string& deviceText,
                        const krdx::pcsc::DeviceName& device) {
  if ((lun & 0xFFFF) != 0) return RefuseChannel(lun, "this reader has one slot, slot 0");
  if (SlotOf(lun) != nullptr) return RefuseChannel(lun, "that LUN is open already");
  if (g_slots.size() >= kMaxReaders) {
    return RefuseChannel(lun, "this driver runs at most " + std::to_string(kMaxReaders) +
                                  " readers at once");
  }
  auto slot = std::make_unique<CardSlot>(device);
  // A reader that does not answer yet is still added: its presence reads "no card" and
  // the link opens once the reader is there.
  if (slot->link().Handle() == KRDX_INVALID_HANDLE) {
    krdx::pcsc::LogInfo("reader " + LunText(lun) + " at " + deviceText +
                        " does not answer yet; it reads \"no card\" until it does");
  }
  g_slots.emplace(lun, std::move(slot));
  return IFD_SUCCESS;
}

// Copies `bytes` into a caller's buffer of *length bytes.
RESPONSECODE CopyOut(const void* bytes, DWORD size, PDWORD length, PUCHAR value) {
  if (*length < size) return IFD_ERROR_INSUFFICIENT_BUFFER;
  if (size != 0) std::memcpy(value, bytes, size);
  *length = size;
  return IFD_SUCCESS;
}

RESPONSECODE CopyByte(UCHAR byte, PDWORD length, PUCHAR value) {
  return CopyOut(&byte, 1, length, value);
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  if (DeviceName == nullptr) return RefuseChannel(Lun, "no DEVICENAME given");
  std::string problem;
  const auto device = krdx::pcsc::ParseDeviceName(DeviceName, &problem);
  if (!device) {
    return RefuseChannel(Lun, "DEVICENAME \"" + std::string(DeviceName) + "\": " + problem);
  }
  std::lock_guard<std::mutex> lock(g_libraryLock);
  return CreateSlot(Lun, DeviceName, *device);
}

// A reader.conf entry without DEVICENAME: CHANNELID n is the serial port /dev/pcsc/n.
RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
  krdx::pcsc::DeviceName device;
  device.link = krdx::pcsc::DeviceName::Link::kSerial;
  device.address = "/dev/pcsc/" + std::to_string(Channel);
  std::lock_guard<std::mutex> lock(g_libraryLock);
  return CreateSlot(Lun, device.address, device);
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  return g_slots.erase(Lun) != 0 ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  if (Length == nullptr || Value == nullptr) return IFD_COMMUNICATION_ERROR;
  std::lock_guard<std::mutex> lock(g_libraryLock);
  CardSlot* slot = SlotOf(Lun);
  if (slot == nullptr) return IFD_COMMUNICATION_ERROR;
  switch (Tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING:
      return CopyOut(slot->atr().data(), static_cast<DWORD>(slot->atr().size()), Length, Value);
    case TAG_IFD_SIMULTANEOUS_ACCESS:
      return CopyByte(static_cast<UCHAR>(kMaxReaders), Length, Value);
    case TAG_IFD_THREAD_SAFE:       // one lock for every reader: no two at once
    case TAG_IFD_SLOT_THREAD_SAFE:
      return CopyByte(0, Length, Value);
    case TAG_IFD_SLOTS_NUMBER:
      return CopyByte(1, Length, Value);
    case SCARD_ATTR_VENDOR_NAME:
      return CopyOut(kVendorName, sizeof kVendorName, Length, Value);
    default:
      return IFD_ERROR_TAG;
  }
}

RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD /*Tag*/, DWORD /*Length*/, PUCHAR /*Value*/) {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  return SlotOf(Lun) != nullptr ? IFD_ERROR_TAG : IFD_COMMUNICATION_ERROR;
}

// Contactless cards have no protocol to negotiate: T=0 and T=1 (both in the ATR) are
// taken as they are.
RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR /*Flags*/,
                                       UCHAR /*PTS1*/, UCHAR /*PTS2*/, UCHAR /*PTS3*/) {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  if (SlotOf(Lun) == nullptr) return IFD_COMMUNICATION_ERROR;
  return Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1
             ? IFD_SUCCESS
             : IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  if (Atr == nullptr || AtrLength == nullptr) return IFD_COMMUNICATION_ERROR;
  const DWORD capacity = *AtrLength;
  *AtrLength = 0;
  std::lock_guard<std::mutex> lock(g_libraryLock);
  CardSlot* slot = SlotOf(Lun);
  if (slot == nullptr) return IFD_COMMUNICATION_ERROR;
  if (Action == IFD_POWER_DOWN) {
    slot->PowerDown();
    return IFD_SUCCESS;
  }
  if (Action != IFD_POWER_UP && Action != IFD_RESET) return IFD_NOT_SUPPORTED;
  if (slot->PowerUp() != CardSlot::Result::kOk) return IFD_ERROR_POWER_ACTION;
  DWORD length = capacity;
  const RESPONSECODE copied =
      CopyOut(slot->atr().data(), static_cast<DWORD>(slot->atr().size()), &length, Atr);
  if (copied == IFD_SUCCESS) *AtrLength = length;
  return copied;
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                               DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                               PSCARD_IO_HEADER RecvPci) {
  if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
  const DWORD capacity = *RxLength;
  *RxLength = 0;
  if (TxBuffer == nullptr || TxLength == 0 || RxBuffer == nullptr) return IFD_COMMUNICATION_ERROR;
  std::lock_guard<std::mutex> lock(g_libraryLock);
  CardSlot* slot = SlotOf(Lun);
  if (slot == nullptr) return IFD_COMMUNICATION_ERROR;
  if (!slot->powered()) return IFD_ICC_NOT_PRESENT;
  Bytes answer;
  if (slot->Transmit(TxBuffer, TxLength, answer) != CardSlot::Result::kOk) {
    return IFD_COMMUNICATION_ERROR;
  }
  DWORD length = capacity;
  const RESPONSECODE copied =
      CopyOut(answer.data(), static_cast<DWORD>(answer.size()), &length, RxBuffer);
  if (copied != IFD_SUCCESS) return copied;
  *RxLength = length;
  if (RecvPci != nullptr) {
    RecvPci->Protocol = SendPci.Protocol;
    RecvPci->Length = 0;
  }
  return IFD_SUCCESS;
}

// No reader functions beyond the card's: the feature list is empty, anything else is
// not supported.
RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR /*TxBuffer*/,
                         DWORD /*TxLength*/, PUCHAR /*RxBuffer*/, DWORD /*RxLength*/,
                         LPDWORD pdwBytesReturned) {
  if (pdwBytesReturned == nullptr) return IFD_COMMUNICATION_ERROR;
  *pdwBytesReturned = 0;
  std::lock_guard<std::mutex> lock(g_libraryLock);
  if (SlotOf(Lun) == nullptr) return IFD_COMMUNICATION_ERROR;
  return dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST ? IFD_SUCCESS : IFD_ERROR_NOT_SUPPORTED;
}

// A link that is down reads "no card" rather than an error: pcscd drops a reader whose
// first presence check fails, and this one may come (back) later.
RESPONSECODE IFDHICCPresence(DWORD Lun) {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  CardSlot* slot = SlotOf(Lun);
  if (slot == nullptr) return IFD_COMMUNICATION_ERROR;
  return slot->CardPresent() ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

}  // extern "C"
