/*
 * Builds the texts of the failure box from catalog entries in the given language, and joins them
 * with blank lines.
 */
#include "shell/failure_box.h"

#include "base/catalog.h"

namespace velmora::shell {

std::string missing_runtime_remedy(std::string_view language) {
  return catalog_text(language, "box.no_runtime", {{"url", kWebView2RuntimeAddress}});
}

std::string running_without_window_text(std::string_view language) {
  return std::string(catalog_text(language, "box.running_without_window"));
}

std::string running_without_window_remedy(std::string_view language) {
  return std::string(catalog_text(language, "box.running_without_window_remedy"));
}

std::string failure_box_text(std::string_view language, std::string_view report,
                             std::string_view remedy, bool failed) {
  std::string text;
  if (failed) {
    text += catalog_text(language, "box.failure");
    text += "\n\n";
  }
  // Added as it is, without a pass through the catalog, so braces in a report stay as they are.
  // With `failed` false and no remedy, the report is the whole text.
  text += report;
  if (!remedy.empty()) {
    text += "\n\n";
    text += remedy;
  }
  return text;
}

}  // namespace velmora::shell
