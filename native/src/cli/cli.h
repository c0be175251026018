#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/texts.h"
#include "core/dispatcher.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/lock_file.h"

namespace velmora::cli {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// One command of the program's dispatcher; nothing for a name it does not know.
using Dispatch =
    std::function<std::optional<Answer>(std::string_view command, const nlohmann::json& args)>;

// What the command line reaches the program and the person through.
struct Surroundings {
  Dispatch dispatch;
  Console& console;
  LockFiles& locks;
  FileSystem& files;
  const Environment& environment;
  const Texts& texts;
  // How long a command may go without an answer before a line on a terminal's standard
  // error says what it waits for.
  std::chrono::milliseconds patience{1000};
};

// The lock that keeps two restarts (or a restart and a change of the boot choice) of one user
// apart: a file in the user's own folder beside the boot switcher. Nothing when that folder
// is unknown or not the user's own: the command then refuses by itself.
std::optional<std::string> restart_lock_path(FileSystem& files, const Environment& environment);

// Runs `velmora ARGS...` and gives its exit status.
int run(const std::vector<std::string>& args, const Surroundings& world);

}  // namespace velmora::cli
