#include <signal.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace velmora::window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kProgram = VELMORA_SWITCH_PATH;
const fs::path kFixture = VELMORA_SWITCH_FIXTURE_PATH;
const fs::path kReloadFixture = VELMORA_SWITCH_RELOAD_FIXTURE_PATH;
constexpr std::string_view kTitle = "Velmora Switch";
constexpr std::string_view kPolicy =
    "default-src 'self' ipc: ipc://localhost; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: ipc://localhost";
// What the fixture page's __runDogfood sends.
constexpr std::string_view kFixtureProbe =
    "{\n  \"fixture\": \"probe\",\n  \"text\": \"Grüße – “quoted” …\"\n}";

json read_json_when_there(ProgramRun& run, const fs::path& file) {
  if (!wait_until([&] { return fs::exists(file) && !read_file(file).empty(); })) {
    ADD_FAILURE() << "no " << file << "; program output:\n" << run.output();
    return json::object();
  }
  return json::parse(read_file(file));
}

// What the fixture page saw, reported through dogfood_write when it has loaded.
json fixture_report(ProgramRun& run, const fs::path& reports) {
  return read_json_when_there(run, reports / "fixture.json");
}

bool called_wsl_with(const ProgramRun& run, const json& args) {
  for (const json& call : run.wsl_calls()) {
    if (call == args) return true;
  }
  return false;
}

std::string dogfood_argument(const fs::path& directory) {
  return "--dogfood=" + directory.string();
}

// Starts the program in dogfood mode until `directory` holds a probe report, up to three
// times. The trigger asks the page once, 1.2 s after start, whether or not its script has
// loaded, and never again; on a loaded machine one start can miss it. `started` is when the
// kept start began.
void start_until_probed(std::optional<ProgramRun>& run, const fs::path& executable,
                        const fs::path& directory, std::chrono::steady_clock::time_point& started,
                        const std::vector<std::string>& other_args = {}) {
  for (int start = 0; start < 3; ++start) {
    run.reset();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    started = std::chrono::steady_clock::now();
    std::vector<std::string> args = other_args;
    args.push_back(dogfood_argument(directory));
    run.emplace(executable, std::move(args));
    const fs::path probe = directory / "probe.json";
    if (wait_until([&] { return fs::exists(probe) && !read_file(probe).empty(); }, 8s)) return;
  }
}

TEST(MainWindow, IsAFixedCentredDarkWindowOf580By560) {
  ProgramRun run(kProgram, {});
  const auto window = run.x().wait_for_window(std::string(kTitle));
  ASSERT_TRUE(window) << run.output();
  EXPECT_EQ(window->width, 580);
  EXPECT_EQ(window->height, 560);
  // What a window manager goes by: it may neither shrink nor grow the window.
  EXPECT_EQ(window->min_width, 580);
  EXPECT_EQ(window->min_height, 560);
  EXPECT_EQ(window->max_width, 580);
  EXPECT_EQ(window->max_height, 560);
  EXPECT_EQ(window->x, (run.x().screen_width() - 580) / 2);
  EXPECT_EQ(window->y, (run.x().screen_height() - 560) / 2);
  EXPECT_EQ(window->theme_variant, "dark");
  EXPECT_EQ(window->icon_sizes, (std::vector<int>{32, 128}));
}

