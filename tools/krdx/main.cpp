// krdx: a host program of the driver library, reaching the reader only through its exports.
#include <CLI/CLI.hpp>

#include <cctype>
#include <functional>
#include <iostream>
#include <sstream>

#include "Commands.h"
#include "ExitCodes.h"
#include "FailureText.h"
#include "host/CardJson.h"
#include "Doctor.h"
#include "LinkKind.h"
#include "ServeCommand.h"
#if KRDX_HAVE_WLT
#include "WltCommands.h"
#endif

namespace {

using namespace krdx::cli;

// On the main command and on every subcommand that opens the reader, so that each
// subcommand's --help lists them and they may come before or after its name.
void AddLinkOptions(CLI::App& app, LinkOptions& link) {
  app.add_option("--port", link.port,
                 "Reader link: empty for USB; for TCP a dotted IPv4 address, a host name or "
                 "ADDRESS:PORT; otherwise a serial device (ttyUSB0 or /dev/ttyUSB0)");
  app.add_option("--vid", link.vendorOrTcpPort,
                 "USB vendor id (default 0x051A), or on TCP the port, 1 to 65535 (default 12345)")
      ->each([&link](const std::string&) { link.vendorGiven = true; });
  app.add_option("--pid", link.productId, "USB product id (default 0x511B)");
  app.add_option("--index", link.index, "Which of several matching USB readers (from 0)");
  app.add_option("--link-timeout", link.linkTimeout,
                 "Link time-out, 0 means 1: on TCP in seconds (0 to " +
                     std::to_string(kMaxTcpLinkTimeoutSeconds) + "), on serial in milliseconds "
                     "(0 to " + std::to_string(kMaxSerialLinkTimeoutMs) +
                     ", taken in whole seconds); not used on USB");
  app.add_flag("-v,--verbose", link.verbose, "Say more about what happens");
}

CLI::App* AddReaderCommand(CLI::App& app, const std::string& name, const std::string& about,
                           LinkOptions& link) {
  CLI::App* command = app.add_subcommand(name, about);
  command->fallthrough();
  AddLinkOptions(*command, link);
  return command;
}

// id-read --json promises one JSON object on standard output whatever happens, usage errors
// included, and CLI11 reports some of those before any command runs.
bool g_usageAsJson = false;

bool AsksForJsonRead(int argc, char** argv) {
  bool read = false, json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    read = read || arg == "id-read";
    json = json || arg == "--json";
  }
  return read && json;
}

void PrintUsageJson(const std::string& message) {
  if (!g_usageAsJson) return;
  nlohmann::json out = krdx::host::ErrorJson(kExitUsage, "USAGE", message);
  krdx::cli::AddChineseSentence(out);
  out["ok"] = false;
  std::cout << krdx::host::JsonText(out) << "\n";
}

int UsageError(const std::string& message) {
  std::cerr << "krdx: " << message << "\n";
  PrintUsageJson(message);
  return kExitUsage;
}

// Runs a command only when the link options make sense for their link; a host name that
// --port gives is resolved first, since the driver takes dotted addresses only.
int RunWithLink(LinkOptions& link, const std::function<int()>& command) {
  std::string problem = ResolveLinkPort(link);
  if (problem.empty()) problem = CheckLinkOptions(link);
  if (!problem.empty()) return UsageError(problem);
  if (link.verbose && !link.portName.empty()) {
    std::cerr << "krdx: " << link.portName << " is " << link.port << ": " << DescribeLink(link)
              << "\n";
  }
  return command();
}

// The photo commands' messages, each line with the program's prefix.
[[maybe_unused]] int RunPrefixed(const std::function<int(std::ostream&)>& command) {
  std::ostringstream messages;
  const int result = command(messages);
  std::istringstream lines(messages.str());
  for (std::string line; std::getline(lines, line);) std::cerr << "krdx: " << line << "\n";
  return result;
}

// CLI11 says only that a subcommand is required when the word given is none of them.
bool ReportUnknownSubcommand(const CLI::App& app) {
  const std::vector<std::string> rest = app.remaining();
  if (rest.empty() || rest.front().empty() || rest.front()[0] == '-') return false;
  std::string names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  std::cerr << "krdx: unknown subcommand '" << rest.front() << "'; the subcommands are " << names
            << " (see krdx --help)\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"krdx: drive a KRDX contactless card reader and read identity cards"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Help for every subcommand");
  app.set_version_flag("--version", "krdx " KRDX_VERSION);
#if !KRDX_HAVE_WLT
  app.footer("This build has no wlt command (WLT photo encoding needs libpng, which this "
             "system's build goes without); an identity read's photo is decoded all the same.");
