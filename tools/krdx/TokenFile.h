// The token of krdx serve --token-file: the file's first line, kept private as ssh keeps
// its keys.
#pragma once

#include <string>

namespace krdx::cli {

constexpr size_t kShortestToken = 16;  // characters

// Reads the token from the first line of `path`, trimmed at both ends as the page trims
// a typed token (JavaScript's String.prototype.trim). False with the reason and its remedy
// in `error` when the file cannot be read, when group or others may use it, or when the
// token is shorter than kShortestToken or not of visible ASCII characters (what a browser
// can send in a header).
bool LoadTokenFile(const std::string& path, std::string& token, std::string& error);

// `text` without the blanks and line ends that JavaScript's trim() takes from its ends:
// ASCII blanks, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
// and U+FEFF (the byte-order mark that some editors put first).
std::string TrimLikeThePage(const std::string& text);

}  // namespace krdx::cli
