// The POSIX console on pipes and on a pseudo-terminal.

#include "platform/posix/console_posix.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/descriptor_posix.h"

namespace velmora {
namespace {

using posix::Fd;

// Checks the POSIX console through real descriptors: the test keeps both ends of each pipe, gives
// the console one and plays the other side itself. Output is read back after the write ends are
// closed, and input is written before the first read, so a single thread can do both while the
// bytes fit in the pipe's buffer. A pseudo-terminal covers the case where isatty must say yes.
struct Pipe {
  Fd read_end;
  Fd write_end;
};

Pipe make_pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {Fd(fds[0]), Fd(fds[1])};
}

// Reads to end of file, which a pipe reports only once its write end is closed everywhere; with
// one still open this would block.
std::string drain(Fd& read_end) {
  std::string bytes;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  return bytes;
}

TEST(PosixConsole, PipesAreNoTerminalAndCarryTheBytesAsTheyAre) {
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const auto console =
      posix::make_console(in.read_end.get(), out.write_end.get(), err.write_end.get());
  EXPECT_FALSE(console->input_is_terminal());
  EXPECT_FALSE(console->error_is_terminal());
  EXPECT_TRUE(
      console->write_output("Gr\xC3\xB6\xC3\x9F"
                            "e\n"));
  EXPECT_TRUE(console->write_error("Waiting for WSL\xE2\x80\xA6\n"));
  out.write_end.reset();
  err.write_end.reset();
  EXPECT_EQ(drain(out.read_end),
            "Gr\xC3\xB6\xC3\x9F"
            "e\n");
  EXPECT_EQ(drain(err.read_end), "Waiting for WSL\xE2\x80\xA6\n");

  // Lines end at LF, a CR before it goes too; what follows a line stays for the next read.
  const std::string typed = "yes\r\nno\nlast";
  ASSERT_EQ(::write(in.write_end.get(), typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  // With the write end closed, the unfinished "last" ends at end of file instead of waiting for a
  // newline.
  in.write_end.reset();
  EXPECT_EQ(console->read_line(), "yes");
  EXPECT_EQ(console->read_line(), "no");
  EXPECT_EQ(console->read_line(), "last");
  EXPECT_EQ(console->read_line(), std::nullopt);
}

TEST(PosixConsole, AnEmptyLineIsALineAndAClosedStreamIsNone) {
  Pipe in = make_pipe();
  const auto console = posix::make_console(in.read_end.get(), -1, -1);
  ASSERT_EQ(::write(in.write_end.get(), "\n", 1), 1);
  in.write_end.reset();
  EXPECT_EQ(console->read_line(), "");
  EXPECT_EQ(console->read_line(), std::nullopt);
  // Descriptor -1 makes write fail with EBADF, which is not retried, so the call gives false.
  EXPECT_FALSE(console->write_output("lost"));
}

TEST(PosixConsole, APseudoTerminalIsATerminal) {
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  // The console closes nothing it is given, so these two own the descriptors.
  const Fd controller_end(controller);
  const Fd terminal_end(terminal);
  const auto console = posix::make_console(terminal, terminal, terminal);
  EXPECT_TRUE(console->input_is_terminal());
  EXPECT_TRUE(console->error_is_terminal());
}

}  // namespace
}  // namespace velmora
