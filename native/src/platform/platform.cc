#include "platform/platform.h"

namespace velmora {

SystemPlatform::SystemPlatform()
    : processes_(make_system_process_runner()),
      files_(make_system_file_system()),
      environment_(make_system_environment()) {}

SystemPlatform::~SystemPlatform() = default;

}  // namespace velmora