// Back, Forward, Stop and Reload are a browser's: the page gets the right click and no menu
// opens. The developer switch brings the menu back, which shows that a menu would be seen.
TEST(MainWindow, ARightClickOpensNoMenuUnlessTheDeveloperSwitchIsOn) {
  for (const bool developer : {false, true}) {
    SCOPED_TRACE(developer ? "VELMORA_DEVTOOLS=1" : "no switch");
    const TempDir reports;
    ProgramRun run(
        kFixture, {dogfood_argument(reports.path())}, /*with_display=*/true,
        developer ? std::vector<std::string>{"VELMORA_DEVTOOLS=1"} : std::vector<std::string>{});
    const auto window = run.x().wait_for_window(std::string(kTitle));
    ASSERT_TRUE(window) << run.output();
    fixture_report(run, reports.path());  // loaded, its listeners in place
    const std::vector<unsigned long> before = run.x().viewable_windows();

    run.x().click(window->x + window->width / 2, window->y + window->height / 2, 3);
    ASSERT_TRUE(wait_until([&] { return read_file(reports.path() / "contextmenu.json") == "1"; }))
        << run.output();
    // The web view builds its menu once the page has let the click pass.
    const bool menu_opened =
        wait_until([&] { return run.x().viewable_windows() != before; }, developer ? 20s : 1500ms);
    EXPECT_EQ(menu_opened, developer);
    EXPECT_TRUE(run.program().running());
  }
}

TEST(MainWindow, ShowsItsBackgroundWhereThePagePaintsNothing) {
  const TempDir reports;
  ProgramRun run(kFixture, {dogfood_argument(reports.path())});
  const auto window = run.x().wait_for_window(std::string(kTitle));
  ASSERT_TRUE(window) << run.output();
  fixture_report(run, reports.path());
  unsigned colour = 0;
  EXPECT_TRUE(wait_until([&] {
    colour = run.x().pixel(window->id, window->width - 3, window->height - 3);
    return colour == 0x0b0f14;
  })) << std::hex
      << colour;
}

TEST(EmbeddedPage, LoadsItsOwnFilesUnderThePolicyAndRefusesInlineScript) {
  const TempDir reports;
  ProgramRun run(kFixture, {dogfood_argument(reports.path())});
  const json page = fixture_report(run, reports.path())["page"];

  EXPECT_EQ(page["href"], "velmora://localhost/index.html");
  EXPECT_EQ(page["contentType"], "text/html");
  EXPECT_EQ(page["scriptLoaded"], true);
  EXPECT_EQ(page["sheetColour"], "rgb(1, 2, 3)");
  EXPECT_EQ(page["inlineStyleColour"], "rgb(4, 5, 6)");
  EXPECT_EQ(page["inlineScriptRan"], false);
  ASSERT_EQ(page["violations"].size(), 1u) << page["violations"];
  EXPECT_EQ(page["violations"][0]["directive"], "script-src-elem");
  EXPECT_EQ(page["violations"][0]["blocked"], "inline");
  EXPECT_EQ(page["violations"][0]["policy"], kPolicy);
  // The bridge exists before the first page script runs; under the C locale it speaks English.
  EXPECT_EQ(page["bridgeBefore"],
            json({{"velmoraShell", "object"}, {"velmoraBridge", "object"}, {"language", "en"}}));

  EXPECT_EQ(page["sheet"]["status"], 200);
  EXPECT_EQ(page["sheet"]["type"], "text/css; charset=utf-8");
  EXPECT_EQ(page["sheet"]["policy"], kPolicy);
  EXPECT_EQ(page["missing"]["status"], 404);
  EXPECT_EQ(page["root"]["status"], 404);
}

// The language chosen at start, from the variable or the locale, is there for the page's first
// script.
TEST(EmbeddedPage, FindsTheRunsLanguageBeforeItsFirstScript) {
  const struct {
    const char* what;
    std::vector<std::string> environment;
    const char* language;
  } cases[] = {
      {"the variable", {"VELMORA_LANGUAGE=pt_br", "LC_ALL=de_DE.UTF-8"}, "pt-BR"},
      {"the locale", {"LANGUAGE=sv:ja_JP", "LC_MESSAGES=fr_FR.UTF-8@euro"}, "ja"},
  };
  for (const auto& c : cases) {
    const TempDir reports;
    ProgramRun run(kFixture, {dogfood_argument(reports.path())}, /*with_display=*/true,
                   c.environment);
    const json page = fixture_report(run, reports.path())["page"];
    EXPECT_EQ(page["bridgeBefore"]["language"], c.language) << c.what << "\n" << run.output();
  }
}

