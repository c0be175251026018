/*
 * Drives the command line from arguments to exit status without WSL, a real terminal or a restart.
 * A test sets canned answers, typed lines and terminal flags on a Harness, calls run(), and then
 * checks the status, both output streams and the recorded calls. Output and calls pile up over the
 * runs of one Harness, so the tables build a new one for each case, while other tests count across
 * runs on purpose. A command without a canned answer stands for one the dispatcher does not know.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <thread>

#include "testkit/fake_platform.h"

namespace velmora::cli {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testkit::FakeConsole;
using testkit::FakeEnvironment;
using testkit::FakeFileSystem;
using testkit::FakeLockFiles;

// Made up of the Harness's LOCALAPPDATA, the product name and the lock's file name; a change to
// any of them has to be followed here.
constexpr const char* kLock = "/home/ada/.local/Velmora Switch/restart.lock";

struct Call {
  std::string command;
  json args;
};

// The surroundings of runs: a scripted dispatcher that records its calls.
class Harness {
 public:
  // Gives every run a usable lock folder from the start; tests of a missing folder overwrite or
  // erase the variable.
  Harness() { environment.variables["LOCALAPPDATA"] = "/home/ada/.local"; }

  int run(std::vector<std::string> args) {
    // Built anew for each run, so a patience changed between two runs takes effect. The other
    // members are passed by reference, apart from the dispatcher, which captures this Harness.
    const Surroundings world{
        .dispatch = [this](std::string_view command,
                           const json& command_args) -> std::optional<Answer> {
          // Recorded before the look-up, so a command without an answer counts as a call too.
          calls.push_back({std::string(command), command_args});
          // Runs in the middle of the command, before its answer: the place to check what must
          // hold meanwhile, such as the lock, or to make the command slow.
          if (while_waiting) while_waiting();
          const auto found = answers.find(std::string(command));
          if (found == answers.end()) return std::nullopt;
          return found->second;
        },
        .console = console,
        .locks = locks,
        .files = files,
        .environment = environment,
        .texts = texts,
        .patience = patience,
    };
    return cli::run(args, world);
  }

  // Keyed by the dispatcher's command, not by the verb: "open_desktop", not "open".
  std::map<std::string, Answer> answers;
  std::function<void()> while_waiting;
  std::vector<Call> calls;
  FakeConsole console;
  FakeLockFiles locks;
  FakeFileSystem files;
  FakeEnvironment environment;
  Texts texts;
  // Long enough that no waiting line turns up in tests that are not about it, even on a slow
  // machine.
  std::chrono::milliseconds patience{10'000};
};

// The fixture is a Harness itself, so a test sets members and calls run() directly; tables ignore
// it and use a local one.
class Cli : public ::testing::Test, protected Harness {};

// Takes finished JSON, so a string answer needs its own quotes, as in R"("cleared")". failed()
// takes a plain sentence, which failure_answer turns into a JSON string.
Answer ok(std::string json_text) {
  return Answer{true, std::move(json_text)};
}
Answer failed(std::string_view text) {
  return failure_answer(text);
}

// Taken from the English texts and not copied, so a new wording of the usage leaves these tests
// valid.
const std::string kHelp = Texts().get(Text::help);

struct UsageCase {
  std::vector<std::string> args;
  std::string problem;
};

TEST_F(Cli, AWrongCommandLineExitsTwoWithTheUsageOnStandardError) {
  // "--dry-run open" shows that an option is judged against the verb even when it comes first. In
  // "restart --yes please --dry-run" both options pass, so the surplus word is what gets reported.
  const UsageCase cases[] = {
      {{}, "no command given"},
      {{"--json"}, "no command given"},
      {{"frobnicate"}, "unknown command \u201cfrobnicate\u201d"},
      {{"Status"}, "unknown command \u201cStatus\u201d"},
      {{"status", "--yes"}, "\u201c--yes\u201d is not an option of \u201cstatus\u201d"},
      {{"restart", "--force"}, "\u201c--force\u201d is not an option of \u201crestart\u201d"},
      {{"--dry-run", "open"}, "\u201c--dry-run\u201d is not an option of \u201copen\u201d"},
      {{"status", "now"}, "unexpected argument \u201cnow\u201d"},
      {{"restart", "--yes", "please", "--dry-run"}, "unexpected argument \u201cplease\u201d"},
  };
  for (const UsageCase& c : cases) {
    Harness h;
    EXPECT_EQ(h.run(c.args), kUsage) << c.problem;
    EXPECT_EQ(h.console.err(), "velmora: " + c.problem + "\n\n" + kHelp);
    EXPECT_EQ(h.console.out(), "");
    // A command line with a mistake in it must not run even in part: "restart --force" may not
    // restart.
    EXPECT_TRUE(h.calls.empty());
  }
}

TEST_F(Cli, HelpAndVersionGoToStandardOutputAndRunNothing) {
  EXPECT_EQ(run({"--help"}), kDone);
  // The verb and --yes are there to be ignored: if --help did not win, this line would ask for a
  // restart.
  EXPECT_EQ(run({"restart", "--help", "--yes"}), kDone);
  EXPECT_EQ(console.out(), kHelp + kHelp);
  EXPECT_NE(kHelp.find("keep-windows"), std::string::npos);

  Harness h;
  EXPECT_EQ(h.run({"--version"}), kDone);
  EXPECT_EQ(h.run({"--version", "--json"}), kDone);
  EXPECT_EQ(h.console.out(),
            "Velmora Switch 0.1.0\n{\"product\":\"Velmora Switch\",\"version\":\"0.1.0\"}\n");
  EXPECT_EQ(h.console.err(), "");
  // The two Harnesses are checked together, one for the help and one for the version.
  EXPECT_TRUE(calls.empty() && h.calls.empty());
}

struct VerbCase {
  std::vector<std::string> args;
  std::string command;  // the dispatcher's
  // JSON null for verbs without arguments, not an empty object; restart always sends dryRun, also
  // when it is false.
  json command_args;
  Answer answer;
  int status;
  std::string out;
  std::string err;
};

TEST_F(Cli, EachVerbRunsItsCommandAndTellsAPerson) {
  // Each row gives the arguments, the dispatcher's command with its arguments and canned answer,
  // then the expected exit status, standard output and standard error. "--yes restart" and "--json
  // open" put the option first. The quoted failure is escaped on standard output, where it is
  // JSON, and plain on standard error.
  const VerbCase cases[] = {
      {{"status"},
       "status",
       nullptr,
       ok(R"({"installed":true,"running":true})"),
       kDone,
       "Velmora is set up; its desktop is open.\n",
       ""},
      {{"status"},
       "status",
       nullptr,
       ok(R"({"installed":true,"running":false})"),
       kDone,
       "Velmora is set up; its desktop is closed.\n",
       ""},
      {{"status"},
       "status",
       nullptr,
       ok(R"({"installed":false,"running":false})"),
       kDone,
       "Velmora is not set up on this PC.\n",
       ""},
      // WSL's own words follow, as it wrote them.
      {{"status"},
       "status",
       nullptr,
       ok(R"({"installed":false,"running":false,"detail":"WSL is off.\nError code: Wsl/E"})"),
       kDone,
       "Velmora is not set up on this PC.\nWSL is off.\nError code: Wsl/E\n",
       ""},
      {{"open"},
       "open_desktop",
       nullptr,
       ok(R"({"installed":true,"running":true})"),
       kDone,
       "The Velmora desktop is open, or on its way.\n",
       ""},
      {{"open"},
       "open_desktop",
       nullptr,
       failed("Velmora is not set up on this PC yet."),
       kFailed,
       "",
       "Velmora is not set up on this PC yet.\n"},
      {{"close"},
       "close_desktop",
       nullptr,
       ok(R"({"installed":true,"running":false})"),
       kDone,
       "The Velmora desktop is closing.\n",
       ""},
      {{"restart", "--dry-run"},
       "restart_into_velmora",
       json{{"dryRun", true}},
       ok(R"("linux-entry-found")"),
       kDone,
       "Velmora\u2019s boot entry was found; a restart would start it. Nothing was changed.\n",
       ""},
      {{"--yes", "restart"},
       "restart_into_velmora",
       json{{"dryRun", false}},
       ok(R"("rebooting")"),
       kDone,
       "The PC restarts into Velmora in a few seconds. Windows starts again the time after.\n",
       ""},
      {{"restart", "--yes"},
       "restart_into_velmora",
       json{{"dryRun", false}},
       failed("The restart was cancelled at the administrator prompt. Nothing was changed."),
       kFailed,
       "",
       "The restart was cancelled at the administrator prompt. Nothing was changed.\n"},
      {{"boot-choice"},
       "boot_choice",
       nullptr,
       ok(R"({"pending":false})"),
       kDone,
       "Windows starts at the next restart.\n",
       ""},
      {{"boot-choice"},
       "boot_choice",
       nullptr,
       ok(R"({"pending":true,"entry":"Velmora GNU/Linux"})"),
       kDone,
       "Velmora starts at the next restart (boot entry \u201cVelmora GNU/Linux\u201d).\n",
       ""},
      {{"keep-windows"},
       "clear_boot_choice",
       nullptr,
       ok(R"("cleared")"),
       kDone,
       "The restart into Velmora was taken back: Windows starts at the next restart.\n",
       ""},
      // With --json: the answer as one line, a failure's text on standard error as well.
      {{"status", "--json"},
       "status",
       nullptr,
       ok(R"({"installed":false,"running":false,"detail":"x"})"),
       kDone,
       "{\"installed\":false,\"running\":false,\"detail\":\"x\"}\n",
       ""},
      {{"--json", "open"},
       "open_desktop",
       nullptr,
       failed("Could not start: \"quoted\""),
       kFailed,
       "\"Could not start: \\\"quoted\\\"\"\n",
       "Could not start: \"quoted\"\n"},
      {{"boot-choice", "--json"},
       "boot_choice",
       nullptr,
       ok(R"({"pending":false})"),
       kDone,
       "{\"pending\":false}\n",
       ""},
  };
  for (const VerbCase& c : cases) {
    Harness h;
    h.answers = {{c.command, c.answer}};
    // front() needs at least one argument, which each row has.
    const std::string what = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(h.run(c.args), c.status) << what;
    // ASSERT and not EXPECT, because the next lines index the first call.
    ASSERT_EQ(h.calls.size(), 1u) << what;
    EXPECT_EQ(h.calls[0].command, c.command) << what;
    EXPECT_EQ(h.calls[0].args, c.command_args) << what;
    EXPECT_EQ(h.console.out(), c.out) << what;
    EXPECT_EQ(h.console.err(), c.err) << what;
  }
}

TEST_F(Cli, ACommandThisVersionLacksIsAFailure) {
  for (const auto& [verb, command] :
       {std::pair{"boot-choice", "boot_choice"}, std::pair{"keep-windows", "clear_boot_choice"}}) {
    // No answers are set, so the dispatcher returns nothing for the command.
    Harness h;
    EXPECT_EQ(h.run({verb}), kFailed) << verb;
    EXPECT_EQ(h.calls.back().command, command);
    // The message names the verb as typed, with its hyphen, not the dispatcher's command.
    EXPECT_EQ(h.console.err(),
              std::string("\u201cvelmora ") + verb + "\u201d is not available in this version.\n");
  }
}

struct ConfirmCase {
  const char* what;
  bool terminal;
  // An empty list is the end of input; a list with one empty string is a bare Enter.
  std::vector<std::string> typed;
  std::vector<std::string> options;
  bool restarts;
  std::string said;  // on standard error after the question, if any
};

TEST_F(Cli, RestartAsksOnTheTerminalAndDoesNothingUnlessYes) {
  const std::string question = "Restart into Velmora now? Windows apps will close. [y/N] ";
  const std::string declined = "Not restarted; nothing was changed.\n";
  // The whole answer has to equal one of the words for yes, so "yes please" declines. The end of
  // input expects one more newline, as no Enter has ended the question's line.
  const ConfirmCase cases[] = {
      {"y", true, {"y"}, {}, true, ""},
      {"yes in capitals with blanks", true, {" YES "}, {}, true, ""},
      {"n", true, {"n"}, {}, false, declined},
      {"just Enter", true, {""}, {}, false, declined},
      {"something else", true, {"yes please"}, {}, false, declined},
      {"end of input", true, {}, {}, false, "\n" + declined},
      {"--yes asks nothing", true, {"n"}, {"--yes"}, true, ""},
  };
  for (const ConfirmCase& c : cases) {
    Harness h;
    h.answers = {{"restart_into_velmora", ok(R"("rebooting")")}};
    h.console.input_terminal = c.terminal;
    h.console.typed = {c.typed.begin(), c.typed.end()};
    std::vector<std::string> args{"restart"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(h.run(args), c.restarts ? kDone : kFailed) << c.what;
    EXPECT_EQ(h.calls.size(), c.restarts ? 1u : 0u) << c.what;
    // The only option in the table is --yes, which suppresses the question, so a row without
    // options is one that asks.
    const bool asked = c.options.empty();
    EXPECT_EQ(h.console.err(), (asked ? question : "") + c.said) << c.what;
    // With --yes the typed "n" stays unread: nobody is asked, so nothing is waited for.
    EXPECT_EQ(h.console.reads, asked ? 1 : 0) << c.what;
  }
}

TEST_F(Cli, WithoutATerminalRestartNeedsYesAndSaysSo) {
  answers = {{"restart_into_velmora", ok(R"("rebooting")")}};
  console.typed = {"y"};  // piped in: not an answer to a question
  EXPECT_EQ(run({"restart"}), kFailed);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(console.reads, 0);
  const std::string refused =
      "Not restarted: there is no terminal to ask on. Add --yes to restart without asking.";
  EXPECT_EQ(console.err(), refused + "\n");
  EXPECT_EQ(run({"restart", "--json"}), kFailed);
  // The first run wrote nothing to standard output, so this is the output of the second alone.
  EXPECT_EQ(console.out(), json(refused).dump() + "\n");

  EXPECT_EQ(run({"restart", "--yes"}), kDone);
  // A dry run changes nothing and so needs neither a terminal nor --yes.
  EXPECT_EQ(run({"restart", "--dry-run"}), kDone);
  // The two refused runs above made no call, which leaves the --yes run and the dry run.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args, json({{"dryRun", true}}));
}

TEST_F(Cli, OneRestartAtATimeForTheUser) {
  answers = {{"restart_into_velmora", ok(R"("linux-entry-found")")},
             {"clear_boot_choice", ok(R"("cleared")")},
             {"status", ok(R"({"installed":true,"running":false})")}};
  // The lock is held while the command runs and let go after it.
  while_waiting = [this] { EXPECT_TRUE(locks.held(kLock)); };
  EXPECT_EQ(run({"restart", "--dry-run"}), kDone);
  EXPECT_EQ(run({"keep-windows"}), kDone);
  // Both verbs ask for the same file; that is what keeps a restart and a change of the boot choice
  // apart.
  EXPECT_EQ(locks.asked, (std::vector<std::string>{kLock, kLock}));
  EXPECT_FALSE(locks.held(kLock));
  // The folder is asked for before each attempt on the lock, whether or not an earlier run has
  // made it.
  EXPECT_EQ(files.created_directories,
            (std::vector<std::string>{"/home/ada/.local/Velmora Switch",
                                      "/home/ada/.local/Velmora Switch"}));
  // Must go before the status run below, which holds no lock of its own and is not what the hook
  // checks.
  while_waiting = nullptr;

  // Another velmora holds it: busy, and nothing runs.
  const auto other = locks.try_lock(kLock);
  // The first half says the attempt did not fail, the second that it got the lock. The variable
  // lives to the end of the test and keeps the lock held for the runs below.
  ASSERT_TRUE(other && *other);
  calls.clear();
  const std::string busy =
      "Another velmora is restarting into Velmora or changing the boot choice; try again once it "
      "has finished.\n";
  // --yes leaves the lock as the only thing that can stop this restart.
  EXPECT_EQ(run({"restart", "--yes"}), kFailed);
  EXPECT_EQ(run({"keep-windows"}), kFailed);
  EXPECT_EQ(console.err(), busy + busy);
  EXPECT_TRUE(calls.empty());
  // Looking takes no lock.
  EXPECT_EQ(run({"status"}), kDone);
  EXPECT_EQ(locks.asked.size(), 5u);  // two runs, the other holder, two refused
}

TEST_F(Cli, WithoutAFolderOfItsOwnTheRestartGoesOnAndRefusesByItself) {
  // In all four runs there is no path for a lock, yet the command is called and its own failure
  // sets the exit status.
  answers = {{"restart_into_velmora", failed("LOCALAPPDATA is not set.")}};
  // Neither an empty nor a relative value is an absolute path, so both count as no folder at all.
  for (const char* base : {"", "relative/folder"}) {
    environment.variables["LOCALAPPDATA"] = base;
    EXPECT_EQ(run({"restart", "--yes"}), kFailed);
  }
  environment.variables.erase("LOCALAPPDATA");
  EXPECT_EQ(run({"restart", "--yes"}), kFailed);
  environment.variables["LOCALAPPDATA"] = "/home/ada/.local";
  // With LOCALAPPDATA good again, the folder's trust is the only obstacle left: a link stands
  // where the user's own folder should be.
  files.trust["/home/ada/.local/Velmora Switch"] = FolderTrust::link;
  EXPECT_EQ(run({"restart", "--yes"}), kFailed);
  EXPECT_TRUE(locks.asked.empty());
  // Two bad values, the erased variable and the link: 2 + 1 + 1 runs, each of which reached the
  // dispatcher.
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(Cli, ALockThatCannotBeTakenStopsTheRestart) {
  answers = {{"restart_into_velmora", ok(R"("rebooting")")}};
  // Unlike a missing folder, which lets the command go on without a lock, a lock file that has a
  // path but cannot be had stops the run before the dispatcher.
  locks.failure = "Permission denied (os error 13)";
  EXPECT_EQ(run({"restart", "--yes"}), kFailed);
  EXPECT_EQ(console.err(), "Permission denied (os error 13)\n");
  EXPECT_TRUE(calls.empty());
}

TEST_F(Cli, ALongWaitSaysWhatItWaitsForOnATerminal) {
  // The note is due almost at once, and the hook below holds the command back until it has been
  // seen, so the test does not depend on a guessed sleep.
  patience = 1ms;
  console.error_terminal = true;
  answers = {{"status", ok(R"({"installed":true,"running":true})")},
             {"restart_into_velmora", ok(R"("linux-entry-found")")}};
  std::string awaited = "Waiting for WSL\u2026\n";
  // Captures awaited by reference, so the new text assigned before the second run is the one the
  // hook then expects.
  while_waiting = [&] { EXPECT_TRUE(console.await_error(awaited)); };
  EXPECT_EQ(run({"status"}), kDone);
  EXPECT_EQ(console.err(), awaited);
  EXPECT_EQ(console.out(), "Velmora is set up; its desktop is open.\n");

  awaited = "Waiting for the administrator prompt\u2026\n";
  EXPECT_EQ(run({"restart", "--dry-run"}), kDone);
  // The console keeps the first run's line, hence both. A dry run names the administrator prompt
  // as well, because restart() passes the same text either way.
  EXPECT_EQ(console.err(), "Waiting for WSL\u2026\n" + awaited);
}

TEST_F(Cli, NoWaitingLineWithoutATerminalOrForAQuickAnswer) {
  answers = {{"status", ok(R"({"installed":true,"running":true})")}};
  // Not a terminal: however long it takes.
  patience = 1ms;
  // A hundred times the patience, so a note would have had ample time to appear if a terminal were
  // not required.
  while_waiting = [] { std::this_thread::sleep_for(100ms); };
  EXPECT_EQ(run({"status"}), kDone);
  // A terminal, and an answer well within the patience.
  console.error_terminal = true;
  patience = 10s;
  while_waiting = nullptr;
  // --json has no bearing on the waiting line; it stays away here because the answer comes at
  // once.
  EXPECT_EQ(run({"status", "--json"}), kDone);
  // One check for both runs, since standard error is collected over them.
  EXPECT_EQ(console.err(), "");
}

TEST_F(Cli, AnAnswerThatCannotBeWrittenIsAFailure) {
  answers = {{"status", ok(R"({"installed":true,"running":true})")}};
  console.output_fails = true;
  // The command itself succeeded; losing its output is enough for a failure, and standard error
  // still carries the notice.
  EXPECT_EQ(run({"status"}), kFailed);
  EXPECT_EQ(console.err(), "velmora: the answer could not be written\n");
}

TEST_F(Cli, TheChosenLanguagesTextsReplaceTheEnglishOnes) {
  texts = Texts("de");
  answers = {{"status", ok(R"({"installed":true,"running":true})")},
             {"restart_into_velmora", ok(R"("rebooting")")}};
  EXPECT_EQ(run({"status"}), kDone);
  EXPECT_EQ(console.out(), "Velmora ist eingerichtet; sein Desktop ist ge\u00f6ffnet.\n");
  console.input_terminal = true;
  // One line for each restart below, used in this order: "n" and "nein" decline, the other three
  // accept. The English "y" counts in German too, and " JA " shows that case and blanks do not
  // matter.
  console.typed = {"n", "nein", "j", " JA ", "y"};
  EXPECT_EQ(run({"restart"}), kFailed);
  EXPECT_EQ(run({"restart"}), kFailed);
  // Just the status call: the two declined restarts never reached the dispatcher.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(run({"restart"}), kDone);
  EXPECT_EQ(run({"restart"}), kDone);
  EXPECT_EQ(run({"restart"}), kDone);
  // The status call and the three accepted restarts.
  EXPECT_EQ(calls.size(), 4u);
  const std::string question =
      "Jetzt in Velmora neu starten? Windows-Apps werden geschlossen. [j/N] ";
  // Only the beginning is compared: the first question, its refusal and the second question, which
  // follow one another because the typed answer is not part of standard error.
  EXPECT_TRUE(console.err().starts_with(
      question + "Nicht neu gestartet; es wurde nichts ge\u00e4ndert.\n" + question))
      << console.err();
}

struct PersonCase {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, Answer> answers;
  std::string out;
  std::string err;
};

TEST_F(Cli, APersonReadsTheCommandsFailuresAndWhatWslSaidInTheirLanguage) {
  // The canned failures are English, as commands give them, and are translated on the way out. A
  // variable part, such as "bcdedit: denied" or 1234, is carried over into the translation, and a
  // text without a translation is shown as it came.
  const PersonCase cases[] = {
      {"the program's words for no WSL",
       {"status"},
       {{"status",
         ok(R"({"installed":false,"running":false,"detail":"WSL is not installed on this PC."})")}},
       "Velmora ist auf diesem PC nicht eingerichtet.\nWSL ist auf diesem PC nicht installiert.\n",
       ""},
      {"WSL's own words",
       {"status"},
       {{"status", ok(R"({"installed":false,"running":false,"detail":"WSL is off."})")}},
       "Velmora ist auf diesem PC nicht eingerichtet.\nWSL is off.\n",
       ""},
      {"a command's failure",
       {"open"},
       {{"open_desktop", failed("Velmora is not set up on this PC yet.")}},
       "",
       "Velmora ist auf diesem PC noch nicht eingerichtet.\n"},
      {"the script's reason",
       {"restart", "--yes"},
       {{"restart_into_velmora", failed("The boot switcher could not run: bcdedit: denied")}},
       "",
       "Der Startumschalter konnte nicht ausgef\u00fchrt werden: bcdedit: denied\n"},
      {"the same on standard error beside the JSON",
       {"restart", "--yes", "--json"},
       {{"restart_into_velmora",
         failed("Windows did not restart (error 1234). Nothing was changed.")}},
       "\"Windows did not restart (error 1234). Nothing was changed.\"\n",
       "Windows wurde nicht neu gestartet (Fehler 1234). Es wurde nichts ge\u00e4ndert.\n"},
      {"a text it does not know",
       {"close"},
       {{"close_desktop", failed("Access is denied. (os error 5)")}},
       "",
       "Access is denied. (os error 5)\n"},
  };
  for (const PersonCase& c : cases) {
    Harness h;
    h.texts = Texts("de");
    h.answers = c.answers;
    // The exit status is left unchecked here; the tests above cover it for successes and failures.
    h.run(c.args);
    EXPECT_EQ(h.console.out(), c.out) << c.what;
    EXPECT_EQ(h.console.err(), c.err) << c.what;
  }
}

struct ScriptCase {
  const char* what;
  std::vector<std::string> args;
  // Empty where the run must end before the dispatcher is asked, or where the dispatcher is not to
  // know the command.
  std::map<std::string, Answer> answers;
  std::vector<std::string> typed;  // on a terminal, when there is any
  std::string json;                // the line on standard output
  // False for successes, which leave standard error empty in every language.
  bool failure_said;               // whether standard error tells a person the failure
};

// The JSON is the interface: a script reads it in any language, the command line's own
// failures included; standard error is for a person.
TEST_F(Cli, AScriptReadsTheSameJsonInEveryLanguage) {
  // The failures have two sources, the dispatcher's answers and the command line's own refusals.
  // Both have to reach the script in English, so the expected JSON is written once for all
  // languages.
  const ScriptCase cases[] = {
      {"status",
       {"status", "--json"},
       {{"status",
         ok(R"({"installed":false,"running":false,"detail":"WSL is not installed on this PC."})")}},
       {},
       R"({"installed":false,"running":false,"detail":"WSL is not installed on this PC."})",
       false},
      {"boot choice",
       {"--json", "boot-choice"},
       {{"boot_choice", ok(R"({"pending":true,"entry":"Velmora"})")}},
       {},
       R"({"pending":true,"entry":"Velmora"})",
       false},
      {"a command's failure",
       {"open", "--json"},
       {{"open_desktop", failed("Velmora is not set up on this PC yet.")}},
       {},
       R"("Velmora is not set up on this PC yet.")",
       true},
      {"a restart refused",
       {"restart", "--yes", "--json"},
       {{"restart_into_velmora",
         failed("The restart was cancelled at the administrator prompt. Nothing was changed.")}},
       {},
       R"("The restart was cancelled at the administrator prompt. Nothing was changed.")",
       true},
      {"no terminal to ask on",
       {"restart", "--json"},
       {},
       {},
       R"("Not restarted: there is no terminal to ask on. Add --yes to restart without asking.")",
       true},
      {"declined on the terminal",
       {"restart", "--json"},
       {},
       {"n"},
       R"("Not restarted; nothing was changed.")",
       true},
      {"not in this version",
       {"keep-windows", "--json"},
       {},
       {},
       "\"\u201cvelmora keep-windows\u201d is not available in this version.\"",
       true},
      {"version",
       {"--version", "--json"},
       {},
       {},
       R"({"product":"Velmora Switch","version":"0.1.0"})",
       false},
  };
  std::vector<std::string_view> languages(kShippedLanguages.begin(), kShippedLanguages.end());
  // Tried besides the shipped languages, so a translated text that slips into the JSON shows up
  // here as well.
  languages.push_back(kPseudoLanguage);
  for (const ScriptCase& c : cases) {
    // Filled in when the source language's turn comes and compared with afterwards. That language
    // has to be first in the list: one before it would be compared with an empty text and pass
    // with any message.
    std::string english_err;
    for (const std::string_view language : languages) {
      Harness h;
      h.texts = Texts(language);
      h.answers = c.answers;
      // A row with typed lines has a terminal to be asked on; one without them has none, which is
      // what the "no terminal" row relies on.
      h.console.input_terminal = !c.typed.empty();
      h.console.typed = {c.typed.begin(), c.typed.end()};
      h.run(c.args);
      EXPECT_EQ(h.console.out(), c.json + "\n") << language << ": " << c.what;
      if (language == kSourceLanguage) {
        english_err = h.console.err();
        EXPECT_EQ(english_err.empty(), !c.failure_said) << c.what;
      } else if (c.failure_said) {
        // Only a difference from the English text is asked for, not a wording, so a new language
        // needs no rows of its own.
        EXPECT_NE(h.console.err(), english_err) << language << ": " << c.what;
      } else {
        EXPECT_EQ(h.console.err(), "") << language << ": " << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::cli
