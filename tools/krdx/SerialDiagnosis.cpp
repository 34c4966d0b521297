#include "SerialDiagnosis.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krdx::cli {
namespace {

std::string ProblemOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "no such device (is the adapter plugged in? 'ls /dev/ttyUSB* /dev/ttyACM*' lists "
             "serial adapters)";
    case EACCES:
    case EPERM:
      return "permission denied: join the dialout group (sudo usermod -aG dialout $USER, "
             "then log in again)";
    case EBUSY:
      return "the port is in use by another program";
    case EISDIR:
      return "not a serial port (it is a folder)";
    default:
      return std::strerror(error);
  }
}

}  // namespace

std::string SerialDevicePath(const std::string& portName) {
  return !portName.empty() && portName[0] == '/' ? portName : "/dev/" + portName;
}

std::string SerialOpenProblem(const std::string& devicePath) {
  const int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ProblemOfErrno(errno);
  std::string problem;
  if (!isatty(fd)) {
    problem = "not a serial port (the path is not a terminal device)";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = "the port is in use by another program";
  }
  close(fd);
  return problem;
}

}  // namespace krdx::cli