TEST(EmbeddedPage, NeverLeavesItsOrigin) {
  const TempDir reports;
  ProgramRun run(kFixture, {dogfood_argument(reports.path())});
  const fs::path stayed = reports.path() / "stayed.json";
  ASSERT_TRUE(wait_until([&] { return fs::exists(stayed); })) << run.output();
  EXPECT_EQ(read_file(stayed), "velmora://localhost/index.html");
}

TEST(Bridge, CarriesCallsToTheDispatcherAndRefusesMessagesWithoutTheKey) {
  const TempDir reports;
  ProgramRun run(kFixture, {dogfood_argument(reports.path())});
  const json bridge = fixture_report(run, reports.path())["bridge"];

  EXPECT_EQ(bridge["sameInvoke"], true);
  const json status = {
      {"ok", true}, {"type", "object"}, {"text", R"({"installed":true,"running":false})"}};
  EXPECT_EQ(bridge["status"], status);
  EXPECT_EQ(bridge["statusWithArgs"], status);
  // The distribution is stopped: status looks without starting it.
  EXPECT_TRUE(called_wsl_with(run, {"--list", "--running", "--quiet"}));
  EXPECT_TRUE(called_wsl_with(run, {"-l", "-q"}));
  EXPECT_FALSE(called_wsl_with(run, {"-d", "velmora", "--", "pgrep", "-x", "labwc"}));

  const auto failure = [](std::string_view text) {
    return json{{"ok", false}, {"type", "string"}, {"error", text}};
  };
  EXPECT_EQ(bridge["unknown"], failure(R"(unknown command "no_such_command")"));
  EXPECT_EQ(bridge["wrongType"],
            failure(R"(restart_into_velmora: argument "dryRun" must be a boolean)"));
  EXPECT_EQ(bridge["missing"], failure(R"(restart_into_velmora: missing argument "dryRun")"));
  EXPECT_EQ(bridge["unserialisable"]["ok"], false);
  EXPECT_EQ(bridge["unserialisable"]["type"], "string");

  // A raw message gets the refusal as its reply, and the command never runs.
  for (const char* raw : {"rawWithoutKey", "rawWrongKey", "rawObject"}) {
    EXPECT_EQ(bridge[raw]["ok"], true) << raw;
    EXPECT_EQ(json::parse(bridge[raw].value("text", "null")),
              json({{"success", false}, {"json", "\"call refused\""}}))
        << raw;
  }
  EXPECT_FALSE(fs::exists(reports.path() / "raw.json"));
}

TEST(Bridge, KeepsItsKeyFromPageScriptThatReplacesBuiltins) {
  const TempDir reports;
  ProgramRun run(kFixture, {dogfood_argument(reports.path())});
  const json calls = fixture_report(run, reports.path())["replacingBuiltins"];

  // The calls made past the recorders went through, and none of the recorders saw the key.
  EXPECT_EQ(calls["status"]["ok"], true) << calls;
  EXPECT_EQ(calls["status"]["text"], R"({"installed":true,"running":false})");
  EXPECT_EQ(calls["write"], json({{"ok", true}, {"type", "object"}, {"text", "null"}}));
  EXPECT_EQ(read_file(reports.path() / "guarded.json"), "written past the recorders");
  EXPECT_EQ(calls["caught"], 0);
  EXPECT_FALSE(fs::exists(reports.path() / "stolen.json"));
}

TEST(Bridge, IsAbsentFromASameOriginSubframe) {
  const TempDir reports;
  ProgramRun run(kFixture, {dogfood_argument(reports.path())});
  const json frame = fixture_report(run, reports.path())["subframe"];

  EXPECT_EQ(frame["velmoraShell"], "undefined") << frame;
  EXPECT_EQ(frame["velmoraBridge"], "undefined");
  EXPECT_TRUE(frame["bridged"].is_null());
  // WebKit gives the subframe the message handler too; without the key its call is refused.
  EXPECT_EQ(frame["handler"], "object");
  EXPECT_EQ(json::parse(frame["raw"].value("text", "null")),
            json({{"success", false}, {"json", "\"call refused\""}}));
  EXPECT_FALSE(fs::exists(reports.path() / "frame.json"));
}

