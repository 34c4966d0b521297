// A card's text, photo and JSON leave no copy behind once their answer has gone out, and
// the process keeps them out of core dumps (the OS side in posix/ and win32/).
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace krdx::service {

// Zeroes `size` bytes in a way the compiler may not leave out (explicit_bzero,
// SecureZeroMemory).
void SecureZero(void* data, size_t size);

// Zeroes the text's bytes, then empties it.
void WipeText(std::string& text);
// Zeroes every text in the value, then empties it.
void WipeJson(nlohmann::json& value);
// The value as compact UTF-8 JSON (invalid UTF-8 replaced), made without leaving a
// partial copy in memory on the way (a growing string frees its shorter buffers).
std::string JsonTextLeavingNoCopy(const nlohmann::json& value);

// Keeps the process's memory out of core dumps and away from other processes of the
// same user (Linux: not dumpable). Windows has no such switch for a process: there it
// keeps the process's crashes out of Windows Error Reporting. False when refused.
bool KeepOutOfDumps();

}  // namespace krdx::service
