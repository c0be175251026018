/*
 * Drives run_application against a scripted backend whose event loop is one synchronous callback:
 * a test speaks to the host as a web view would, then compares the recorded steps, scripts and
 * answers. Flow ties this together, building the definition and recording what the route and the
 * hooks receive. Commands run on the shell's own thread, and their answers come back as tasks that
 * the test's thread must run itself before they appear. What the command thread writes while a
 * test reads it is therefore behind a mutex or atomic; answers and scripts belong to the test's
 * thread.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "shell/backend.h"

namespace velmora::shell {
// Declared outside the unnamed namespace, since a declaration inside it would name a different
// function with internal linkage.
AssetTable sample_assets();

namespace {

using nlohmann::json;

class RecordingPage final : public PageWindow {
 public:
  // Keeps the scripts in the order they were handed over, so that a test can check order and count
  // together.
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

// The UI thread's queue, run by the test's own thread; the command thread posts to it.
class ManualUiThread final : public UiThread {
 public:
  void post(std::function<void()> task) const override {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Wakes run_until, which may be waiting for the command thread to post an answer.
    posted_.notify_all();
  }
  // Runs what is queued now.
  void run_all() const {
    // Goes on until the queue is empty, so a task posted by a running task is run in the same
    // call.
    for (;;) {
      std::function<void()> task;
      {
        const std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock: a task may post another one, and the same thread cannot take this
      // mutex twice.
      task();
    }
  }
  // Runs tasks as they come until `done` holds; false when it still does not after `limit`.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    // `done` may turn on the command thread without a task: look again every few ms.
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that holds already succeeds without
    // running a task. A condition that cannot hold turns the call into "run tasks for this long",
    // which the tests use to show that no answer comes.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      {
        std::unique_lock lock(mutex_);
        // The predicate also catches a task posted before the wait began, whose notification
        // nobody was there to hear.
        posted_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !tasks_.empty(); });
      }
      run_all();
    }
    return true;
  }

 private:
  // Mutable because UiThread::post is const, while posting has to lock the mutex and change the
  // queue.
  mutable std::mutex mutex_;
  mutable std::condition_variable posted_;
  mutable std::deque<std::function<void()>> tasks_;
};

// A backend whose window does what each test scripts, synchronously.
class FakeBackend final : public Backend {
 public:
  std::string_view name() const override { return "Fake shell"; }
  // Origin keeps only a view, so the base is a literal rather than a string built here.
  Origin origin() const override { return Origin("https://app.test"); }
  std::string_view bridge_transport() const override { return "() => (text) => text"; }
  Outcome start() override { return start_result; }
  std::shared_ptr<const UiThread> ui_thread() const override { return ui; }

  void open_window(WindowHost& window_host) override {
    // Kept before on_open runs: a failure reported from there comes back into close_window, which
    // needs the host.
    host = &window_host;
    steps.push_back("open");
    if (on_open) on_open(window_host);
  }
  PageWindow& page() override { return window; }
  void run_loop() override {
    steps.push_back("loop");
    if (during_loop) during_loop(*host);
    // A failure during the loop, or the test itself, may have closed the window already; the check
    // keeps window_closed from reaching the host twice.
    if (!closed) close_window();
  }
  void close_window() override {
    steps.push_back("close");
    closed = true;
    // Told from inside the call, without a task in between. When the host closes the window over a
    // failure, it has stored that failure first, so this only marks the window as gone.
    host->window_closed();
  }
  bool show_failure_in_window(std::string_view report, std::string_view remedy) override {
    // One line holds both texts as "show report / remedy", so a test sees what was shown and where
    // it falls between the other steps.
    steps.push_back("show " + std::string(report) + " / " + std::string(remedy));
    return shows_failures;
  }

  Outcome start_result = Done{};
  // By default the page starts loading while the window opens, so the start-up hook has run before
  // the loop begins.
  std::function<void(WindowHost&)> on_open = [](WindowHost& h) { h.page_loading(); };
  std::function<void(WindowHost&)> during_loop;
  WindowHost* host = nullptr;
  std::vector<std::string> steps;
  bool closed = false;
  bool shows_failures = false;
  RecordingPage window;
  // Shared, because the application's handles hold the queue as well and may be used after the
  // run.
  std::shared_ptr<ManualUiThread> ui = std::make_shared<ManualUiThread>();
};

// A message as a web view holds it, counting what the shell copies out of it.
class HeldMessage final : public PageMessage {
 public:
  explicit HeldMessage(std::string_view text) : text_(text) {}
  std::optional<std::string> start(std::size_t count) const override {
    // substr stops at the end of the text, so a message shorter than count is returned whole and
    // counted at its real size.
    std::string start(text_.substr(0, count));
    copied += start.size();
    return start;
  }
  std::optional<std::string> text() const override {
    // Adds to what start() counted: an admitted call costs its first bytes plus its full length, a
    // refused one at most the first bytes.
    copied += text_.size();
    return std::string(text_);
  }
  // Mutable because both reads are const in PageMessage.
  mutable std::size_t copied = 0;

 private:
  // Only a view, so the message text must outlive this object.
  std::string_view text_;
};

// One run of the shared flow over the fake backend.
struct Flow {
  std::optional<RunFailure> run() {
    const AppDefinition definition{
        .assets = sample_assets(),
        .route = [this](std::string_view command, const json& args) -> std::optional<Answer> {
          {
            // The lock ends with this block, before command_hook runs. A hook may wait at a gate
            // while the test calls routed_so_far, and with the lock still held both threads would
            // stand still.
            const std::lock_guard lock(mutex);
            // Recorded before the hook, so a test that finds the list no longer empty knows that
            // the command is under way, not finished.
            routed.emplace_back(command);
          }
          if (command_hook) command_hook(command, args);
          // No answer from the route means an unknown command, which the bridge turns into a
          // failure naming it.
          if (command != "status") return std::nullopt;
          return Answer{true, R"({"installed":true,"running":false})"};
        },
        .on_startup = [this](const AppHandle& app) -> Outcome {
          ++startups;
          // A copy of the handle stays in the flow, so a test can use it after the window and the
          // run have ended.
          handle.emplace(app);
          return startup_result;
        },
        .stop_commands = [this] { ++stops; },
        .language = language,
        .requests = requests,
    };
    return run_application(definition, backend);
  }

  std::vector<std::string> routed_so_far() {
    // Returns a copy made under the lock, as the command thread may add to the list right
    // afterwards.
    const std::lock_guard lock(mutex);
    return routed;
  }

  // Hands a message to the host and collects its answer, when it comes, in `answers`; returns
  // how many of its bytes the host copied out of it.
  std::size_t send(WindowHost& host, std::string_view source, std::string_view message,
                   std::string tag = {}) {
    // Lives only until send returns, so the host must copy what the command thread will need
    // during receive.
    const HeldMessage held(message);
    // The tag is captured by value because the answer may come long after send has returned.
    host.receive(source, held, [this, tag](Answer answer) {
      answers.push_back({tag, std::move(answer)});
    });
    return held.copied;
  }

  // A call of the page's own bridge script.
  std::string call(std::string_view command, const json& args = nullptr) const {
    // The bridge script sends the key first.
    nlohmann::ordered_json message{{"key", key_in_script()}, {"command", command}};
    // Added last, so that even large args leave the key within the first bytes, which are all the
    // shell reads before it admits a call. Plain json would sort the members by name and put the
    // key behind both others.
    if (!args.is_null()) message["args"] = args;
    return message.dump();
  }

  // The key the bridge script carries, as only the page's bridge script knows it.
  std::string key_in_script() const {
    // The match points into the script, so it must refer to the host's own string and not to a
    // temporary. Call this only during a run: the host belongs to the shell and goes when
    // run_application returns.
    std::smatch match;
    const std::string& script = backend.host->bridge_script();
    // Without a match the key is empty, which is why tests check its 64 characters before they
    // rely on it.
    if (!std::regex_search(script, match, std::regex("const key = \"([0-9a-f]{64})\""))) return {};
    return match[1];
  }

  FakeBackend backend;
  std::string_view language = "en";
  int startups = 0;
  // Atomic because a test's helper thread polls it while the UI thread counts up.
  std::atomic<int> stops{0};
  Outcome startup_result = Done{};
  std::vector<WindowRequest> requests;
  // Empty until the start-up hook has run, as there is no application to refer to before that.
  std::optional<AppHandle> handle;
  // Runs on the command thread, inside each call of the route.
  std::function<void(std::string_view, const json&)> command_hook;
  // Guards routed.
  std::mutex mutex;
  std::vector<std::string> routed;
  // Filled on the UI thread only.
  std::vector<std::pair<std::string, Answer>> answers;
};

constexpr const char* kPage = "https://app.test/index.html";

TEST(ShellFlow, OpensTheWindowCallsTheHookOnceAndRunsUntilTheWindowCloses) {
  Flow t;
  t.backend.during_loop = [&t](WindowHost&) {
    EXPECT_EQ(t.startups, 1);
    ASSERT_TRUE(t.handle);
    t.handle->evaluate_script(std::string(app_config::kWindowLabel), "probe()");
    t.handle->evaluate_script("other", "never()");
    // Both scripts above were only posted. Running the queue looks up their windows, and the one
    // for "other" finds none.
    t.backend.ui->run_all();
  };
  // An empty result means that the run ended by closing the window, without a failure.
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
  // Reports no loading while the window opens, as with a web view that is ready only later, so the
  // hook has to wait for the loop.
  t.backend.on_open = [](WindowHost&) {};
  t.backend.during_loop = [&t](WindowHost& host) {
    EXPECT_EQ(t.startups, 0);
    host.page_loading();
    EXPECT_EQ(t.startups, 1);
  };
  EXPECT_FALSE(t.run());
}

// Each row makes one thing fail, and its startups column tells whether the hook may have run by
// then. Rows that fail in on_open also show that the report survives when the loop is skipped.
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
           // Comes after the failure, so the host has to ignore it; startups stays 0.
           host.page_loading();
         };
       },
       RunFailure::Stage::window, "Fake shell: the window \"main\" has no web view: later", "", 0},
      {"the web view is lost after the hook ran",
       [](Flow& f) {
         f.backend.during_loop = [](WindowHost& host) {
           host.window_failed("lost its web view: first", "Start again.");
           // The first failure has closed the window already, and its text is the one expected
           // below.
           host.window_failed("lost its web view: second", "");
         };
       },
       RunFailure::Stage::window, "Fake shell: the window \"main\" lost its web view: first",
       "Start again.", 1},
      {"the start-up hook fails",
       [](Flow& f) { f.startup_result = Failure{"the probe trigger could not be started"}; },
       RunFailure::Stage::application, "the probe trigger could not be started", "", 1},
      {"another start runs without a window",
       [](Flow& f) {
         f.backend.on_open = [](WindowHost& host) {
           host.running_without_window("Running already.", "Wait a moment.");
         };
       },
       RunFailure::Stage::already_running, "Running already.", "Wait a moment.", 0},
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
    // For these stages the report is the text alone; an application failure gets the product's
    // words in front, so it would not compare equal.
    if (test.stage != RunFailure::Stage::application) {
      EXPECT_EQ(failure_report(*failure), test.text) << test.what;
    }
    // When the toolkit does not start, no window is opened and the host stays null. Each other row
    // must leave the window closed.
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
        // Must add no step of its own: a second box would appear in the steps as another "show".
        host.window_failed("lost its web view: second", "");
      };
    }
    const std::optional<RunFailure> failure = flow.run();
    ASSERT_TRUE(failure) << test.what;
    EXPECT_EQ(failure->shown, test.in_window) << test.what;
    std::vector<std::string> expected{"open", "loop", test.shown, "close"};
    // The hook fails while the window is still opening, so the loop is not entered and "loop" is
    // missing.
    if (test.hook_fails) expected = {"open", test.shown, "close"};
    EXPECT_EQ(flow.backend.steps, expected) << test.what;
    // Cutting the five characters of "show " leaves report and remedy, so the box and the
    // program's entry must use the same words.
    EXPECT_EQ(failure_report(*failure) + " / " + failure->remedy, std::string(test.shown).substr(5))
        << test.what;
  }
}

// The command line's requests and a later start's reach the page once each, and only a page
// that has loaded: a request handed to a document on its way would be lost with it.
TEST(ShellRequests, ReachTheLoadedPageOnceEach) {
  Flow t;
  t.requests = {WindowRequest::restart, WindowRequest::open_desktop};
  const auto& scripts = t.backend.window.scripts;
  t.backend.during_loop = [&](WindowHost& host) {
    EXPECT_EQ(host.requests(), t.requests);
    // The page is loading but has not loaded, so both requests from the command line still wait.
    EXPECT_TRUE(scripts.empty());
    host.page_loaded(true);
    EXPECT_EQ(scripts, (std::vector<std::string>{request_script(WindowRequest::restart),
                                                 request_script(WindowRequest::open_desktop)}));
    // The page stays loaded, so this request is passed on within the call.
    host.requested({WindowRequest::open_desktop});
    EXPECT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts.back(), request_script(WindowRequest::open_desktop));
    // A reload: the request waits for the new document.
    host.page_loaded(false);
    host.requested({WindowRequest::restart});
    EXPECT_EQ(scripts.size(), 3u);
    host.page_loaded(true);
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts.back(), request_script(WindowRequest::restart));
    // A repeated load event and an empty hand-over deliver nothing, because the first delivery
    // emptied the waiting list.
    host.page_loaded(true);
    host.requested({});
    EXPECT_EQ(scripts.size(), 4u);
  };
  EXPECT_FALSE(t.run());
}

TEST(ShellRequests, ReachNoPageOnceTheRunHasFailed) {
  Flow t;
  t.backend.during_loop = [&](WindowHost& host) {
    host.window_failed("lost its web view: gone", "");
    // Request first, load second: the request is put on the waiting list, and the load that would
    // normally release it finds the run ended.
    host.requested({WindowRequest::open_desktop});
    host.page_loaded(true);
  };
  ASSERT_TRUE(t.run());
  EXPECT_TRUE(t.backend.window.scripts.empty());
}

TEST(ShellFlow, ServesThePageOnlyUnderTheBackendsOrigin) {
  Flow t;
  t.backend.during_loop = [](WindowHost& host) {
    EXPECT_EQ(host.start_url(), "https://app.test/index.html");
    const PageResponse page = host.respond("https://app.test/index.html?x#y");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    // A host that merely begins alike, another scheme and a missing file must be indistinguishable
    // from the answer: the same 404 with the same policy.
    for (const char* elsewhere :
         {"https://app.test.evil/index.html", "velmora://app.test/index.html",
          "https://app.test/missing.html"}) {
      const PageResponse refused = host.respond(elsewhere);
      EXPECT_EQ(refused.status, 404u) << elsewhere;
      EXPECT_EQ(refused.policy, app_config::kContentSecurityPolicy) << elsewhere;
    }
    EXPECT_TRUE(host.allows_navigation("https://app.test/index.html#top"));
    EXPECT_FALSE(host.allows_navigation("https://example.com/"));
    // Without the slash the address is not under the origin, although it names the same host.
    EXPECT_FALSE(host.allows_navigation("https://app.test"));
  };
  EXPECT_FALSE(t.run());
}

TEST(ShellFlow, OnlyThePagesOwnScriptFromTheOriginReachesTheDispatcher) {
  Flow t;
  t.backend.during_loop = [&t](WindowHost& host) {
    const std::string key = t.key_in_script();
    // Stops here if the script held no key, since the calls below would then be refused for the
    // wrong reason.
    ASSERT_EQ(key.size(), 64u);
    EXPECT_NE(host.bridge_script().find("() => (text) => text"), std::string::npos);
    const std::string call = t.call("status");

    // Sent before the refused ones, yet its answer comes last: it passes through the command
    // thread and waits for the queue to be run.
    t.send(host, kPage, call, "own");
    // The first two carry the right key from a wrong address, the third another key from the right
    // address, so each check is seen to refuse by itself.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"https://app.test.evil/", call},
        {"about:blank", call},
        {kPage, json{{"key", std::string(64, '0')}, {"command", "status"}}.dump()},
    };
    for (const auto& [source, message] : refused) t.send(host, source, message, source);
    // Refused at once, without waiting for the command thread; the own call comes after.
    ASSERT_EQ(t.answers.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
      EXPECT_EQ(t.answers[i].first, refused[i].first);
      EXPECT_FALSE(t.answers[i].second.success) << refused[i].first;
      EXPECT_EQ(t.answers[i].second.json, R"("call refused")") << refused[i].first;
    }
    ASSERT_TRUE(t.backend.ui->run_until([&] { return t.answers.size() == 1 + refused.size(); }));
    EXPECT_EQ(t.answers.back().first, "own");
    EXPECT_TRUE(t.answers.back().second.success);
    EXPECT_EQ(t.answers.back().second.json, R"({"installed":true,"running":false})");
  };
  EXPECT_FALSE(t.run());
  // Read without the lock, since the command thread has been joined once run() returns.
  EXPECT_EQ(t.routed, std::vector<std::string>{"status"});
}

// Lets a command run on only once the test says so.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(mutex_);
    // Stays open for good, so commands that arrive later pass without waiting.
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    // The predicate lets a command through that arrives after the opening, and sends a thread
    // woken without cause back to wait.
    changed_.wait(lock, [this] { return open_; });
  }
  // Opens the gate when it goes, so that a test that stops early does not wait for ever.
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(ShellCommands, RunOneAtATimeOffTheUiThreadAndAreAnsweredInTheirOrder) {
  Flow t;
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> on_ui_thread{false};
  // The test's thread plays the UI thread: it calls run() and runs the posted tasks.
  const std::thread::id ui_thread = std::this_thread::get_id();
  t.command_hook = [&](std::string_view command, const json&) {
    // The count includes this call, so one call alone gives 1, and anything higher means that two
    // overlapped.
    most_at_once = std::max(most_at_once.load(), ++running);
    if (std::this_thread::get_id() == ui_thread) on_ui_thread = true;
    if (command == "slow") gate.pass();  // as a wsl.exe that takes its time
    --running;
  };
  t.backend.during_loop = [&](WindowHost& host) {
    t.send(host, kPage, t.call("slow"), "slow");
    t.send(host, kPage, t.call("status"), "status");
    t.send(host, kPage, t.call("unknown"), "unknown");
    t.send(host, kPage, t.call("status", {{"n", 2}}), "status again");
    // The UI thread is free meanwhile: it goes on running its tasks, and nothing is answered.
    ASSERT_TRUE(t.backend.ui->run_until([&] { return !t.routed_so_far().empty(); }));
    // Leaves 200 ms in which a call run out of turn, or an early answer, would show itself.
    t.backend.ui->run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(t.answers.empty());
    EXPECT_EQ(t.routed_so_far(), std::vector<std::string>{"slow"});

    gate.open();
    ASSERT_TRUE(t.backend.ui->run_until([&] { return t.answers.size() == 4; }));
    std::vector<std::string> order;
    for (const auto& [tag, answer] : t.answers) order.push_back(tag);
    EXPECT_EQ(order, (std::vector<std::string>{"slow", "status", "unknown", "status again"}));
    // The route does not know "slow" either, so its answer is a failure; what matters is that it
    // still comes first.
    EXPECT_EQ(t.answers[0].second.json, R"("unknown command \"slow\"")");
    EXPECT_TRUE(t.answers[1].second.success);
    EXPECT_EQ(t.answers[2].second.json, R"("unknown command \"unknown\"")");
    EXPECT_TRUE(t.answers[3].second.success);
  };
  EXPECT_FALSE(t.run());
  EXPECT_EQ(t.routed, (std::vector<std::string>{"slow", "status", "unknown", "status"}));
  EXPECT_EQ(most_at_once, 1);
  EXPECT_FALSE(on_ui_thread);
}

TEST(ShellCommands, ClosingDuringACommandStopsItDropsTheRestAndAnswersNothing) {
  Flow t;
  Gate stopped;
  std::atomic<bool> slow_started{false};
  t.command_hook = [&](std::string_view command, const json&) {
    if (command != "slow") return;
    slow_started = true;
    stopped.pass();  // as a run that only the stop ends
  };
  // Stays at -1 if the command was not released by a stop. A plain int is enough, as it is read
  // after the thread that writes it has been joined.
  int stops_when_released = -1;
  t.backend.during_loop = [&](WindowHost& host) {
    t.send(host, kPage, t.call("slow"), "slow");
    t.send(host, kPage, t.call("status"), "queued");
    // Leaves the loop with "slow" under way and "status" queued; the fake loop then closes the
    // window, and the shell goes on to stop the commands.
    ASSERT_TRUE(t.backend.ui->run_until([&] { return slow_started.load(); }));
  };
  // The shell stops the commands once the window has gone; here that releases the command.
  std::thread releaser;
  const auto started = std::chrono::steady_clock::now();
  {
    std::atomic<bool> done{false};
    // Needs a thread of its own: the test's thread is inside run(), waiting for the very command
    // that this one releases.
    releaser = std::thread([&] {
      // Ends the thread as well when the run is over without a stop, so that the join below
      // returns.
      while (!done) {
        if (t.stops > 0) {
          stops_when_released = t.stops;
          stopped.open();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_FALSE(t.run());
    done = true;
    releaser.join();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(stops_when_released, 1);
  EXPECT_EQ(t.stops, 1);
  // The queued call never ran; the stopped one's answer found no window.
  EXPECT_EQ(t.routed, std::vector<std::string>{"slow"});
  // Runs whatever is still posted, so that an answer let through would show in the next check.
  t.backend.ui->run_all();
  EXPECT_TRUE(t.answers.empty());
}

TEST(ShellCommands, ANewDocumentDropsTheCallsTheOldOneLeftAndTheirAnswers) {
  Flow t;
  Gate gate;
  t.command_hook = [&](std::string_view command, const json&) {
    if (command == "slow") gate.pass();
  };
  t.backend.during_loop = [&](WindowHost& host) {
    // Also opens the gate when an ASSERT leaves this callback early; the command thread could not
    // be joined otherwise.
    const Gate::OpenAtEnd release{gate};
    t.send(host, kPage, t.call("slow"), "old, under way");
    t.send(host, kPage, t.call("old_waiting"), "old, waiting");
    // Makes sure that "slow" has begun, so that the reload meets one call under way and one still
    // waiting.
    ASSERT_TRUE(t.backend.ui->run_until([&] { return !t.routed_so_far().empty(); }));
    // A reload: the new document numbers its calls anew, and its first call comes at once.
    host.new_document();
    t.send(host, kPage, t.call("status"), "new");
    gate.open();
    ASSERT_TRUE(t.backend.ui->run_until([&] { return !t.answers.empty(); }));
    // The new answer alone proves little; this gives the old call's answer time to turn up
    // wrongly.
    t.backend.ui->run_until([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(t.answers.size(), 1u);
    EXPECT_EQ(t.answers[0].first, "new");
    EXPECT_EQ(t.answers[0].second.json, R"({"installed":true,"running":false})");
  };
  EXPECT_FALSE(t.run());
  // The call under way ran to its end; the one that waited never began.
  EXPECT_EQ(t.routed, (std::vector<std::string>{"slow", "status"}));
}

// Eight messages just under the call bound, none of them copied: what holds the key is read
// from the first bytes alone, and what the queue would hold stays at nothing.
TEST(ShellCommands, AMessageWithoutTheKeyIsRefusedFromItsFirstBytesAlone) {
  Flow t;
  Gate gate;
  t.command_hook = [&](std::string_view command, const json&) {
    if (command == "slow") gate.pass();
  };
  t.backend.during_loop = [&](WindowHost& host) {
    const Gate::OpenAtEnd release{gate};
    t.send(host, kPage, t.call("slow"), "slow");
    ASSERT_TRUE(t.backend.ui->run_until([&] { return !t.routed_so_far().empty(); }));
    const std::string key = t.key_in_script();
    // Each row breaks one condition: the key is absent, is another one, stands behind another
    // member, or comes from an address outside the origin.
    const struct {
      const char* what;
      const char* source;
      std::string head;
    } cases[] = {
        {"no key", kPage, R"({"command":"dogfood_write","args":{"content":")"},
        {"a wrong key", kPage, R"({"key":")" + std::string(64, '0') + R"(","command":")"},
        {"the key after another member", kPage,
         R"({"command":"status","key":")" + key + R"(","args":")"},
        {"the key from another address", "https://app.test.evil/",
         R"({"key":")" + key + R"(","command":")"},
    };
    for (const auto& test : cases) {
      // Pads with spaces to 64 bytes below the bound; the two closing characters bring the message
      // to 62 below it, so its size is no reason to refuse it.
      std::string message = test.head + std::string(kMaxCallBytes - 64 - test.head.size(), ' ');
      message += "\"}";
      // Four rows sent twice make the eight refusals; with the answer to "slow" that gives the
      // nine awaited below.
      for (int copy = 0; copy < 2; ++copy) {
        const std::size_t answered = t.answers.size();
        // Copying the whole message would go far beyond this limit. From the foreign address
        // nothing is copied, as the source is checked first.
        EXPECT_LE(t.send(host, test.source, message, test.what), kCallStartBytes) << test.what;
        ASSERT_EQ(t.answers.size(), answered + 1) << test.what << ": not refused at once";
        EXPECT_EQ(t.answers.back().second.json, R"("call refused")") << test.what;
      }
    }
    gate.open();
    ASSERT_TRUE(t.backend.ui->run_until([&] { return t.answers.size() == 9; }));
    EXPECT_EQ(t.answers.back().first, "slow");
  };
  EXPECT_FALSE(t.run());
  EXPECT_EQ(t.routed, std::vector<std::string>{"slow"});
}

TEST(ShellCommands, ACallThatWouldTakeTheWaitingCallsOverTheirBoundIsRefusedAtOnce) {
  Flow t;
  Gate gate;
  std::size_t fit = 0;
  t.command_hook = [&](std::string_view command, const json&) {
    if (command == "slow") gate.pass();
  };
  t.backend.during_loop = [&](WindowHost& host) {
    const Gate::OpenAtEnd release{gate};
    t.send(host, kPage, t.call("slow"), "slow");
    ASSERT_TRUE(t.backend.ui->run_until([&] { return !t.routed_so_far().empty(); }));
    const std::string call = t.call("status", {{"pad", std::string(1u << 20, 'x')}});
    // Rounds down to the calls that fit whole. Each is slightly over 1 MiB, so a bound of 8 MiB,
    // for example, would take 7. The slow call has left the queue and uses none of it.
    fit = kMaxWaitingCallBytes / call.size();
    ASSERT_GE(fit, 2u);
    // Sends three too many: if 7 fit, calls 0 to 6 wait and 7, 8 and 9 are refused.
    for (std::size_t i = 0; i < fit + 3; ++i) t.send(host, kPage, call, std::to_string(i));
    // Those over the bound are answered before anything else.
    ASSERT_EQ(t.answers.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.answers[i].first, std::to_string(fit + i));
      // The answer is JSON, so the reason stands in quotes.
      EXPECT_EQ(t.answers[i].second.json, "\"" + std::string(kCallsWaiting) + "\"");
    }
    gate.open();
    // Three refusals, the slow call and those that waited. The refusals came first, so the waiting
    // calls' answers begin at index 4.
    ASSERT_TRUE(t.backend.ui->run_until([&] { return t.answers.size() == 3 + 1 + fit; }));
    EXPECT_EQ(t.answers[3].first, "slow");
    for (std::size_t i = 0; i < fit; ++i) {
      EXPECT_EQ(t.answers[4 + i].first, std::to_string(i));
      EXPECT_TRUE(t.answers[4 + i].second.success);
    }
    // Alone, a call larger than the bound still goes.
    t.send(host, kPage, t.call("status", {{"pad", std::string(kMaxWaitingCallBytes, 'x')}}),
           "large");
    ASSERT_TRUE(t.backend.ui->run_until([&] { return t.answers.size() == 3 + 2 + fit; }));
    EXPECT_EQ(t.answers.back().first, "large");
    EXPECT_TRUE(t.answers.back().second.success);
  };
  EXPECT_FALSE(t.run());
  // The slow one, those that fitted and the large one.
  EXPECT_EQ(t.routed.size(), fit + 2);
}

TEST(ShellCommands, AnAnswerThatArrivesAfterTheWindowHasGoneIsDropped) {
  Flow t;
  Gate gate;
  t.command_hook = [&](std::string_view, const json&) { gate.pass(); };
  t.backend.during_loop = [&](WindowHost& host) {
    t.send(host, kPage, t.call("status"), "status");
    // The command must have begun before the window closes, or the test would not cover an answer
    // still on its way.
    ASSERT_TRUE(t.backend.ui->run_until([&] { return !t.routed_so_far().empty(); }));
    // The command ends only once the window has gone.
    t.backend.close_window();
    gate.open();
    // The loop is still running, so the commands have not been stopped yet. What drops the answer
    // is the look-up of the window, which is no longer registered.
    t.backend.ui->run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(t.answers.empty());
  };
  EXPECT_FALSE(t.run());
  EXPECT_TRUE(t.answers.empty());
}

// The language chosen at start reaches the page before its scripts, and the backend for the
// window's own texts.
TEST(ShellFlow, HandsTheRunsLanguageToThePageAndTheBackend) {
  for (const std::string_view language : {"de", "zh-Hans", "qps-ploc"}) {
    Flow t;
    t.language = language;
    std::string_view told;
    std::string script;
    t.backend.during_loop = [&](WindowHost& host) {
      told = host.language();
      // Copied, because the script belongs to the host and is gone once run() returns.
      script = host.bridge_script();
    };
    EXPECT_FALSE(t.run());
    EXPECT_EQ(told, language);
    EXPECT_NE(script.find("const language = \"" + std::string(language) + "\";"), std::string::npos)
        << language;
  }
}

TEST(ShellFlow, EveryStartDrawsAnotherKey) {
  Flow t;
  std::string first;
  // The key has to be read inside the loop, while the host still exists.
  t.backend.during_loop = [&](WindowHost&) { first = t.key_in_script(); };
  EXPECT_FALSE(t.run());
  Flow second;
  std::string next;
  second.backend.during_loop = [&](WindowHost&) { next = second.key_in_script(); };
  EXPECT_FALSE(second.run());
  // Rules out that the two differ only because no key was found in the first script.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, next);
}

}  // namespace
}  // namespace velmora::shell
