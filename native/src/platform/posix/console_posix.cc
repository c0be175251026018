// The standard streams on POSIX: plain descriptors, UTF-8 as it stands, isatty for a terminal.

#include "platform/posix/console_posix.h"

#include <unistd.h>

#include <cerrno>

namespace velmora {
namespace posix {
namespace {

class PosixConsole final : public Console {
 public:
  PosixConsole(int input, int output, int error) : input_(input), output_(output), error_(error) {}

  bool input_is_terminal() override { return ::isatty(input_) == 1; }
  bool error_is_terminal() override { return ::isatty(error_) == 1; }
  bool write_output(std::string_view text) override { return write_all(output_, text); }
  bool write_error(std::string_view text) override { return write_all(error_, text); }

  // A byte at a time, so that nothing after the line is taken from whoever reads next.
  std::optional<std::string> read_line() override {
    std::string line;
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(input_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
      if (byte == '\n') break;
      line += byte;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  static bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int input_;
  int output_;
  int error_;
};

}  // namespace

std::unique_ptr<Console> make_console(int input, int output, int error) {
  return std::make_unique<PosixConsole>(input, output, error);
}

}  // namespace posix

std::unique_ptr<Console> make_system_console() {
  return posix::make_console(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace velmora
