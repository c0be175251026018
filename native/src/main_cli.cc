// velmora (velmora.exe on Windows): the program's commands from a terminal or a script,
// through the program's own dispatcher and platform layer.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/dispatcher.h"
#include "core/dogfood.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/lock_file.h"
#include "platform/platform.h"

#ifdef _WIN32
#include "platform/win32/wide_win32.h"
#endif

namespace {

int run_cli(const std::vector<std::string>& args) {
  using namespace velmora;
  const auto console = make_system_console();
  try {
    SystemPlatform system;
    const auto locks = make_system_lock_files();
    const Dispatcher dispatcher(system.platform(), process_dogfood_slot());
    // Chosen once, as the window's program chooses it.
    const cli::Texts texts(chosen_language(system.platform().environment));
    const cli::Surroundings world{
        .dispatch =
            [&dispatcher](std::string_view command, const nlohmann::json& command_args) {
              return dispatcher.dispatch(command, command_args);
            },
        .console = *console,
        .locks = *locks,
        .files = system.platform().files,
        .environment = system.platform().environment,
        .texts = texts,
    };
    return cli::run(args, world);
  } catch (const std::exception& error) {
    (void)console->write_error(std::string("velmora: ") + error.what() + "\n");
    return cli::kFailed;
  }
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16, so that they keep every character whatever the code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(velmora::win32::to_utf8_lossy(argv[i]));
  return run_cli(args);
}
#else
int main(int argc, char** argv) {
  return run_cli({argv + 1, argv + argc});
}
#endif
