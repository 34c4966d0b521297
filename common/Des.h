// DES (FIPS 46-3) and two-key triple DES in ECB mode over hexadecimal text.
//
// Data and keys are text, 16 hexadecimal digits for each 8-byte block or key, most
// significant nibble first; digits of either case are read, results are upper case.
// The key schedule is one process-wide area rebuilt by every DesHex call, without a lock.
#pragma once

#include <string>

namespace krdx {

// Direction values of DesHex and TripleDesHex; any non-zero direction decrypts.
constexpr int kDesEncrypt = 0;
constexpr int kDesDecrypt = 1;

// Enciphers (direction 0) or deciphers each 16-digit piece of data with the key made of
// the first 16 digits of key. On encryption a short last piece is completed with "80"
// and then "0" digits; a length that is a multiple of 16 gets no extra block.
//
// Inputs that no caller of the library produces are read this way:
// - a character that is not a hexadecimal digit counts as the digit 0;
// - a key text shorter than 16 characters is completed with "0" digits;
// - on decryption a short last piece is completed with "0" digits (nothing is removed).
std::string DesHex(const std::string& data, const std::string& key, int direction);

// Encrypt-decrypt-encrypt (or decrypt-encrypt-decrypt) with the two 16-digit halves of a
// 32-digit key. Any other key length writes the GBK text "密钥长度错" and a line feed to
// standard output and returns an empty text.
std::string TripleDesHex(const std::string& data, const std::string& key, int direction);

}  // namespace krdx
