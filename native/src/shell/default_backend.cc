// Linked with the backend library of the build, which defines make_backend().
#include "shell/backend.h"

namespace velmora::shell {

std::optional<RunFailure> run_application(const AppDefinition& definition) {
  const std::unique_ptr<Backend> backend = make_backend();
  return run_application(definition, *backend);
}

}  // namespace velmora::shell
