// The console shows krdx's output as UTF-8 (names and addresses are Chinese text); the
// console's own code page comes back when krdx ends.
#include <windows.h>

namespace {

class Utf8Console {
 public:
  Utf8Console() : previous_(GetConsoleOutputCP()) { SetConsoleOutputCP(CP_UTF8); }
  ~Utf8Console() {
    if (previous_ != 0) SetConsoleOutputCP(previous_);
  }

 private:
  UINT previous_;
};

const Utf8Console g_utf8Console;

}  // namespace
