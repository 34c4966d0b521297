#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace krdx::test {
namespace {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int* out,
            int* err, char* const* environment = environ) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  *out = outPipe[0];
  *err = errPipe[0];
  return pid;
}

// "NAME=VALUE" strings: this process's environment with the changes made.
std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) entries.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal, as after a timeout in Run, counts as -1.
  return -1;
}

}  // namespace

ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  int timeoutSeconds) {
  return Run(program, args, EnvironmentChanges{}, timeoutSeconds);
}

ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const EnvironmentChanges& changes, int timeoutSeconds) {
  ProcessResult result;
  int out = -1, err = -1;
  std::vector<std::string> entries = ChangedEnvironment(changes);
  std::vector<char*> environment;
  for (std::string& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  const pid_t pid = Spawn(program, args, &out, &err, environment.data());
  if (pid < 0) return result;
  const long long deadline = NowMs() + timeoutSeconds * 1000LL;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  while (open > 0 && NowMs() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open;
      } else {
        (fd.fd == out ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = ExitStatus(status);
  return result;
}

Background::Background(const std::string& program, const std::vector<std::string>& args) {
  int err = -1;
  pid_ = Spawn(program, args, &out_, &err);
  if (err >= 0) close(err);  // diagnostics are not needed; closing keeps the pipe from filling
}

Background::~Background() {
  if (pid_ > 0) {
    Kill(SIGKILL);
    Wait();
  }
  if (out_ >= 0) close(out_);
}

std::string Background::ReadLine(int timeoutSeconds) {
  const long long deadline = NowMs() + timeoutSeconds * 1000LL;
  while (pending_.find('\n') == std::string::npos && NowMs() < deadline) {
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = pending_.find('\n');
  if (end == std::string::npos) return "";
  std::string line = pending_.substr(0, end);
  // Text after the line is kept: if one read brings "a\nb\n", this call returns "a" and the next
  // returns "b" without polling.
  pending_.erase(0, end + 1);
  return line;
}

void Background::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int Background::Wait(int timeoutSeconds) {
  if (pid_ <= 0) return -1;
  const long long deadline = NowMs() + timeoutSeconds * 1000LL;
  int status = 0;
  while (NowMs() < deadline) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The status can be collected once; a second Wait returns -1.
      pid_ = -1;
      return ExitStatus(status);
    }
    usleep(10000);
  }
  return -1;
}

}  // namespace krdx::test
