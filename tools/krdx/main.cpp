// krdx: a host program of the driver library, reaching the reader only through its exports.
#include <CLI/CLI.hpp>

#include <cctype>
#include <iostream>

#include "Commands.h"
#include "ExitCodes.h"
#include "Doctor.h"
#include "ServeCommand.h"
#if KRDX_HAVE_WLT
#include "WltCommands.h"
#endif

namespace {

using namespace krdx::cli;

void AddLinkOptions(CLI::App& app, LinkOptions& link) {
  app.add_option("--port", link.port,
                 "Reader link: empty for USB, a dotted IPv4 address for TCP, otherwise a "
                 "serial device path (/dev/ttyUSB0)");
  app.add_option("--vid", link.vendorOrTcpPort,
                 "USB vendor id (default 0x051A), or the TCP port (default 12345)");
  app.add_option("--pid", link.productId, "USB product id (default 0x511B)");
  app.add_option("--index", link.index, "Which of several matching USB readers (from 0)");
  app.add_option("--link-timeout", link.linkTimeout,
                 "Link time-out: seconds on TCP, milliseconds on serial (0 means 1)");
  app.add_flag("-v,--verbose", link.verbose, "Say more about what happens");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"krdx: drive a KRDX contactless card reader and read identity cards"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Help for every subcommand");
  LinkOptions link;
  AddLinkOptions(app, link);
  int result = kExitOk;

  auto* info = app.add_subcommand("info", "Open the reader and print its device number and MCU serial");
  info->fallthrough();
  info->callback([&] { result = RunInfo(link); });

  int beeps = 1;
  auto* beep = app.add_subcommand("beep", "Sound the reader's beeper N times");
  beep->fallthrough();
  beep->add_option("N", beeps, "How many times (default 1)")->check(CLI::Range(1, 20));
  beep->callback([&] { result = RunBeep(link, beeps); });

  std::string letter;
  auto* cardType = app.add_subcommand("card-type", "Set the card type the reader works with");
  cardType->fallthrough();
  cardType->add_option("TYPE", letter, "A, B, C or F")->required()->check(
      CLI::IsMember({"A", "B", "C", "F"}, CLI::ignore_case));
  cardType->callback([&] { result = RunCardType(link, letter); });

  auto* scan = app.add_subcommand("scan", "Type A request, anticollision and select; print ATQA, UID, SAK");
  scan->fallthrough();
  scan->callback([&] { result = RunScan(link); });

  std::vector<std::string> apdus;
  auto* apdu = app.add_subcommand("apdu", "Activate a CPU card and send each APDU (hexadecimal)");
  apdu->fallthrough();
  apdu->add_option("HEX", apdus, "APDUs, e.g. 00A4040000 0084000008")->required();
  apdu->callback([&] { result = RunApdu(link, apdus); });

  auto* idNumber = app.add_subcommand("id-number", "Print the identity card's number");
  idNumber->fallthrough();
  idNumber->callback([&] { result = RunIdNumber(link); });

  IdReadOptions idRead;
  auto* read = app.add_subcommand("id-read", "Read the identity card through a security-module server");
  read->fallthrough();
  read->add_option("--server", idRead.server, "The server as ADDRESS:PORT")->required();
  read->add_option("--timeout", idRead.timeoutSeconds, "Server time-out in seconds (default 5)");
  read->add_option("--out", idRead.outDir, "Folder for photo.jpg, photo.wlt, text.bin (default .)");
  read->add_flag("--json", idRead.json, "Print one JSON object instead of text");
  read->add_flag("!--no-progress", idRead.progress, "Do not draw the progress bar");
  read->callback([&] { result = RunIdRead(link, idRead); });

  DoctorOptions doctor;
  auto* doc = app.add_subcommand("doctor", "Check every way of reaching a reader and say how to fix it");
  doc->fallthrough();
  doc->add_option("--server", doctor.server, "Also check a security-module server ADDRESS:PORT");
  doc->callback([&] { result = RunDoctor(link, doctor); });

  AddServeCommand(app, link, result);

#if KRDX_HAVE_WLT
  auto* wlt = app.add_subcommand("wlt", "Encode and decode WLT photos");
  wlt->require_subcommand(1);
  std::string in, out, mask = "auto";
  auto* encode = wlt->add_subcommand("encode", "Encode a BMP, PPM or PNG picture as a 1024-byte WLT photo");
  encode->add_option("IN", in, "Picture file")->required();
  encode->add_option("OUT", out, "WLT file to write")->required();
  encode->add_option("--mask", mask, "Subject mask: a mask file, auto or none (default auto)");
  encode->callback([&] { result = RunWltEncode(in, out, mask, std::cerr); });
  auto* decode = wlt->add_subcommand("decode", "Decode a WLT photo into a BMP or JPEG file");
  decode->add_option("IN", in, "WLT file")->required();
  decode->add_option("OUT", out, "BMP or JPG file to write")->required();
  decode->callback([&] { result = RunWltDecode(in, out, std::cerr); });
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  return result;
}
