#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "core/dispatcher.h"
#include "shell/assets.h"
#include "shell/browser_features.h"
#include "shell/origin.h"
#include "shell/shell.h"
#include "shell/window_request.h"

// The few hooks a web-view backend fills; the start-up flow, the origin, the bridge and the
// policy stay in the shared shell above it. Everything runs on the UI thread unless said.
namespace velmora::shell {

// Carries one answer back to the page that sent the call.
using Reply = std::function<void(Answer)>;

// One message of the page's bridge script as the web view holds it. The shell reads its start
// first: a message without the key is refused from that alone, so that nothing of a stranger's
// message is copied or queued, however large it is.
class PageMessage {
 public:
  virtual ~PageMessage() = default;
  // At least its first `count` bytes as UTF-8, or all of it when it is shorter; nothing when
  // the message is not text.
  virtual std::optional<std::string> start(std::size_t count) const = 0;
  // All of it as UTF-8; nothing when it is not text.
  virtual std::optional<std::string> text() const = 0;
};

// The shared shell's side of the main window, as the backend sees it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual std::string start_url() const = 0;
  // To run at the start of every top-level document, before the page's own scripts.
  virtual const std::string& bridge_script() const = 0;
  // The answer to one request of the web view under the backend's origin.
  virtual PageResponse respond(std::string_view uri) const = 0;
  // Whether the top-level document may go to `uri`; no other window is ever opened.
  virtual bool allows_navigation(std::string_view uri) const = 0;
  // Takes one message of the page's bridge script; `source` is the document's address. A call
  // is answered through `reply` later, on the UI thread, after the calls before it, and only
  // while the window and the document that made it exist: once either has gone, `reply` is
  // dropped. A message that is refused (no key, another address, too many calls waiting) is
  // answered at once, before this returns.
  virtual void receive(std::string_view source, const PageMessage& message, Reply reply) = 0;
  // The web view has begun another top-level document (a reload, a navigation, the page again
  // after a lost renderer): calls of the documents before it that have not begun are dropped,
  // and so are the answers to those that have.
  virtual void new_document() = 0;
  // Which of the web view's own browser features the window offers.
  virtual const BrowserFeatures& browser_features() const = 0;
  // The run's language, for the window's own texts (a remedy, the words of a failure's box).
  virtual std::string_view language() const = 0;

  // The window and its web view exist and the page has begun to load; called once.
  virtual void page_loading() = 0;
  // The window or its web view could not be had, or the web view was lost for good; `reason`
  // follows the window's name, as in "has no web view: …", and `remedy` says what the user can
  // do, or is empty. The shared shell then closes the window; this may come before it exists.
  virtual void window_failed(std::string reason, std::string remedy) = 0;
  // The window has been destroyed.
  virtual void window_closed() = 0;

  // What this start's command line asks of the window, for a second start to hand over.
  virtual const std::vector<WindowRequest>& requests() const = 0;
  // What a later start handed over to the window; the page gets it once it has loaded.
  virtual void requested(std::vector<WindowRequest> requests) = 0;
  // The top-level document has loaded (true), or another is on its way in its place (false).
  virtual void page_loaded(bool loaded) = 0;
  // Another start holds the program's one instance, but no window of it took this start's
  // hand-over: the run ends, showing `report` and `remedy`. Comes instead of the window.
  virtual void running_without_window(std::string report, std::string remedy) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Names the backend in its failure reports, as in "WebView2 shell".
  virtual std::string_view name() const = 0;
  virtual Origin origin() const = 0;
  // The page side of the backend's message channel: a JavaScript expression for a function
  // that returns send(text) -> Promise<{success, json}>.
  virtual std::string_view bridge_transport() const = 0;

  // Starts the toolkit; a failure here means the application could not be built.
  virtual Outcome start() = 0;
  // Queues work for the UI thread; usable from any thread, also after the loop has ended.
  virtual std::shared_ptr<const UiThread> ui_thread() const = 0;

  // Creates the main window from the application configuration (label, title, fixed logical
  // size, centred, dark frame, background colour, icon), serves its web view through `host`
  // and starts loading host.start_url(). It may finish after returning; it reports through
  // the host's last three calls. `host` outlives the window.
  virtual void open_window(WindowHost& host) = 0;
  // The main window's page, for scripts from the application handle.
  virtual PageWindow& page() = 0;
  // Handles events until the main window has been destroyed.
  virtual void run_loop() = 0;
  virtual void close_window() = 0;
  // For a failure that ends the run, called before close_window(): shows `report` and `remedy`
  // in a box owned by the main window, so that it cannot open behind other windows, and
  // returns whether it will (by the time the window has closed). Without a window of its own
  // to own it, the backend shows nothing and the program's entry shows the report after the
  // run.
  virtual bool show_failure_in_window(std::string_view /*report*/, std::string_view /*remedy*/) {
    return false;
  }
};

// The backend of this build; each backend library defines it.
std::unique_ptr<Backend> make_backend();

// The shared start-up flow over any backend; run_application uses make_backend().
std::optional<RunFailure> run_application(const AppDefinition& definition, Backend& backend);

}  // namespace velmora::shell
