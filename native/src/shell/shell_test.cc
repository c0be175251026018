#include <deque>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "shell/backend.h"

namespace velmora::shell {
AssetTable sample_assets();

namespace {

using nlohmann::json;

class RecordingPage final : public PageWindow {
 public:
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

class ManualUiThread final : public UiThread {
 public:
  void post(std::function<void()> task) const override { tasks.push_back(std::move(task)); }
  void run_all() const {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  mutable std::deque<std::function<void()>> tasks;
};

// A backend whose window does what each test scripts, synchronously.
class FakeBackend final : public Backend {
 public:
  std::string_view name() const override { return "Fake shell"; }
  Origin origin() const override { return Origin("https://app.test"); }
  std::string_view bridge_transport() const override { return "() => (text) => text"; }
  Outcome start() override { return start_result; }
  std::shared_ptr<const UiThread> ui_thread() const override { return ui; }

  void open_window(WindowHost& window_host) override {
    host = &window_host;
    steps.push_back("open");
    if (on_open) on_open(window_host);
  }
  PageWindow& page() override { return window; }
  void run_loop() override {
    steps.push_back("loop");
    if (during_loop) during_loop(*host);
    if (!closed) close_window();
  }
  void close_window() override {
    steps.push_back("close");
    closed = true;
    host->window_closed();
  }
  bool show_failure_in_window(std::string_view report, std::string_view remedy) override {
    steps.push_back("show " + std::string(report) + " / " + std::string(remedy));
    return shows_failures;
  }

  Outcome start_result = Done{};
  std::function<void(WindowHost&)> on_open = [](WindowHost& h) { h.page_loading(); };
  std::function<void(WindowHost&)> during_loop;
  WindowHost* host = nullptr;
  std::vector<std::string> steps;
  bool closed = false;
  bool shows_failures = false;
  RecordingPage window;
  std::shared_ptr<ManualUiThread> ui = std::make_shared<ManualUiThread>();
};

// One run of the shared flow over the fake backend.
struct Flow {
  std::optional<RunFailure> run() {
    const AppDefinition definition{
        .assets = sample_assets(),
        .route = [this](std::string_view command, const json&) -> std::optional<Answer> {
          routed.emplace_back(command);
          if (command != "status") return std::nullopt;
          return Answer{true, R"({"installed":true,"running":false})"};
        },
        .on_startup = [this](const AppHandle& app) -> Outcome {
          ++startups;
          handle.emplace(app);
          return startup_result;
        },
    };
    return run_application(definition, backend);
  }

  // The key the bridge script carries, as only the page's bridge script knows it.
  std::string key_in_script() const {
    std::smatch match;
    const std::string& script = backend.host->bridge_script();
    if (!std::regex_search(script, match, std::regex("const key = \"([0-9a-f]{64})\""))) return {};
    return match[1];
  }

