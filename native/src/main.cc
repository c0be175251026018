#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/dogfood.h"
#include "exit_status.h"
#include "platform/jump_list.h"
#include "platform/platform.h"
#include "shell/dogfood_mode.h"
#include "shell/jump_list_update.h"
#include "shell/shell.h"

#ifdef _WIN32
#include "platform/win32/wide_win32.h"
#endif

namespace {

int status_of(const velmora::shell::RunFailure& failure) {
  using velmora::shell::RunFailure;
  switch (failure.stage) {
    case RunFailure::Stage::window:
      return velmora::exit_status::kWindowFailed;
    case RunFailure::Stage::already_running:
      return velmora::exit_status::kRunningWithoutWindow;
    case RunFailure::Stage::application:
      break;
  }
  return velmora::exit_status::kApplicationFailed;
}

int run_program(const std::vector<std::string>& args) {
  using namespace velmora;
  const std::optional<std::string> dogfood_directory = dogfood_directory_from(args);

  // Closing the window ends the child that a command waits for, so that the program ends at
  // once instead of when the child does.
  const auto stop = std::make_shared<StopSignal>();
  SystemPlatform system(stop);
  const PathStyle style = system.platform().files.path_style();
  const Dispatcher dispatcher(system.platform(), process_dogfood_slot());
  // Once, for the whole run: the page, the window and its boxes speak it.
  const std::string_view language = chosen_language(system.platform().environment);

  // Set at each start, once the window is there; the program goes on without it.
  const std::unique_ptr<JumpList> jump_list = make_system_jump_list();
  shell::JumpListUpdate jump_list_update(*jump_list, [](const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  });

  const shell::AppDefinition application{
      .assets = shell::page_assets(),
      .route = [&dispatcher](std::string_view command, const nlohmann::json& command_args)
          -> std::optional<Answer> { return dispatcher.dispatch(command, command_args); },
      .on_startup = [&dogfood_directory, style, language,
                     &jump_list_update](const shell::AppHandle& app) -> Outcome {
        jump_list_update.start(shell::jump_tasks(language));
        if (!dogfood_directory) return Done{};
        if (auto problem = dogfood_directory_problem(*dogfood_directory, style)) {
          return Failure{std::move(*problem)};
        }
        return shell::start_dogfood_mode(process_dogfood_slot(), *dogfood_directory, app);
      },
      .stop_commands = [&stop] { stop->stop(); },
      .language = language,
      .requests = shell::window_requests_from(args),
  };
  const std::optional<shell::RunFailure> failure = shell::run_application(application);
  if (!failure) return exit_status::kClosed;
  const std::string report = shell::failure_report(*failure);
  const int status = status_of(*failure);
  const std::string line = report + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (!failure->shown) {
    shell::show_failure(report, failure->remedy, language,
                        failure->stage != shell::RunFailure::Stage::already_running);
  }
  return status;
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16, so a dogfood path keeps every character whatever the code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(velmora::win32::to_utf8_lossy(argv[i]));
  return run_program(args);
}
#else
int main(int argc, char** argv) {
  return run_program({argv + 1, argv + argc});
}
#endif
