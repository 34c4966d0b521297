// One reader's link through the library: opened on demand, dropped when an exchange
// shows the link itself failed (so that the next call opens it afresh: a reader plugged
// back in or a simulator restarted needs no restart of pcscd), and the reader's card
// family switched only when it changes.
//
// Not thread-safe: the driver calls it with its one library lock held.
#pragma once

#include "krdxReadCardDriver.h"
#include "pcsc/DeviceName.h"

namespace krdx::pcsc {

class ReaderLink {
 public:
  explicit ReaderLink(DeviceName device);
  ~ReaderLink();
  ReaderLink(const ReaderLink&) = delete;
  ReaderLink& operator=(const ReaderLink&) = delete;

  // The open handle, opening the link first when needed; KRDX_INVALID_HANDLE when it
  // does not open.
  KRDX_HANDLE Handle();
  bool IsOpen() const { return handle_ != KRDX_INVALID_HANDLE; }
  // Switches the reader to Type 'A' or 'B' cards unless it is there already.
  bool UseFamily(char letter);
  // After a library call failed: drops the link when the failure was the link's own
  // (nothing sent, no answer, an empty or corrupt answer) rather than the reader's
  // report about the card. Returns true when the link was dropped.
  bool NoteFailure();
  void Close();

 private:
  KRDX_HANDLE Open() const;

  DeviceName device_;
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
  char family_ = 0;
};

}  // namespace krdx::pcsc
