#pragma once

#include <memory>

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
  SystemPlatform();
  ~SystemPlatform();
  SystemPlatform(const SystemPlatform&) = delete;
  SystemPlatform& operator=(const SystemPlatform&) = delete;

  Platform platform() { return Platform{*processes_, *files_, *environment_}; }

 private:
  std::unique_ptr<ProcessRunner> processes_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<Environment> environment_;
};

std::unique_ptr<ProcessRunner> make_system_process_runner();
std::unique_ptr<FileSystem> make_system_file_system();
std::unique_ptr<Environment> make_system_environment();

}  // namespace velmora
