#include "platform/platform.h"

#include <utility>

namespace velmora {

SystemPlatform::SystemPlatform(std::shared_ptr<StopSignal> stop)
    : processes_(make_system_process_runner(std::move(stop))),
      files_(make_system_file_system()),
      environment_(make_system_environment()) {}

SystemPlatform::~SystemPlatform() = default;

}  // namespace velmora