  FakeBackend backend;
  int startups = 0;
  Outcome startup_result = Done{};
  std::optional<AppHandle> handle;
  std::vector<std::string> routed;
};

TEST(ShellFlow, OpensTheWindowCallsTheHookOnceAndRunsUntilTheWindowCloses) {
  Flow t;
  t.backend.during_loop = [&t](WindowHost&) {
    EXPECT_EQ(t.startups, 1);
    ASSERT_TRUE(t.handle);
    t.handle->evaluate_script(std::string(app_config::kWindowLabel), "probe()");
    t.handle->evaluate_script("other", "never()");
    t.backend.ui->run_all();
  };
  EXPECT_FALSE(t.run());
  EXPECT_EQ(t.backend.steps, (std::vector<std::string>{"open", "loop", "close"}));
  EXPECT_EQ(t.backend.window.scripts, std::vector<std::string>{"probe()"});
  // Once the window is gone the handle finds nothing.
  t.handle->evaluate_script(std::string(app_config::kWindowLabel), "late()");
  t.backend.ui->run_all();
  EXPECT_EQ(t.backend.window.scripts.size(), 1u);
}

TEST(ShellFlow, TheHookWaitsUntilThePageIsLoading) {
  Flow t;
  t.backend.on_open = [](WindowHost&) {};
  t.backend.during_loop = [&t](WindowHost& host) {
    EXPECT_EQ(t.startups, 0);
    host.page_loading();
    EXPECT_EQ(t.startups, 1);
  };
  EXPECT_FALSE(t.run());
}

TEST(ShellFlow, FailuresEndTheRunWithTheirStage) {
  const struct {
    const char* what;
    std::function<void(Flow&)> arrange;
    RunFailure::Stage stage;
    const char* text;
    const char* remedy;
    int startups;
  } cases[] = {
      {"the toolkit does not start",
       [](Flow& f) { f.backend.start_result = Failure{"Cannot open display"}; },
       RunFailure::Stage::application, "Cannot open display", "", 0},
      {"the web view cannot be had",
       [](Flow& f) {
         f.backend.on_open = [](WindowHost& host) {
           host.window_failed("has no web view: gone", "Install it.");
         };
       },
       RunFailure::Stage::window, "Fake shell: the window \"main\" has no web view: gone",
       "Install it.", 0},
      {"the web view fails later",
       [](Flow& f) {
         f.backend.on_open = [](WindowHost&) {};
         f.backend.during_loop = [](WindowHost& host) {
           host.window_failed("has no web view: later", "");
           host.page_loading();
         };
       },
       RunFailure::Stage::window, "Fake shell: the window \"main\" has no web view: later", "", 0},
      {"the web view is lost after the hook ran",
       [](Flow& f) {
         f.backend.during_loop = [](WindowHost& host) {
           host.window_failed("lost its web view: first", "Start again.");
           host.window_failed("lost its web view: second", "");
         };
       },
       RunFailure::Stage::window, "Fake shell: the window \"main\" lost its web view: first",
       "Start again.", 1},
      {"the start-up hook fails",
       [](Flow& f) { f.startup_result = Failure{"the probe trigger could not be started"}; },
       RunFailure::Stage::application, "the probe trigger could not be started", "", 1},
  };
  for (const auto& test : cases) {
    Flow flow;
    test.arrange(flow);
    const std::optional<RunFailure> failure = flow.run();
    ASSERT_TRUE(failure) << test.what;
    EXPECT_EQ(failure->stage, test.stage) << test.what;
    EXPECT_EQ(failure->text, test.text) << test.what;
    EXPECT_EQ(failure->remedy, test.remedy) << test.what;
    EXPECT_EQ(flow.startups, test.startups) << test.what;
    if (flow.backend.host != nullptr) {
      EXPECT_TRUE(flow.backend.closed) << test.what;
    }
  }
}

// The box of the first failure, owned by the window, comes before the window closes; the entry
// shows it only where the backend could not.
TEST(ShellFlow, AFailureIsShownInTheWindowBeforeItClosesWhereTheBackendCan) {
  const struct {
    const char* what;
    bool in_window;
    bool hook_fails;
    const char* shown;
  } cases[] = {
      {"the web view is lost, shown in the window", true, false,
       "show Fake shell: the window \"main\" lost its web view: first / Start again."},
      {"the web view is lost, no box of the backend's", false, false,
       "show Fake shell: the window \"main\" lost its web view: first / Start again."},
      {"the hook fails, with the program's words", true, true,
       "show error while running Velmora Switch: no trigger / "},
  };
  for (const auto& test : cases) {
    Flow flow;
    flow.backend.shows_failures = test.in_window;
    if (test.hook_fails) {
      flow.startup_result = Failure{"no trigger"};
    } else {
      flow.backend.during_loop = [](WindowHost& host) {
        host.window_failed("lost its web view: first", "Start again.");
        host.window_failed("lost its web view: second", "");
      };
    }
    const std::optional<RunFailure> failure = flow.run();
    ASSERT_TRUE(failure) << test.what;
    EXPECT_EQ(failure->shown, test.in_window) << test.what;
    std::vector<std::string> expected{"open", "loop", test.shown, "close"};
    if (test.hook_fails) expected = {"open", test.shown, "close"};
    EXPECT_EQ(flow.backend.steps, expected) << test.what;
    EXPECT_EQ(failure_report(*failure) + " / " + failure->remedy, std::string(test.shown).substr(5))
        << test.what;
  }
}

TEST(ShellFlow, ServesThePageOnlyUnderTheBackendsOrigin) {
  Flow t;
  t.backend.during_loop = [](WindowHost& host) {
    EXPECT_EQ(host.start_url(), "https://app.test/index.html");
    const PageResponse page = host.respond("https://app.test/index.html?x#y");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    for (const char* elsewhere :
         {"https://app.test.evil/index.html", "velmora://app.test/index.html",
          "https://app.test/missing.html"}) {
      const PageResponse refused = host.respond(elsewhere);
      EXPECT_EQ(refused.status, 404u) << elsewhere;
      EXPECT_EQ(refused.policy, app_config::kContentSecurityPolicy) << elsewhere;
    }
    EXPECT_TRUE(host.allows_navigation("https://app.test/index.html#top"));
    EXPECT_FALSE(host.allows_navigation("https://example.com/"));
    EXPECT_FALSE(host.allows_navigation("https://app.test"));
  };
  EXPECT_FALSE(t.run());
}

TEST(ShellFlow, OnlyThePagesOwnScriptFromTheOriginReachesTheDispatcher) {
  Flow t;
  t.backend.during_loop = [&t](WindowHost& host) {
    const std::string key = t.key_in_script();
    ASSERT_EQ(key.size(), 64u);
    EXPECT_NE(host.bridge_script().find("() => (text) => text"), std::string::npos);
    const std::string call = nlohmann::ordered_json{{"key", key}, {"command", "status"}}.dump();

    const Answer answered = host.receive("https://app.test/index.html", call);
    EXPECT_TRUE(answered.success);
    EXPECT_EQ(answered.json, R"({"installed":true,"running":false})");

    for (const auto& [source, message] : std::vector<std::pair<std::string, std::string>>{
             {"https://app.test.evil/", call},
             {"about:blank", call},
             {"https://app.test/index.html",
              json{{"key", std::string(64, '0')}, {"command", "status"}}.dump()},
         }) {
      const Answer refused = host.receive(source, message);
      EXPECT_FALSE(refused.success) << source;
      EXPECT_EQ(refused.json, R"("call refused")") << source;
    }
  };
  EXPECT_FALSE(t.run());
  EXPECT_EQ(t.routed, std::vector<std::string>{"status"});
}

TEST(ShellFlow, EveryStartDrawsAnotherKey) {
  Flow t;
  std::string first;
  t.backend.during_loop = [&](WindowHost&) { first = t.key_in_script(); };
  EXPECT_FALSE(t.run());
  Flow second;
  std::string next;
  second.backend.during_loop = [&](WindowHost&) { next = second.key_in_script(); };
  EXPECT_FALSE(second.run());
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, next);
}

}  // namespace
}  // namespace velmora::shell
