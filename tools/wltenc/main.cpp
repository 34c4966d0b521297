// krdx-wlt: the WLT photo encoder and decoder on the command line.
//   krdx-wlt encode IN OUT.wlt [--mask FILE|auto|none]
//   krdx-wlt decode IN.wlt OUT.bmp|OUT.jpg
#include <iostream>
#include <string>

#include "WltCommands.h"

int main(int argc, char** argv) {
  const std::string usage =
      "usage: krdx-wlt encode IN OUT.wlt [--mask FILE|auto|none]\n"
      "       krdx-wlt decode IN.wlt OUT.bmp|OUT.jpg\n";
  if (argc >= 2 && std::string(argv[1]) == "encode" && (argc == 4 || argc == 6)) {
    std::string mask = "auto";
    if (argc == 6) {
      if (std::string(argv[4]) != "--mask") {
        std::cerr << usage;
        return krdx::wltenc::kWltBadUsage;
      }
      mask = argv[5];
    }
    return RunWltEncode(argv[2], argv[3], mask, std::cerr);
  }
  if (argc == 4 && std::string(argv[1]) == "decode") return RunWltDecode(argv[2], argv[3], std::cerr);
  std::cerr << usage;
  return krdx::wltenc::kWltBadUsage;
}
