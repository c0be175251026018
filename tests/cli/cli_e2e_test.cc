// velmora from end to end: the built program, the WSL simulator first on PATH and the stand-in
// powershell.exe beside it, a simulator state and a LOCALAPPDATA of each test's own. Standard
// input is the null device, or a pseudo-terminal where a test types at it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/temp_dir.h"

#ifndef VELMORA_CLI_PATH
#error "VELMORA_CLI_PATH must name the velmora executable"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const fs::path kCli = VELMORA_CLI_PATH;
const std::string kSimDir = VELMORA_WSL_SIM_DIR;
const std::string kStandIns = VELMORA_STANDINS_DIR;

// A file that cannot be opened reads as empty, so callers that must tell missing from empty check
// for existence first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces what the file held; its folder must exist already.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Finished {
  // The exit code, or 128 plus the signal's number; it stays -1 when the program could not be
  // started.
  int status = -1;
  std::string out;
  std::string err;
  std::string terminal;  // what the program wrote to its pseudo-terminal
};

// How the program's standard streams are set up: the null device and two pipes, or a
// pseudo-terminal for some of them, with what is typed at it.
struct Streams {
  // Either flag makes run open a pseudo-terminal. Standard output goes to a file whatever is
  // chosen here, and with terminal_error set Finished::err stays empty.
  bool terminal_input = false;
  bool terminal_error = false;
  std::string typed = {};
};

// GoogleTest builds a new fixture for each test, so the folders and `env` start fresh. Tests shape
// a run by editing `env` or the simulator's files first, then call run, which may be repeated
// within a test and sees what earlier runs left on disk.
class CliEndToEnd : public ::testing::Test {
 protected:
  CliEndToEnd() {
    fs::create_directories(state());
    fs::create_directories(local());
    env["PATH"] = kSimDir + ":" + kStandIns + ":/usr/bin:/bin";
    env["VELMORA_WSL_SIM_HOME"] = state().string();
    env["LOCALAPPDATA"] = local().string();
    env["SystemRoot"] = (temp.path() / "Windows").string();
    // powershell_ran takes this file's existence as the sign that PowerShell was started. Nothing
    // in the fixture removes it between runs, so a test has to check that PowerShell did not run
    // before it makes a run that starts it.
    env["VELMORA_STANDIN_ARGS"] = powershell_record().string();
  }

  fs::path state() const { return temp.path() / "sim"; }
  fs::path local() const { return temp.path() / "Local"; }
  fs::path powershell_record() const { return temp.path() / "powershell-args"; }
  bool powershell_ran() const { return fs::exists(powershell_record()); }

