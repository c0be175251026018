/*
 * Finds out whether a WebView2 runtime can be used by asking the loader for its version, and words
 * the reason when there is none.
 */
#include "shell/webview2/runtime_webview2.h"

#include <windows.h>

#include "WebView2.h"
#include "shell/webview2/com_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {

std::optional<std::string> missing_runtime() {
  wchar_t* raw_version = nullptr;
  const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &raw_version);
  // Takes hold of the string before any return, since the loader leaves freeing it to the caller.
  const TaskString version(raw_version);
  if (SUCCEEDED(found) && version) return std::nullopt;
  std::string reason = "no Microsoft Edge WebView2 Runtime is installed on this PC";
  // A success without a version has no error worth adding.
  if (FAILED(found)) reason += ": " + describe_result(found);
  return reason;
}

}  // namespace velmora::shell::webview2
