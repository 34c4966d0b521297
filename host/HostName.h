// Host names on the command line: the library takes dotted IPv4 addresses only, so the front
// ends resolve a name ("localhost", a desk's reader by name) to one before they pass it on.
#pragma once

#include <string>

namespace krdx::host {

// Plain dotted IPv4 text: four decimal numbers from 0 to 255 and nothing else, no blanks.
bool IsPlainDottedQuad(const std::string& text);

// The first IPv4 address of `name` in dotted form: the text itself when it is already one,
// else what the system's resolver gives. False, with the resolver's reason in `error` when
// asked, when the name has no IPv4 address.
bool ResolveIPv4(const std::string& name, std::string& address, std::string* error = nullptr);

}  // namespace krdx::host