  // Starts the program with `args`, waits for its end and returns all it wrote. It reports its own
  // failures with ADD_FAILURE because ASSERT macros need a function that returns void.
  Finished run(const std::vector<std::string>& args, const Streams& streams = {}) {
    std::vector<std::string> environment;
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    // Besides `env` only these variables are passed on. The language settings of whoever runs the
    // tests stay out, which the English texts expected below depend on.
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
      if (const char* value = std::getenv(passed)) {
        environment.push_back(std::string(passed) + "=" + value);
      }
    }
    // The pointers are taken only once `environment` is complete: a growing vector moves its
    // strings, and a short string's bytes move with it. The same goes for `argv_text` below.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{kCli.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int controller = -1;
    int terminal = -1;
    const bool pty = streams.terminal_input || streams.terminal_error;
    if (pty && ::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return {};
    }
    // Every run of a test uses these two names, and O_TRUNC empties a file left by the run before.
    // That is why the texts are copied into Finished before returning.
    const fs::path out = temp.path() / "cli.out";
    const fs::path err = temp.path() / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.terminal_input) {
      posix_spawn_file_actions_adddup2(&actions, terminal, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (streams.terminal_error) {
      posix_spawn_file_actions_adddup2(&actions, terminal, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    // The child carries out these actions in the order they were added, so the spare descriptors
    // are closed only after the terminal has been duplicated onto 0 or 2.
    if (pty) {
      posix_spawn_file_actions_addclose(&actions, controller);
      posix_spawn_file_actions_addclose(&actions, terminal);
    }
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Finished run;
    // While this process held the terminal end open, reading the controller would not fail after
    // the program's exit, and the loop below would run to its time limit.
    if (pty) ::close(terminal);
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
      if (pty) ::close(controller);
      return run;
    }
    if (pty) {
      // Written before the program asks: the terminal keeps the line until it is read.
      if (!streams.typed.empty()) {
        (void)!::write(controller, streams.typed.data(), streams.typed.size());
      }
      // Until the program has gone and closed its end: then reading fails with EIO.
      const auto until = Clock::now() + 60s;
      // Waits at most a second at a time, so the sixty-second limit is noticed even when the
      // program writes nothing.
      while (Clock::now() < until) {
        pollfd ready{controller, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(controller, buffer, sizeof buffer);
        if (n <= 0) break;
        run.terminal.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(controller);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; then it is simply taken up
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by signal 11 gives 139, which cannot be mistaken for the 0, 1 or 2 that the
    // tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out);
    // With standard error on the terminal this run did not touch cli.err, which may still hold an
    // earlier run's text.
    if (!streams.terminal_error) run.err = read_file(err);
    return run;
  }

  velmora::testkit::TempDir temp{"velmora-cli"};
  std::map<std::string, std::string> env;
};

// Ends in a line break, which the plain status output keeps and the JSON detail drops; the case
// below therefore builds its detail from one character less.
constexpr const char* kNoComponent =
    "The Windows Subsystem for Linux optional component is not enabled. Please enable it and "
    "try again.\nSee https://aka.ms/wslinstall for details.\nError code: "
    "Wsl/WSL_E_WSL_OPTIONAL_COMPONENT_REQUIRED\n";

// `state` maps file names in the simulator's folder to their contents. With an empty map the
// simulator answers as a PC where Velmora is set up and its desktop closed.
struct StatusCase {
  const char* what;
  std::map<std::string, std::string> state;  // simulator files
  std::string path;                          // "" for the test's own
  std::string said;
  std::string json;
};

TEST_F(CliEndToEnd, StatusTellsAPersonOrAScriptAndEndsZeroWhateverTheState) {
  // The expected JSON is compared as text, so the case built in code uses ordered_json: plain json
  // would sort "detail" ahead of "installed".
  const StatusCase cases[] = {
      {"stopped",
       {},
       "",
       "Velmora is set up; its desktop is closed.\n",
       R"({"installed":true,"running":false})"},
      {"not registered",
       {{"distros", "Ubuntu\n"}},
       "",
       "Velmora is not set up on this PC.\n",
       R"({"installed":false,"running":false})"},
      {"WSL cannot list",
       {{"list.fail", kNoComponent}},
       "",
       std::string("Velmora is not set up on this PC.\n") + kNoComponent,
       nlohmann::ordered_json(
           {{"installed", false},
            {"running", false},
            {"detail", std::string(kNoComponent, std::strlen(kNoComponent) - 1)}})
           .dump()},
      {"no wsl.exe",
       {},
       "/usr/bin:/bin",
       "Velmora is not set up on this PC.\nWSL is not installed on this PC.\n",
       R"({"installed":false,"running":false,"detail":"WSL is not installed on this PC."})"},
  };
  for (const StatusCase& c : cases) {
    // Removes the files of the case before, its log included, or "list.fail" would still be in
    // force for the last case.
    for (const auto& entry : fs::directory_iterator(state())) fs::remove(entry.path());
    for (const auto& [name, content] : c.state) write_file(state() / name, content);
    const std::string own_path = env["PATH"];
    if (!c.path.empty()) env["PATH"] = c.path;
    const Finished person = run({"status"});
    EXPECT_EQ(person.status, 0) << c.what;
    EXPECT_EQ(person.out, c.said) << c.what;
    EXPECT_EQ(person.err, "") << c.what;
    const Finished script = run({"status", "--json"});
    EXPECT_EQ(script.status, 0) << c.what;
    EXPECT_EQ(script.out, c.json + "\n") << c.what;
    env["PATH"] = own_path;
  }
}

TEST_F(CliEndToEnd, OpenAndCloseRunTheirCommands) {
  // An empty list of distributions means Velmora is not set up: open fails on that, while close
  // still reports success.
  write_file(state() / "distros", "");
  const Finished open = run({"open"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.out, "");
  EXPECT_EQ(open.err, "Velmora is not set up on this PC yet.\n");
  const Finished close = run({"close"});
  EXPECT_EQ(close.status, 0);
  EXPECT_EQ(close.out, "The Velmora desktop is closing.\n");
}

TEST_F(CliEndToEnd, AWrongCommandLineExitsTwoAndRunsNothing) {
  // No command at all, a misspelt one, an option that status does not take, and one that restart
  // does not know.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"stauts"}, {"status", "--yes"}, {"restart", "--now"}}) {
    const Finished run_ = run(args);
    EXPECT_EQ(run_.status, 2);
    EXPECT_EQ(run_.out, "");
    EXPECT_TRUE(run_.err.starts_with("velmora: ")) << run_.err;
    EXPECT_NE(run_.err.find("Usage: velmora COMMAND"), std::string::npos);
  }
  // These two are checked before the help and version runs, so they speak for the wrong command
  // lines alone.
  EXPECT_FALSE(fs::exists(state() / "log"));
  EXPECT_FALSE(powershell_ran());
  const Finished help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: velmora COMMAND"));
  EXPECT_EQ(run({"--version"}).out, "Velmora Switch 0.1.0\n");
}

TEST_F(CliEndToEnd, WithoutATerminalARestartNeedsYes) {
  const Finished refused = run({"restart"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err,
      "Not restarted: there is no terminal to ask on. Add --yes to restart without asking.\n");
  EXPECT_FALSE(powershell_ran());
  // The refusal has to come before the boot script is written to disk, not just before it is run.
  EXPECT_FALSE(fs::exists(local() / "Velmora Switch" / "boot-switch.ps1"));

  // A dry run changes nothing, so it goes ahead without --yes even though there is no terminal.
  const Finished dry = run({"restart", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(
      dry.out,
      "Velmora\u2019s boot entry was found; a restart would start it. Nothing was changed.\n");
  EXPECT_TRUE(powershell_ran());
  EXPECT_NE(read_file(powershell_record()).find("-DryRun"), std::string::npos);
}

TEST_F(CliEndToEnd, OnATerminalTheRestartIsAskedFor) {
  const std::string question = "Restart into Velmora now? Windows apps will close. [y/N] ";
  // Only the input is a terminal here. The question goes to standard error, which is still a file,
  // so the terminal's echo of the typed answer cannot get into the exact comparison.
  const Finished declined = run({"restart"}, {.terminal_input = true, .typed = "n\n"});
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.err, question + "Not restarted; nothing was changed.\n");
  EXPECT_FALSE(powershell_ran());

  const Finished confirmed = run({"restart"}, {.terminal_input = true, .typed = "y\n"});
  EXPECT_EQ(confirmed.status, 0) << confirmed.err;
  EXPECT_EQ(confirmed.err, question);
  EXPECT_EQ(
      confirmed.out,
      "The PC restarts into Velmora in a few seconds. Windows starts again the time after.\n");
  // Has to be an ASSERT: a missing record reads as empty, and the search for "-DryRun" below would
  // then pass without PowerShell having run.
  ASSERT_TRUE(powershell_ran());
  EXPECT_EQ(read_file(powershell_record()).find("-DryRun"), std::string::npos);
}

TEST_F(CliEndToEnd, ASecondRestartWhileOneRunsSaysItIsBusy) {
  // The program has not run yet in this test, so its folder must be made before the lock file can
  // be created in it.
  fs::create_directories(local() / "Velmora Switch");
  const fs::path lock = local() / "Velmora Switch" / "restart.lock";
  // O_CLOEXEC keeps the started program from inheriting this descriptor, and the lock with it. Its
  // own open of the file then meets the lock as another process's would.
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Finished busy = run({"restart", "--yes"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err,
            "Another velmora is restarting into Velmora or changing the boot choice; try again "
            "once it has finished.\n");
  EXPECT_FALSE(powershell_ran());
  ::close(held);
  // Closing the descriptor released the lock but left the file in place, so this run also shows
  // that a leftover lock file does not count as busy.
  EXPECT_EQ(run({"restart", "--yes"}).status, 0);
  EXPECT_TRUE(powershell_ran());
}

TEST_F(CliEndToEnd, ALongWaitSaysWhatItWaitsForOnlyOnATerminal) {
  env["VELMORA_WSL_SIM_DELAY_MS"] = "1500";
  const Finished shown = run({"status"}, {.terminal_error = true});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "Velmora is set up; its desktop is closed.\n");
  EXPECT_NE(shown.terminal.find("Waiting for WSL\u2026"), std::string::npos) << shown.terminal;

  // The delay is still set, so the empty standard error comes from the missing terminal and not
  // from a quicker answer.
  const Finished piped = run({"status"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

struct LanguageCase {
  const char* what;
  std::map<std::string, std::string> variables;
  std::string said;
};

// VELMORA_LANGUAGE goes ahead of LC_ALL, and LANGUAGE ahead of LANG: "ja:de" gives Japanese
// although LANG names German. A language without a translation falls back to English.
TEST_F(CliEndToEnd, ItSpeaksTheLanguageChosenAsTheWindowChoosesIt) {
  const std::string english = "Velmora is set up; its desktop is closed.\n";
  const std::string german = "Velmora ist eingerichtet; sein Desktop ist geschlossen.\n";
  const LanguageCase cases[] = {
      {"named", {{"VELMORA_LANGUAGE", "de"}}, german},
      {"the locale", {{"LANG", "de_DE.UTF-8"}}, german},
      {"the locale's list first",
       {{"LANGUAGE", "ja:de"}, {"LANG", "de_DE.UTF-8"}},
       "Velmora \u306f\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7\u3055\u308c\u3066\u3044\u3066\u3001"
       "\u30c7\u30b9\u30af\u30c8\u30c3\u30d7\u306f\u9589\u3058\u3066\u3044\u307e\u3059\u3002\n"},
      {"named ahead of the locale",
       {{"VELMORA_LANGUAGE", "en"}, {"LC_ALL", "de_DE.UTF-8"}},
       english},
      {"a language it does not have", {{"LANG", "nl_NL.UTF-8"}}, english},
      {"nothing asked for", {}, english},
  };
  // Each case starts again from this copy; otherwise the German of the first would carry over into
  // those that do not set VELMORA_LANGUAGE.
  const auto own = env;
  for (const LanguageCase& c : cases) {
    env = own;
    for (const auto& [name, value] : c.variables) env[name] = value;
    const Finished person = run({"status"});
    EXPECT_EQ(person.status, 0) << c.what;
    EXPECT_EQ(person.out, c.said) << c.what;
    const Finished script = run({"status", "--json"});
    // The JSON is the same in every case, so a script can read it whatever language the user has.
    EXPECT_EQ(script.out, "{\"installed\":true,\"running\":false}\n") << c.what;
  }
}

TEST_F(CliEndToEnd, InGermanTheRestartIsAskedInGermanAndJIsYes) {
  env["VELMORA_LANGUAGE"] = "de";
  const std::string question =
      "Jetzt in Velmora neu starten? Windows-Apps werden geschlossen. [j/N] ";
  // The refusal comes first because the check that PowerShell did not run holds only until the
  // confirmed restart leaves its record.
  const Finished declined = run({"restart"}, {.terminal_input = true, .typed = "n\n"});
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.err, question + "Nicht neu gestartet; es wurde nichts ge\u00e4ndert.\n");
  EXPECT_FALSE(powershell_ran());

  const Finished confirmed = run({"restart"}, {.terminal_input = true, .typed = "j\n"});
  EXPECT_EQ(confirmed.status, 0) << confirmed.err;
  EXPECT_EQ(confirmed.err, question);
  EXPECT_EQ(confirmed.out,
            "Der PC wird in wenigen Sekunden in Velmora neu gestartet. Beim Start danach startet "
            "wieder Windows.\n");
  EXPECT_TRUE(powershell_ran());
}

TEST_F(CliEndToEnd, InGermanTheCommandsFailuresReadInGermanAndTheJsonStaysAsItIs) {
  env["VELMORA_LANGUAGE"] = "de";
  write_file(state() / "distros", "");
  const Finished open = run({"open"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "Velmora ist auf diesem PC noch nicht eingerichtet.\n");
  // With --json the failure appears twice: as an English JSON string on standard output and as the
  // German sentence on standard error.
  const Finished script = run({"open", "--json"});
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.out, "\"Velmora is not set up on this PC yet.\"\n");
  EXPECT_EQ(script.err, open.err);

  // The changes to `env` add up from here on. Without LOCALAPPDATA the restart fails even with
  // --yes, and the shorter PATH then takes wsl.exe away from status.
  env.erase("LOCALAPPDATA");
  const Finished restart = run({"restart", "--yes"});
  EXPECT_EQ(restart.status, 1);
  EXPECT_EQ(restart.err, "LOCALAPPDATA ist nicht festgelegt.\n");

  env["PATH"] = "/usr/bin:/bin";
  const Finished status = run({"status"});
  EXPECT_EQ(status.out,
            "Velmora ist auf diesem PC nicht eingerichtet.\nWSL ist auf diesem PC nicht "
            "installiert.\n");
  // Only the sentences for people are translated; the detail in the JSON stays English.
  EXPECT_EQ(run({"status", "--json"}).out,
            "{\"installed\":false,\"running\":false,\"detail\":\"WSL is not installed on this "
            "PC.\"}\n");

  // The command name is repeated in German quotation marks, and the usage text below it is
  // translated too, while the exit code stays 2.
  const Finished wrong = run({"stauts"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(wrong.err.starts_with(
      "velmora: unbekannter Befehl \u201estauts\u201c\n\nSyntax: velmora BEFEHL [--json]\n"))
      << wrong.err;
}

}  // namespace
