#pragma once

#include <optional>
#include <string>
#include <string_view>

// The application's own origin, such as "https://velmora.localhost": the page is served only
// under it and the bridge answers only it.
namespace velmora::shell {

class Origin {
 public:
  constexpr explicit Origin(std::string_view base) : base_(base) {}

  std::string_view text() const { return base_; }

  // Whether the address lies under the origin (not merely begins with its name).
  bool contains(std::string_view uri) const;

  // The path key of a request for the page ("/index.html"), without query or fragment;
  // nothing for an address outside the origin.
  std::optional<std::string> page_path(std::string_view uri) const;

  // Where the main window's page starts: the configured content file under the origin.
  std::string start_url() const;

 private:
  std::string_view base_;
};

}  // namespace velmora::shell