TEST(DogfoodMode, StoresWhatThePageSentAboutASecondAfterStartAndKeepsRunning) {
  const TempDir reports;
  const fs::path directory = reports.path() / "not" / "there";
  std::optional<ProgramRun> started_run;
  std::chrono::steady_clock::time_point started;
  start_until_probed(started_run, kFixture, directory, started);
  ProgramRun& run = *started_run;

  ASSERT_TRUE(fs::exists(directory / "probe.json")) << run.output();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms);
  // The page's own report arrives at load; the probe's only after the trigger.
  EXPECT_TRUE(wait_until([&] { return read_file(directory / "probe.json") == kFixtureProbe; }))
      << read_file(directory / "probe.json");

  EXPECT_TRUE(run.program().running());
  const auto window = run.x().wait_for_window(std::string(kTitle));
  ASSERT_TRUE(window);
  run.x().close(window->id);
  EXPECT_EQ(run.program().wait_for_exit(), 0) << run.output();
}

TEST(DogfoodMode, StaysOffWithoutItsExactArgument) {
  const TempDir reports;
  ProgramRun run(kFixture, {"--dogfood", "--Dogfood=" + reports.path().string()});
  // The page's late call marks that the probe's time has long passed; the stop runs only in a
  // distribution on the running list.
  std::ofstream(run.work() / "sim" / "running.raw", std::ios::binary)
      << std::string("v\0e\0l\0m\0o\0r\0a\0\r\0\n\0", 18);
  ASSERT_TRUE(wait_until([&] {
    return called_wsl_with(run, {"-d", "velmora", "--", "pkill", "-x", "labwc"});
  })) << run.output();
  EXPECT_TRUE(fs::is_empty(run.work() / "cwd"));
  EXPECT_TRUE(fs::is_empty(reports.path()));
  EXPECT_TRUE(run.program().running());
}

TEST(LauncherPage, SendsItsProbeReportInDogfoodMode) {
  const TempDir reports;
  std::optional<ProgramRun> run;
  std::chrono::steady_clock::time_point started;
  start_until_probed(run, kProgram, reports.path(), started);
  read_json_when_there(*run, reports.path() / "probe.json");
  const auto probe = nlohmann::ordered_json::parse(read_file(reports.path() / "probe.json"));
  ASSERT_TRUE(probe.is_object());
  ASSERT_FALSE(probe.empty());
  EXPECT_EQ(probe.begin().key(), "language");
  EXPECT_EQ(probe["language"], "en");
  EXPECT_EQ(probe["backend"].dump(), R"({"installed":true,"running":false})");
  // The page's texts came through the program's own scheme: a catalog it could not read would
  // be listed here.
  EXPECT_EQ(probe["errors"].dump(), "[]");
}

// ---- What the command line asks of the window -------------------------------------------

// The probe's entry for the clickable element whose text begins with `text`, or null.
json element_starting(const json& probe, std::string_view text) {
  for (const json& element : probe.value("elements", json::array())) {
    if (element.value("text", "").starts_with(text)) return element;
  }
  return nullptr;
}

const json kDesktopStart = {"-d", "velmora", "--", "bash", "-lc", "/usr/local/bin/velmora-desktop"};

TEST(CommandLine, OpenDesktopOpensTheDesktopAsTheCardDoes) {
  ProgramRun run(kProgram, {"--verbose", "--open-desktop"});
  EXPECT_TRUE(wait_until([&] { return called_wsl_with(run, kDesktopStart); })) << run.output();
  EXPECT_TRUE(run.program().running());
}

