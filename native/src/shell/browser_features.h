#pragma once

#include <optional>
#include <string_view>

// Which of the web view's own browser features the window offers. A launcher offers none of
// them; a developer gets the inspector back, with the menu and keys that reach it, by starting
// the program with VELMORA_DEVTOOLS=1.
namespace velmora::shell {

inline constexpr const char* kDevToolsVariable = "VELMORA_DEVTOOLS";

struct BrowserFeatures {
  bool developer_tools = false;
  bool context_menu = false;  // the web view's own menu on a right click
  bool browser_keys = false;  // F5, Ctrl+R, Ctrl+P, Ctrl+F, F12 and the like
  bool zoom = false;          // Ctrl+wheel, Ctrl+plus and minus, pinch
  bool status_bar = false;    // the address of the link under the pointer

  friend constexpr bool operator==(const BrowserFeatures&, const BrowserFeatures&) = default;
};

// From the variable's value, nothing when it is not set; only "1" turns the switch on.
constexpr BrowserFeatures browser_features(std::optional<std::string_view> devtools) {
  if (devtools != "1") return {};
  return {.developer_tools = true, .context_menu = true, .browser_keys = true};
}

}  // namespace velmora::shell
