// velmora-invoke: runs one command through the program's own dispatcher and platform layer,
// so that the native side can be tried and tested without a window. A developer tool, never
// shipped to users.
//
//   velmora-invoke [--dogfood=DIR] COMMAND [ARGS_JSON]
//
// - The arguments before COMMAND that begin with "-" go through the program's own
//   command-line rule: the last "--dogfood=DIR" fills the dogfood slot as the program's
//   start-up does, and every other one (such as "--dogfood" or "--Dogfood=x") is ignored.
// - ARGS_JSON, when given, is the argument object; without it the call has no argument object.
// - Standard output gets exactly one line: the answer as JSON (the success value, or the
//   failure text as a JSON string).
// - Exit status: 0 success, 1 failure of the command or of its arguments, 2 unknown command
//   (the answer is then the bridge's `unknown command "NAME"` text), 64 when its own
//   arguments are unusable (no COMMAND, ARGS_JSON not a JSON object, an extra argument, an
//   empty or relative dogfood folder), with
//   a message on standard error and nothing on standard output; 74 when the answer cannot be
//   written.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/dogfood.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/win32/wide_win32.h"
#endif

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUnknownCommand = 2;
constexpr int kUsage = 64;
constexpr int kInternal = 70;
constexpr int kOutputError = 74;

constexpr const char* kUsageLine = "usage: velmora-invoke [--dogfood=DIR] COMMAND [ARGS_JSON]\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "velmora-invoke: %s\n%s", message.c_str(), kUsageLine);
  return kUsage;
}

int print_answer(const std::string& json, int status) {
  const std::string line = json + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "velmora-invoke: could not write the answer\n");
    return kOutputError;
  }
  return status;
}

int invoke(const std::vector<std::string>& args) {
  std::size_t next = 0;
  std::vector<std::string> options;
  while (next < args.size() && !args[next].empty() && args[next].front() == '-') {
    options.push_back(args[next++]);
  }
  if (next == args.size()) return usage_error("no COMMAND given");
  const std::string command = args[next++];

  nlohmann::json call_args;  // null: the call carries no argument object
  if (next < args.size()) {
    const std::string& text = args[next++];
    call_args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (call_args.is_discarded() || !call_args.is_object()) {
      return usage_error("ARGS_JSON is not a JSON object: " + text);
    }
  }
  if (next < args.size()) return usage_error("unexpected argument: " + args[next]);

  velmora::SystemPlatform system;
  if (auto directory = velmora::dogfood_directory_from(options)) {
    if (auto problem =
            velmora::dogfood_directory_problem(*directory, system.platform().files.path_style())) {
      return usage_error(*problem);
    }
    velmora::process_dogfood_slot().fill(std::move(*directory));
  }

  const velmora::Dispatcher dispatcher(system.platform(), velmora::process_dogfood_slot());
  const auto answer = dispatcher.dispatch(command, call_args);
  if (!answer) {
    return print_answer(velmora::failure_answer(velmora::unknown_command_text(command)).json,
                        kUnknownCommand);
  }
  return print_answer(answer->json, answer->success ? kSuccess : kFailure);
}

int guarded_invoke(const std::vector<std::string>& args) {
  try {
    return invoke(args);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora-invoke: %s\n", error.what());
    return kInternal;
  }
}

}  // namespace

#ifdef _WIN32

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the answer line ends in "\n" alone
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(velmora::win32::to_utf8_lossy(argv[i]));
  return guarded_invoke(args);
}

#else

int main(int argc, char** argv) {
  return guarded_invoke(std::vector<std::string>(argv + 1, argv + argc));
}

#endif