#endif
  LinkOptions link;
  AddLinkOptions(app, link);
  int result = kExitOk;
  auto withLink = [&](const std::function<int()>& command) {
    return [&link, &result, command] { result = RunWithLink(link, command); };
  };

  auto* info = AddReaderCommand(app, "info", "Open the reader and print its device number and MCU serial", link);
  info->callback(withLink([&] { return RunInfo(link); }));

  int beeps = 1;
  auto* beep = AddReaderCommand(app, "beep", "Sound the reader's beeper N times", link);
  beep->add_option("N", beeps, "How many times, 1 to 20 (default 1)")->check(CLI::Range(1, 20));
  beep->callback(withLink([&] { return RunBeep(link, beeps); }));

  std::string letter;
  auto* cardType = AddReaderCommand(app, "card-type", "Set the card type the reader works with", link);
  cardType->add_option("TYPE", letter, "A, B, C or F")->required()->check(
      CLI::IsMember({"A", "B", "C", "F"}, CLI::ignore_case));
  cardType->callback(withLink([&] { return RunCardType(link, letter); }));

  std::string scanType;
  auto* scan = AddReaderCommand(app, "scan", "Look for a card: Type A request, anticollision and "
                                "select (ATQA, UID, SAK), then, when no Type A card answers, a "
                                "Type B request (ATQB, PUPI)", link);
  scan->add_option("--type", scanType, "Look for one kind only: a or b")
      ->check(CLI::IsMember({"a", "b"}, CLI::ignore_case));
  scan->callback(withLink([&] { return RunScan(link, scanType); }));

  std::vector<std::string> apdus;
  auto* apdu = AddReaderCommand(app, "apdu", "Activate a CPU card and send each APDU (hexadecimal)", link);
  apdu->add_option("HEX", apdus, "APDUs, e.g. 00A4040000 0084000008")->required();
  apdu->callback(withLink([&] { return RunApdu(link, apdus); }));

  auto* idNumber = AddReaderCommand(app, "id-number", "Print the identity card's chip serial: 16 "
                                    "hexadecimal digits that the card gives without a security "
                                    "module, not the 18-digit citizen ID number (id-read prints "
                                    "that)", link);
  idNumber->callback(withLink([&] { return RunIdNumber(link); }));

  IdReadOptions idRead;
  bool noProgress = false;
  auto* read = AddReaderCommand(app, "id-read", "Read the identity card through a security-module server", link);
  read->add_option("--server", idRead.server, "The server as ADDRESS:PORT, a dotted IPv4 address "
                   "or a host name and a port (192.0.2.7:7100)")->required();
  read->add_option("--timeout", idRead.timeoutSeconds,
                   "Server time-out in seconds, 1 to 3600 (default 5). It bounds the connection "
                   "and each wait for one of the server's replies, not the whole read: a server "
                   "that falls silent after the card's files were read costs TIMEOUT + 4 s "
                   "(two shorter tries of 2 s each) plus the card's own time, about 1 s")
      ->check(CLI::Range(1, 3600));
  read->add_option("--out", idRead.outDir,
                   "Folder to write photo.jpg, photo.wlt and text.bin into, made if missing "
                   "(default: the current folder)");
  read->add_flag("--json", idRead.json,
                 "Print one JSON object instead of text, also on failure (\"ok\": false)");
  read->add_flag("--no-progress", noProgress, "Do not draw the progress bar");
  read->callback(withLink([&] {
    idRead.progress = !noProgress;
    return RunIdRead(link, idRead);
  }));

  DoctorOptions doctor;
  auto* doc = AddReaderCommand(app, "doctor", "Check every way of reaching a reader and say how to fix it; "
                               "exits 0 only when nothing needs fixing", link);
  doc->add_option("--server", doctor.server,
                  "Also check a security-module server ADDRESS:PORT: that it answers the status "
                  "question an identity read starts with");
  doc->add_flag("--found-is-ok", doctor.foundIsOk,
                "Exit 0 whenever a reader answers, even when other checks ask for a fix");
  doc->callback(withLink([&] { return RunDoctor(link, doctor); }));

  bool errorsJson = false;
  auto* errors = app.add_subcommand("errors", "List every error code with its name and meaning");
  errors->add_flag("--json", errorsJson, "One JSON object: {\"reader\": [...], \"identity\": [...], \"service\": [...]}");
  errors->callback([&] { result = RunErrors(errorsJson); });

  auto* serve = AddReaderCommand(app, "serve", "Serve the reader to web pages on this computer "
                                 "(HTTP on the loopback address)", link);
  serve->callback(withLink(AddServeOptions(*serve, link)));

#if KRDX_HAVE_WLT
  auto* wlt = app.add_subcommand("wlt", "Encode and decode WLT photos");
  wlt->require_subcommand(1);
  std::string in, out, mask = "auto";
  auto* encode = wlt->add_subcommand("encode", "Encode a BMP, PPM or PNG picture as a 1024-byte WLT photo");
  encode->add_option("IN", in, "Picture file")->required();
  encode->add_option("OUT", out, "WLT file to write")->required();
  encode->add_option("--mask", mask, "Subject mask: a mask file, auto or none (default auto)");
  encode->callback([&] {
    result = RunPrefixed([&](std::ostream& err) { return RunWltEncode(in, out, mask, err); });
  });
  auto* decode = wlt->add_subcommand("decode", "Decode a WLT photo into a BMP or JPEG file");
  decode->add_option("IN", in, "WLT file")->required();
  decode->add_option("OUT", out, "BMP or JPG file to write")->required();
  decode->callback([&] {
    result = RunPrefixed([&](std::ostream& err) { return RunWltDecode(in, out, err); });
  });
#endif

  g_usageAsJson = AsksForJsonRead(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::RequiredError& e) {
    if (!ReportUnknownSubcommand(app)) app.exit(e);
    PrintUsageJson(e.what());
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    PrintUsageJson(e.what());
    return kExitUsage;
  }
  return result;
}
