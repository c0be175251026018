#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The standard streams of a command-line program, as a person or a script sees them. Texts
// are UTF-8; on a Windows console they are written and read as UTF-16, so that they show
// whatever the console's code page.
class Console {
 public:
  virtual ~Console() = default;

  // Whether the stream is a terminal (on Windows a console) rather than a file or a pipe.
  virtual bool input_is_terminal() = 0;
  virtual bool error_is_terminal() = 0;
  // False when the text could not be written whole.
  virtual bool write_output(std::string_view text) = 0;
  virtual bool write_error(std::string_view text) = 0;
  // One line of input without its line end; nothing at the end of the input.
  virtual std::optional<std::string> read_line() = 0;
};

// The process's own standard streams.
std::unique_ptr<Console> make_system_console();

}  // namespace velmora
