#include "service/ErrorWords.h"

namespace krdx::service {

std::string ReaderErrorName(int32_t code) {
  switch (code) {
    case 0: return "READER_OK";
    case 1: return "READER_NOT_SENT";
    case 3: return "READER_NO_ANSWER";
    case 4: return "READER_EMPTY_ANSWER";
    case 5: return "READER_BAD_CHECKSUM";
    default: return "READER_REFUSED";
  }
}

std::string ReaderErrorSentence(int32_t code) {
  switch (code) {
    case 0: return "The reader did what it was asked.";
    case 1: return "The command could not be sent to the reader; check its cable or address.";
    case 3: return "Nothing came back from the reader: the link to it is broken. Check that it "
                   "is plugged in and powered.";
    case 4: return "The reader sent an empty answer; unplug it and plug it in again.";
    case 5: return "The reader's answer was damaged on the way; try again.";
    default:
      return "The reader refused the command (reader error " + std::to_string(code) +
             "): is a card on the reader?";
  }
}

std::string IdentityErrorName(int32_t code) { return "TIEC_" + std::to_string(code); }

std::string IdentityErrorSentence(int32_t code) {
  switch (code) {
    case 2: case 3:
      return "No identity card answered: place the card flat on the reader.";
    case 13: case 15: case 17: case 18: case 23: case 40: case 41: case 42:
      return "The security-module server broke off the read; try again, or ask its operator.";
    case 24:
      return "The security-module server cannot be reached; check that it runs and that its "
             "address is right.";
    case 25:
      return "The security-module server is busy; try again in a moment.";
    default:
      return "The identity card could not be read; hold it still on the reader and try again.";
  }
}

}  // namespace krdx::service