// The card shows its confirmation as after one click: one more restarts, and nothing has yet.
TEST(CommandLine, RestartOpensTheWindowWithTheConfirmationArmed) {
  const TempDir reports;
  json restart_card = json::object();
  std::optional<ProgramRun> run;
  // The probe runs 1.2 s after the start and the request once the page has loaded: on a slow
  // start the probe can come first, so it may take another start to see the card.
  for (int start = 0; start < 3 && !restart_card.value("text", "").starts_with("Restart now?");
       ++start) {
    std::chrono::steady_clock::time_point started;
    start_until_probed(run, kProgram, reports.path(), started, {"--restart"});
    const json probe = read_json_when_there(*run, reports.path() / "probe.json");
    restart_card = element_starting(probe, "Restart");
    if (restart_card.is_null()) break;
  }
  ASSERT_TRUE(restart_card.is_object()) << run->output();
  EXPECT_TRUE(restart_card["text"].get<std::string>().starts_with(
      "Restart now? Windows will close Click again within 6 seconds"))
      << restart_card;
  EXPECT_EQ(restart_card["disabled"], false) << restart_card;
}

// A desktop session has a bus: there a second start hands over to the running window and ends.
TEST(CommandLine, ASecondStartHandsItsRequestToTheRunningWindowAndEnds) {
  const TempDir session;
  const SessionBus bus(session.path());
  ProgramRun run(kProgram, {}, /*with_display=*/true, {bus.variable()});
  ASSERT_TRUE(run.x().wait_for_window(std::string(kTitle))) << run.output();
  const std::size_t windows = run.x().viewable_windows().size();

  Child& second = run.start_again({"--open-desktop"});
  EXPECT_EQ(second.wait_for_exit(), 0) << run.output();
  EXPECT_TRUE(wait_until([&] { return called_wsl_with(run, kDesktopStart); })) << run.output();
  // No window of its own; a passing window of the web view's own (counted at the start, gone
  // since) is no concern of this test.
  EXPECT_LE(run.x().viewable_windows().size(), windows);
  EXPECT_TRUE(run.program().running());
}

// ---- Commands while the window lives ------------------------------------------------------

constexpr unsigned kCoverColour = 0xff00ff;

// Gone, or only a zombie that nobody has reaped yet.
bool process_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 2, " Z") == 0;
}

// The fixture page, loaded, with its late close_desktop call hanging in the simulator's first
// look (as a wsl.exe that takes its time) until the test ends it.
struct BlockedCommand {
  BlockedCommand() : run(kFixture, {dogfood_argument(reports.path())}) {
    window = run.x().wait_for_window(std::string(kTitle));
    if (!window) return;
    fixture_report(run, reports.path());
    // The page's own calls have been answered; the late one comes 2.5 s after its report.
    std::ofstream(run.sim_state() / "running.hang").flush();
    blocked = wait_until([&] { return !run.sim_processes().empty(); });
  }

  // Ends the hung wsl.exe, so that its command returns.
  void release() {
    for (const pid_t pid : run.sim_processes()) ::kill(pid, SIGKILL);
  }

  const TempDir reports;
  ProgramRun run;
  std::optional<WindowFacts> window;
  bool blocked = false;
};

TEST(Commands, TheWindowRepaintsAndTakesInputWhileACommandWaits) {
  BlockedCommand t;
  ASSERT_TRUE(t.window) << t.run.output();
  ASSERT_TRUE(t.blocked) << t.run.output();
  const int spot_x = t.window->width - 3, spot_y = t.window->height - 3;
  unsigned before = 0;
  ASSERT_TRUE(wait_until([&] {
    before = t.run.x().pixel(t.window->id, spot_x, spot_y);
    return before == 0x0b0f14;
  })) << std::hex
      << before;

  // Another window comes over it and goes again: what it showed must be painted anew.
  for (int round = 0; round < 3; ++round) {
    const unsigned long cover =
        t.run.x().cover(t.window->x, t.window->y, t.window->width, t.window->height, kCoverColour);
    std::this_thread::sleep_for(100ms);
    t.run.x().uncover(cover);
    unsigned after = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          after = t.run.x().pixel(t.window->id, spot_x, spot_y);
          return after == before;
        },
        3s))
        << "round " << round << ": still 0x" << std::hex << after;
  }

  // A click reaches the page meanwhile; its call waits behind the one under way.
  t.run.x().click(t.window->x + t.window->width / 2, t.window->y + t.window->height / 2, 3);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(t.reports.path() / "contextmenu.json"));
  t.release();
  EXPECT_TRUE(wait_until([&] { return read_file(t.reports.path() / "contextmenu.json") == "1"; }))
      << t.run.output();
  EXPECT_TRUE(t.run.program().running());
}

