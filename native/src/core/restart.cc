#include "core/restart.h"

namespace velmora {

Expected<std::string> restart_into_velmora(const Platform&, bool) {
  return Failure{"Restarting into Velmora is not built yet."};
}

}  // namespace velmora
