# Writes OUTPUT, a C++ source holding each of FILES as bytes, for service/PageFiles.h.
# Run as cmake -DOUTPUT=... -DFILES=a;b;c -P EmbedFiles.cmake.
set(entries "")
set(arrays "")
set(index 0)
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"/${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT} "// Made by EmbedFiles.cmake from service/page/; do not edit.
#include \"service/PageFiles.h\"

namespace krdx::service {
namespace {
${arrays}}  // namespace

const std::vector<PageFile>& PageFiles() {
  static const std::vector<PageFile> files = {
${entries}  };
  return files;
}

}  // namespace krdx::service
")
