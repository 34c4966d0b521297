// Chinese sentences for krdx's own kinds of failure (bad arguments, files it cannot write, a
// reader it cannot open), whose English lines are written for the case at hand.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace krdx::cli {

// The generic Chinese sentence of the kind named "USAGE", "OUTPUT" or "READER_NO_HANDLE";
// "" for any other name.
std::string FailureSentenceZh(const std::string& name);

// An error object whose message_zh only repeats its English message gets the Chinese
// sentence of its kind, when there is one.
void AddChineseSentence(nlohmann::json& error);

}  // namespace krdx::cli
