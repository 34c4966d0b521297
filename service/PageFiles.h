// The service's own page (HTML, CSS, JavaScript), built into the binary from service/page/.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace krdx::service {

struct PageFile {
  const char* path;  // "/index.html"
  const unsigned char* data;
  size_t size;
};

const std::vector<PageFile>& PageFiles();

// The Content-Type for a file name by its extension.
std::string ContentTypeOf(const std::string& path);

}  // namespace krdx::service
