// Running velmora-invoke and PowerShell 7 from the restart tests: what the build hands them,
// whole files, a child with a changed environment, and where PowerShell 7 is.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace velmora::restart_tests {

namespace fs = std::filesystem;

inline const fs::path kInvoke = VELMORA_INVOKE_PATH;
inline const fs::path kStandIns = VELMORA_STANDINS_DIR;
inline const fs::path kStartProcess = VELMORA_START_PROCESS_PS1;
inline const fs::path kRecordRestart = VELMORA_RECORD_RESTART_PS1;
inline const fs::path kFixtures = VELMORA_FIXTURES_DIR;

// The entry that the "ubuntu" listing of the fixtures leads to.
inline const std::string kUbuntu = "{3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10}";

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program with this process's environment, changed as asked (nullopt removes a
// variable), in the scratch folder, standard input on the null device and both outputs caught
// in files there.
inline Finished run_program(const fs::path& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::optional<std::string>>& changes,
                            const fs::path& scratch) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!changes.contains(std::string(text.substr(0, text.find('=')))))
      environment.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const fs::path out = scratch / "invoke.out";
  const fs::path err = scratch / "invoke.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, scratch.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Finished run;
  if (spawned != 0) {
    run.err = std::strerror(spawned);
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// PowerShell 7: the .NET tool of this user, else the first on PATH.
inline std::optional<fs::path> find_pwsh() {
  if (const char* home = std::getenv("HOME")) {
    const fs::path tool = fs::path(home) / ".dotnet/tools/pwsh";
    if (::access(tool.c_str(), X_OK) == 0) return tool;
  }
  const char* path = std::getenv("PATH");
  std::istringstream entries(path ? path : "");
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (entry.empty()) continue;
    const fs::path candidate = fs::path(entry) / "pwsh";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// This machine's PATH less every folder that holds a bcdedit or a shutdown.
inline std::string path_without_boot_tools() {
  const char* path = std::getenv("PATH");
  std::istringstream entries(path ? path : "");
  std::string kept;
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (entry.empty()) continue;
    std::error_code ignored;
    if (fs::exists(fs::path(entry) / "bcdedit", ignored) ||
        fs::exists(fs::path(entry) / "shutdown", ignored)) {
      continue;
    }
    kept += (kept.empty() ? "" : ":") + entry;
  }
  return kept;
}

}  // namespace velmora::restart_tests
