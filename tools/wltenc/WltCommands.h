// The photo commands behind "krdx wlt encode" and "krdx wlt decode" (and krdx-wlt).
#pragma once

#include <ostream>
#include <string>

namespace krdx::wltenc {

// Process exit codes of the commands.
constexpr int kWltOk = 0;
constexpr int kWltFailed = 1;    // unreadable input, refused photo, write error
constexpr int kWltBadUsage = 2;  // an argument the command does not take

// Encodes a BMP, PPM or PNG picture (resampled to 102 x 126 when its size differs) into a
// 1024-byte WLT photo. mask: "auto" (subject against a uniform background), "none" (every
// pixel coded) or the path of a picture whose bright pixels mark the subject.
int RunWltEncode(const std::string& in, const std::string& outWlt, const std::string& mask,
                 std::ostream& err);

// Decodes a 1024-byte WLT photo with the driver library's decoder into a BMP file or, when the
// output name ends in .jpg or .jpeg, into the JPEG file the driver makes of it.
int RunWltDecode(const std::string& inWlt, const std::string& out, std::ostream& err);

}  // namespace krdx::wltenc

// The names the krdx command line calls.
using krdx::wltenc::RunWltDecode;
using krdx::wltenc::RunWltEncode;
