/*
 * Compares addresses with the base as plain text, so letter case and escapes count as written.
 */
#include "shell/origin.h"

#include "app_config.h"

namespace velmora::shell {

bool Origin::contains(std::string_view uri) const {
  // The size check keeps the index in range when the address equals the base.
  return uri.starts_with(base_) && uri.size() > base_.size() && uri[base_.size()] == '/';
}

std::optional<std::string> Origin::page_path(std::string_view uri) const {
  if (!contains(uri)) return std::nullopt;
  std::string_view path = uri.substr(base_.size());
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

std::string Origin::start_url() const {
  return std::string(base_) + "/" + std::string(app_config::kWindowUrl);
}

}  // namespace velmora::shell
