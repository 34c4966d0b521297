// The field's control commands: cards placed on and taken off the simulated reader while
// it runs, one text line a command, for tests of hosts that watch for cards arriving.
//
//   place KIND [KIND ...]   the field holds these cards (kinds as for --card), replacing
//                           what was there                                  -> "ok"
//   remove                  the field is empty                              -> "ok"
//   field                   the kinds on the field                          -> "ok a id" / "ok none"
//
// Anything else answers "error <reason>" and changes nothing. Safe to use from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sim/ReaderSim.h"

namespace krdx::sim {

class FieldControl {
 public:
  // `kinds` are the cards already on the field (from the command line), "none" for none.
  FieldControl(ReaderSim& sim, std::vector<std::string> kinds);

  // Runs one command line (without its end of line) and returns the answer line.
  std::string Run(const std::string& line);

  // Places the cards of these kinds; false (field unchanged) if a kind is unknown.
  bool Place(const std::vector<std::string>& kinds, std::string* unknown = nullptr);

 private:
  ReaderSim& sim_;
  std::mutex mutex_;
  std::vector<std::string> kinds_;
};

}  // namespace krdx::sim