TEST(Commands, ClosingTheWindowDuringACommandEndsTheProgramAndItsChildAtOnce) {
  BlockedCommand t;
  ASSERT_TRUE(t.window) << t.run.output();
  ASSERT_TRUE(t.blocked) << t.run.output();
  const std::vector<pid_t> hung = t.run.sim_processes();

  const auto asked = std::chrono::steady_clock::now();
  t.run.x().close(t.window->id);
  // Without the stop it waits for the child (30 s, the run's limit).
  const std::optional<int> status = t.run.program().wait_for_exit(5s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << "still running; output:\n" << t.run.output();
  EXPECT_EQ(*status, 0) << t.run.output();
  std::printf(
      "closed during a command: exited after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty(
      "exit_after_close_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  for (const pid_t pid : hung) {
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 2s)) << "wsl.exe " << pid;
  }
}

// The reload fixture's page: its first call hangs in the simulator, its second waits behind
// it, and the page reloads at the click. The call that waited belongs to a document that has gone: it never
// runs, while the new document's own call, made after it, does once the first has ended.
TEST(Commands, AReloadDropsTheCallsTheOldDocumentLeftWaiting) {
  const TempDir reports;
  ProgramRun run(kReloadFixture, {dogfood_argument(reports.path())}, /*with_display=*/true, {},
                 {"running.hang"});
  const auto window = run.x().wait_for_window(std::string(kTitle));
  ASSERT_TRUE(window) << run.output();
  ASSERT_TRUE(wait_until([&] { return !run.sim_processes().empty(); })) << run.output();
  run.x().click(window->x + window->width / 2, window->y + window->height / 2, 1);
  // The reloaded document shows its colour: the old one has gone.
  unsigned colour = 0;
  ASSERT_TRUE(wait_until([&] {
    colour = run.x().pixel(window->id, window->width / 2, window->height / 2);
    return colour == 0x008000;
  })) << std::hex
      << colour;
  for (const pid_t pid : run.sim_processes()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return fs::exists(reports.path() / "reloaded.json"); }))
      << run.output();
  // Calls run in their order: had the old one not been dropped, it would be there by now.
  EXPECT_FALSE(fs::exists(reports.path() / "old-document.json"));
  EXPECT_TRUE(run.program().running());
}

// Reports go only into a folder named in full; the start says so and ends, before any probe.
TEST(StartUp, AnEmptyOrRelativeDogfoodFolderEndsTheProgramWithItsReport) {
  for (const std::string& option : {std::string("--dogfood="), std::string("--dogfood=reports")}) {
    ProgramRun run(kProgram, {option});
    EXPECT_EQ(run.program().wait_for_exit(), 101) << option;
    const std::string output = run.output();
    EXPECT_NE(output.find(option == "--dogfood=" ? "the dogfood folder is empty"
                                                 : "the dogfood folder \"reports\" is not an "
                                                   "absolute path"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_empty(run.work() / "cwd")) << option;
  }
}

TEST(StartUp, WithoutADisplayExitsWith101AndSaysWhy) {
  ProgramRun run(kProgram, {}, /*with_display=*/false);
  EXPECT_EQ(run.program().wait_for_exit(), 101);
  const std::string output = run.output();
  constexpr std::string_view kPrefix = "error while running Velmora Switch: ";
  EXPECT_TRUE(output.starts_with(kPrefix)) << output;
  EXPECT_GT(output.size(), kPrefix.size() + 1) << output;
}

}  // namespace
}  // namespace velmora::window_test
