#include "shell/shell.h"

#include <system_error>
#include <utility>

#include "app_config.h"
#include "platform/platform.h"
#include "shell/backend.h"
#include "shell/command_worker.h"

namespace velmora::shell {
namespace {

// The shared side of the main window: the page under the origin, the bridge, the window
// registry and the start-up hook.
class Application final : public WindowHost {
 public:
  // Throws std::system_error when the command thread cannot be started.
  Application(const AppDefinition& definition, Backend& backend, std::string key,
              BrowserFeatures features)
      : definition_(definition),
        backend_(backend),
        origin_(backend.origin()),
        bridge_(std::move(key), definition.route),
        bridge_script_(bridge_.script(backend.bridge_transport(), definition.language)),
        features_(features),
        pending_(definition.requests),
        commands_(backend.ui_thread(), kMaxWaitingCallBytes) {}

  // The window has gone: no call is begun any more, and the one under way is asked to end, so
  // that the command thread can be joined at once.
  void stop_commands() {
    commands_.close();
    if (definition_.stop_commands) definition_.stop_commands();
  }

  std::string start_url() const override { return origin_.start_url(); }
  const std::string& bridge_script() const override { return bridge_script_; }

  PageResponse respond(std::string_view uri) const override {
    // Another host or scheme is not this application's; it gets the same answer as a file
    // that does not exist.
    return respond_to_page_request(definition_.assets, origin_.page_path(uri).value_or(""));
  }

  // The bridge script, key included, goes into every top-level document, so that document
  // never leaves the origin.
  bool allows_navigation(std::string_view uri) const override { return origin_.contains(uri); }

  const BrowserFeatures& browser_features() const override { return features_; }
  std::string_view language() const override { return definition_.language; }

  void receive(std::string_view source, const PageMessage& message, Reply reply) override {
    // A stranger's message is refused from its first bytes: nothing of it is copied or queued.
    std::optional<std::string> call;
    if (origin_.contains(source)) {
      const std::optional<std::string> start = message.start(kCallStartBytes);
      if (start && bridge_.admits(*start)) call = message.text();
    }
    if (!call) return reply(failure_answer(kCallRefused));
    const std::size_t bytes = call->size();
    // The bridge holds nothing that changes, so it reads the call on the command thread.
    const bool taken = commands_.submit(
        bytes, [this, text = std::move(*call)] { return bridge_.handle(text); },
        [windows = std::weak_ptr<LabelledWindows>(windows_), reply](Answer answer) {
          const std::shared_ptr<LabelledWindows> open = windows.lock();
          if (open && open->find(app_config::kWindowLabel) != nullptr) reply(std::move(answer));
        });
    if (!taken) reply(failure_answer(kCallsWaiting));
  }

  void new_document() override { commands_.begin_document(); }

  void page_loading() override {
    if (ended()) return;
    windows_->add(app_config::kWindowLabel, backend_.page());
    const Outcome started =
        definition_.on_startup(AppHandle(backend_.ui_thread(), std::weak_ptr<WindowSet>(windows_)));
    if (!started) end(RunFailure{RunFailure::Stage::application, started.error(), {}});
  }

  void window_failed(std::string reason, std::string remedy) override {
    end(RunFailure{RunFailure::Stage::window,
                   std::string(backend_.name()) + ": the window \"" +
                       std::string(app_config::kWindowLabel) + "\" " + std::move(reason),
                   std::move(remedy)});
  }

  void window_closed() override {
    closed_ = true;
    windows_->remove(app_config::kWindowLabel);
  }

  const std::vector<WindowRequest>& requests() const override { return definition_.requests; }

  void requested(std::vector<WindowRequest> requests) override {
    pending_.insert(pending_.end(), requests.begin(), requests.end());
    deliver_requests();
  }

  // A request goes to a page whose script listens already, and only once: one that comes while
  // a document is on its way waits for it.
  void page_loaded(bool loaded) override {
    page_loaded_ = loaded;
    deliver_requests();
  }

  void running_without_window(std::string report, std::string remedy) override {
    end(RunFailure{RunFailure::Stage::already_running, std::move(report), std::move(remedy)});
  }

  bool ended() const { return closed_ || failure_.has_value(); }
  std::optional<RunFailure> failure() && { return std::move(failure_); }

 private:
  void deliver_requests() {
    if (!page_loaded_ || ended()) return;
    for (const WindowRequest request : std::exchange(pending_, {})) {
      backend_.page().evaluate_script(request_script(request));
    }
  }

  // The first failure is the one reported; what follows from it is not.
  void end(RunFailure failure) {
    if (failure_) return;
    failure_ = std::move(failure);
    if (closed_) return;
    failure_->shown = backend_.show_failure_in_window(failure_report(*failure_), failure_->remedy);
    backend_.close_window();
  }

  const AppDefinition& definition_;
  Backend& backend_;
  const Origin origin_;
  const Bridge bridge_;
  const std::string bridge_script_;
  const BrowserFeatures features_;
  const std::shared_ptr<LabelledWindows> windows_ = std::make_shared<LabelledWindows>();
  bool closed_ = false;
  std::optional<RunFailure> failure_;
  // The requests that wait for the page to load.
  std::vector<WindowRequest> pending_;
  bool page_loaded_ = false;
  // Last, so that it is joined before anything it uses goes.
  CommandWorker commands_;
};

}  // namespace

std::string failure_report(const RunFailure& failure) {
  switch (failure.stage) {
    case RunFailure::Stage::window:
    case RunFailure::Stage::already_running:
      return failure.text;
    case RunFailure::Stage::application:
      break;
  }
  return "error while running " + std::string(app_config::kProductName) + ": " + failure.text;
}

std::optional<RunFailure> run_application(const AppDefinition& definition, Backend& backend) {
  if (const Outcome started = backend.start(); !started) {
    return RunFailure{RunFailure::Stage::application, started.error(), {}};
  }
  Expected<std::string> key = draw_bridge_key();
  if (!key) return RunFailure{RunFailure::Stage::application, key.error(), {}};

  // Read once, for both backends alike.
  const BrowserFeatures features =
      shell::browser_features(make_system_environment()->get(kDevToolsVariable));
  std::optional<Application> application;
  try {
    application.emplace(definition, backend, std::move(key).value(), features);
  } catch (const std::system_error& error) {
    return RunFailure{RunFailure::Stage::application,
                      std::string("the command thread could not be started: ") + error.what(),
                      {}};
  }
  backend.open_window(*application);
  if (!application->ended()) backend.run_loop();
  application->stop_commands();
  return std::move(*application).failure();
}

}  // namespace velmora::shell
