#pragma once

#include <memory>

#include "base/stop_signal.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

namespace velmora {

// What the commands reach the outside world through; tests hand in fakes.
struct Platform {
  ProcessRunner& processes;
  FileSystem& files;
  Environment& environment;
};

// The operating system's own implementations, one set per build target.
class SystemPlatform {
 public:
  // `stop` ends the process runner's runs when the program closes; by default nothing does.
  explicit SystemPlatform(std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>());
  ~SystemPlatform();
  SystemPlatform(const SystemPlatform&) = delete;
  SystemPlatform& operator=(const SystemPlatform&) = delete;

  Platform platform() { return Platform{*processes_, *files_, *environment_}; }

 private:
  std::unique_ptr<ProcessRunner> processes_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<Environment> environment_;
};

std::unique_ptr<ProcessRunner> make_system_process_runner(
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>());
std::unique_ptr<FileSystem> make_system_file_system();
std::unique_ptr<Environment> make_system_environment();

}  // namespace velmora
