// The restart command from end to end: velmora-invoke runs it through the program's own
// dispatcher and POSIX platform layer, and a stand-in powershell.exe first on PATH records what
// it was given and answers as each test asks. Where PowerShell 7 is installed, the elevation
// command and the elevated one also run in it for real, and so does the deployed script, against
// stand-ins for bcdedit and shutdown and a recording restart type loaded before it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "harness.h"
#include "testkit/case_names.h"
#include "testkit/restart_texts.h"
#include "testkit/temp_dir.h"
#include "testkit/utf16.h"

namespace velmora::restart_tests {
namespace {

using namespace std::string_literals;
using namespace testkit::restart_texts;

const fs::path kScriptSource = VELMORA_BOOT_SWITCH_SOURCE;
const std::string kScriptSha256 = VELMORA_BOOT_SWITCH_SHA256;

const std::string kNotSet = "LOCALAPPDATA is not set.";
const std::string kWindowsNotSet = "SystemRoot is not set.";

using testkit::utf16le;

// The answer line that velmora-invoke prints for a text with nothing to escape in JSON.
std::string json_line(std::string_view text) {
  return "\"" + std::string(text) + "\"\n";
}

using testkit::TempDir;

// Every quote that PowerShell reads as a single quote doubled, as inside a single-quoted
// literal: the apostrophe and U+2018 to U+201B.
std::string doubled_quotes(std::string_view text) {
  std::string doubled;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    for (std::string_view quote : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
      if (text.substr(at).starts_with(quote)) {
        length = quote.size();
        doubled += quote;
      }
    }
    doubled += text.substr(at, length);
    at += length;
  }
  return doubled;
}

class RestartEndToEnd : public ::testing::Test {
 protected:
  RestartEndToEnd() {
    set_base(temp.path() / "App Data" / "Local");
    env["SystemRoot"] = windows_folder().string();
    env["PATH"] = kStandIns.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    env["VELMORA_STANDIN_ARGS"] = record().string();
    env["VELMORA_STANDIN_STDERR"] = std::nullopt;
    env["VELMORA_STANDIN_EXIT"] = std::nullopt;
    env["VELMORA_STANDIN_PWSH"] = std::nullopt;
  }

  void set_base(const fs::path& base) {
    base_ = base;
    env["LOCALAPPDATA"] = base.string();
    env["VELMORA_STANDIN_COPY"] = script().string();
  }

  fs::path folder() const { return base_ / "Velmora Switch"; }
  fs::path script() const { return folder() / "boot-switch.ps1"; }
  fs::path record() const { return temp.path() / "powershell-args"; }
  fs::path windows_folder() const { return temp.path() / "Windows"; }
  fs::path elevated_program() const {
    return windows_folder() / "System32/WindowsPowerShell/v1.0/powershell.exe";
  }

  Finished restart(bool dry_run) {
    return run_program(
        kInvoke, {"restart_into_velmora", dry_run ? R"({"dryRun":true})" : R"({"dryRun":false})"},
        env, temp.path());
  }
  Finished invoke(const std::string& command) {
    return run_program(kInvoke, {command}, env, temp.path());
  }

  // What the elevated PowerShell runs, written out independently of the code, with the
  // script's path as it must appear in its PowerShell literal and the switch given.
  std::string checked_run(const std::string& path_literal, bool dry_run) const {
    return checked_run_with(path_literal, dry_run ? " -DryRun" : "");
  }
  std::string checked_run_with(const std::string& path_literal, const std::string& with) const {
    return kSystemModulesOnly + "$ErrorActionPreference = 'Stop'; $f = '" + path_literal +
           "'; try { $b = [IO.File]::ReadAllBytes($f) } catch { exit 3 }; $h = "
           "[Security.Cryptography.SHA256CryptoServiceProvider]::new().ComputeHash($b); if "
           "(([BitConverter]::ToString($h) -replace '-') -ne '" +
           kScriptSha256 +
           "') { exit 3 }; $t = [Text.Encoding]::UTF8.GetString($b); $s = "
           "[Management.Automation.Language.Parser]::ParseInput($t, $f, [ref]$null, "
           "[ref]$null).GetScriptBlock(); & $s" +
           with;
  }

  // The outer PowerShell's command around that one, which has no double quote to escape.
  std::string elevation(const std::string& checked) const {
    return kSystemModulesOnly +
           "$ErrorActionPreference = 'Stop'; Import-Module -Name ([IO.Path]::Combine($PSHOME, "
           "'Modules', 'Microsoft.PowerShell.Management', "
           "'Microsoft.PowerShell.Management.psd1')); try { $p = Start-Process -FilePath '" +
           elevated_program().string() +
           "' -ArgumentList @('-NoProfile','-ExecutionPolicy','Bypass','-Command','\"" +
           doubled_quotes(checked) +
           "\"') -Verb RunAs -PassThru -WindowStyle Hidden -ErrorAction Stop } catch { $e = "
           "$_.Exception; while ($e) { if ($e -is [ComponentModel.Win32Exception] -and "
           "$e.NativeErrorCode -eq 1223) { exit 8 }; $e = $e.InnerException }; throw }; "
           "$p.WaitForExit(); if ($null -eq $p.ExitCode) { [Console]::Error.WriteLine('The "
           "elevated PowerShell gave no exit code.'); exit 1 }; exit $p.ExitCode";
  }

  TempDir temp;
  std::map<std::string, std::optional<std::string>> env;

 private:
  fs::path base_;
};

TEST_F(RestartEndToEnd, DryRunDeploysTheScriptThenRunsPowerShell) {
  const Finished run = restart(true);
  EXPECT_EQ(run.out, json_line("linux-entry-found")) << run.err;
  EXPECT_EQ(run.status, 0);

  EXPECT_EQ(read_lines(record()),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      elevation(checked_run(script().string(), true))}));
  const std::string source = read_file(kScriptSource);
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(read_file(script()), source);
  EXPECT_EQ(read_file(record().string() + ".copy"), source) << "not deployed before the start";
}

TEST_F(RestartEndToEnd, RealRunLeavesOutTheSwitch) {
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line("rebooting")) << run.err;
  EXPECT_EQ(run.status, 0);
  const auto args = read_lines(record());
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[4], elevation(checked_run(script().string(), false)));
}

struct OutcomeCase {
  const char* what;
  int exit_code;
  std::string stderr_bytes;
  std::string text;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.what;
}

class RestartOutcome : public RestartEndToEnd, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RestartOutcome, FailsWithTheMappedText) {
  const fs::path err = temp.path() / "stderr-bytes";
  write_file(err, GetParam().stderr_bytes);
  env["VELMORA_STANDIN_STDERR"] = err.string();
  env["VELMORA_STANDIN_EXIT"] = std::to_string(GetParam().exit_code);

  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(GetParam().text)) << run.err;
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartOutcome,
    ::testing::Values(
        OutcomeCase{"no entry", 2, "", kNoEntry},
        OutcomeCase{"a changed script refused", 3, "x", kChanged},
        OutcomeCase{"utf-16 standard error", 1, utf16le("\r\n  Zugriff verweigert: \xFC\r\n"),
                    kCouldNotFor + "Zugriff verweigert: \u00FC"},
        OutcomeCase{"same standard error in utf-8", 1, "\r\n  Zugriff verweigert: \u00FC\r\n",
                    kCouldNotFor + "Zugriff verweigert: \u00FC"},
        OutcomeCase{"no reason known", 1, "", kCouldNot + "1)."},
        OutcomeCase{"another user signed in", 4, "", kSignedIn},
        OutcomeCase{"another restart under way", 5, "", kUnderWay},
        OutcomeCase{"another refusal whose code is not known", 6, "", kCouldNot + "6)."},
        OutcomeCase{"the choice left set", 7, "", kNotUndone},
        OutcomeCase{"the prompt declined", 8, "", kDeclined},
        OutcomeCase{"a log not safe to write", 9, "", kUnsafeLog},
        OutcomeCase{"highest POSIX code", 255, "x", kCouldNotFor + "x"}),
    testkit::NamedByWhat());

TEST_F(RestartEndToEnd, ScriptIsReplacedEvenWhenUnchanged) {
  const std::string source = read_file(kScriptSource);
  fs::create_directories(folder());
  write_file(script(), "Write-Output 'edited by hand'\n");
  ASSERT_EQ(restart(true).status, 0);
  EXPECT_EQ(read_file(script()), source);

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(script(), old_time);
  ASSERT_EQ(restart(true).status, 0);
  EXPECT_EQ(read_file(script()), source);
  EXPECT_GT(fs::last_write_time(script()), old_time + std::chrono::hours(24));
}

struct BaseCase {
  const char* what;
  const char* variable;
  std::optional<std::string> value;
  std::string text;
};

void PrintTo(const BaseCase& c, std::ostream* os) {
  *os << c.what;
}

class RestartWithoutBase : public RestartEndToEnd,
                           public ::testing::WithParamInterface<BaseCase> {};

// A relative folder would otherwise be made under the current one (here the scratch folder),
// and what runs elevated taken from there.
TEST_P(RestartWithoutBase, AnswersNotSetAndTouchesNothing) {
  env[GetParam().variable] = GetParam().value;
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(GetParam().text)) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(record())) << "PowerShell ran";
  EXPECT_FALSE(fs::exists(temp.path() / "App Data"));
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
    EXPECT_NE(entry.path().filename(), "Velmora Switch") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartWithoutBase,
    ::testing::Values(
        BaseCase{"unset", "LOCALAPPDATA", std::nullopt, kNotSet},
        BaseCase{"bytes that are no UTF-8", "LOCALAPPDATA", "/tmp/\xFF\xFE", kNotSet},
        BaseCase{"an unpaired surrogate written as UTF-8", "LOCALAPPDATA", "/tmp/\xED\xA0\x80",
                 kNotSet},
        BaseCase{"a cut-off sequence at the end", "LOCALAPPDATA", "/tmp/\xC3", kNotSet},
        BaseCase{"empty", "LOCALAPPDATA", "", kNotSet},
        BaseCase{"relative", "LOCALAPPDATA", "App Data/Local", kNotSet},
        BaseCase{"relative to the current folder", "LOCALAPPDATA", "./Local", kNotSet},
        BaseCase{"a Windows drive path", "LOCALAPPDATA", "C:\\Users\\u", kNotSet},
        BaseCase{"Windows folder unset", "SystemRoot", std::nullopt, kWindowsNotSet},
        BaseCase{"Windows folder empty", "SystemRoot", "", kWindowsNotSet},
        BaseCase{"Windows folder relative", "SystemRoot", "Windows", kWindowsNotSet}),
    testkit::NamedByWhat());

TEST_F(RestartEndToEnd, FileWhereTheFolderGoesGivesTheSystemDescription) {
  fs::create_directories(folder().parent_path());
  write_file(folder(), "not a folder");
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(std::string(std::strerror(EEXIST)) + " (os error " +
                               std::to_string(EEXIST) + ")"))
      << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(record())) << "PowerShell ran";
}

TEST_F(RestartEndToEnd, MissingPowerShellGivesProgramNotFound) {
  const fs::path empty = temp.path() / "empty";
  fs::create_directories(empty);
  env["PATH"] = empty.string();
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line("program not found")) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(script()), read_file(kScriptSource));
}

TEST_F(RestartEndToEnd, ClearingRunsTheScriptWithItsSwitch) {
  const Finished run = invoke("clear_boot_choice");
  EXPECT_EQ(run.out, json_line("cleared")) << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_lines(record()),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      elevation(checked_run_with(script().string(), " -Clear"))}));
  EXPECT_EQ(read_file(record().string() + ".copy"), read_file(kScriptSource));
}

// A record written now, "yyyy-MM-ddTHH:mm:ssZ" in UTC, as the script writes it.
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

struct RecordCase {
  const char* what;
  std::optional<std::string> record;  // nothing: none there
  bool link;                          // the record reached through a link at its name
  std::string answer;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.what;
}

class PendingChoice : public RestartEndToEnd, public ::testing::WithParamInterface<RecordCase> {};

// Against this machine's own start time: a record made now is newer, one of 2001 older.
TEST_P(PendingChoice, IsShownOnlyWhileItIsStillToBeUsed) {
  const RecordCase& c = GetParam();
  fs::create_directories(folder());
  if (c.record) {
    const fs::path at = c.link ? temp.path() / "elsewhere.json" : folder() / "boot-choice.json";
    write_file(at, *c.record);
    if (c.link) fs::create_symlink(at, folder() / "boot-choice.json");
  }
  const Finished run = invoke("boot_choice");
  EXPECT_EQ(run.out, c.answer + "\n") << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(record())) << "PowerShell ran";
}

const std::string kNotPending = R"({"pending":false})";

INSTANTIATE_TEST_SUITE_P(
    Cases, PendingChoice,
    ::testing::Values(
        RecordCase{"before any restart", std::nullopt, false, kNotPending},
        RecordCase{"set and not yet used",
                   R"({"set":")" + utc_now() + R"(","id":"{x}","entry":"Linux Boot Manager"})",
                   false, R"({"pending":true,"entry":"Linux Boot Manager"})"},
        RecordCase{"set before the PC started again",
                   R"({"set":"2001-01-01T00:00:00Z","id":"{x}","entry":"ubuntu"})", false,
                   kNotPending},
        RecordCase{"damaged", R"({"set":")" + utc_now() + R"(","entry":"ub)", false, kNotPending},
        RecordCase{"reached through a link",
                   R"({"set":")" + utc_now() + R"(","id":"{x}","entry":"ubuntu"})", true,
                   kNotPending}),
    testkit::NamedByWhat());

// The elevation command in PowerShell 7 with a Start-Process that records its call and then
// starts the elevated program through the real cmdlet, which joins the elements with blanks as
// the Windows one does. That program, the stand-in linked in under the Windows folder, records
// the arguments it got and runs them in PowerShell 7 too: the deployed script really runs, with
// bcdedit and shutdown stand-ins first on PATH and no folder on it that holds real ones.
class RestartInPowerShell : public RestartEndToEnd {
 protected:
  void SetUp() override {
    const auto pwsh = find_pwsh();
    if (!pwsh) GTEST_SKIP() << "missing prerequisite: PowerShell 7 (pwsh) is not installed";
    env["VELMORA_STANDIN_PWSH"] = pwsh->string();
    env["VELMORA_STANDIN_ELEVATED_PWSH"] = pwsh->string();
    env["VELMORA_STANDIN_PRELUDE"] = kStartProcess.string();
    env["VELMORA_STANDIN_ELEVATED_PRELUDE"] = kRecordRestart.string();
    env["VELMORA_RESTART_RECORD"] = restarts().string();
    env["VELMORA_RESTART_ANSWER"] = std::nullopt;
    env["VELMORA_STANDIN_ELEVATED_ARGS"] = elevated_record().string();
    env["VELMORA_START_PROCESS_RECORD"] = start_process_record().string();
    env["VELMORA_BOOT_CALLS"] = boot_calls().string();
    env["VELMORA_BCDEDIT_LISTING"] = (kFixtures / "bcdedit-ubuntu.txt").string();
    for (const char* name :
         {"VELMORA_DECLINE", "VELMORA_START_ERROR", "VELMORA_SWAP_WITH", "VELMORA_SWAP_TO",
          "VELMORA_NO_EXIT_CODE", "VELMORA_BCDEDIT_DELETE_EXIT", "VELMORA_BCDEDIT_ENUM_EXIT"}) {
      env[name] = std::nullopt;
    }
    env["PATH"] = kStandIns.string() + ":" + path_without_boot_tools();
    fs::create_directories(elevated_program().parent_path());
    fs::create_symlink(kStandIns / "powershell.exe", elevated_program());
  }

  fs::path elevated_record() const { return temp.path() / "elevated-args"; }
  fs::path start_process_record() const { return temp.path() / "start-process"; }
  fs::path boot_calls() const { return temp.path() / "boot-calls"; }
  fs::path restarts() const { return temp.path() / "restarts"; }
  fs::path log() const { return folder() / "boot-switch.log"; }
  // The one-time boot choice as the bcdedit stand-in keeps it.
  fs::path firmware_choice() const { return boot_calls().string() + ".bootsequence"; }

  // The log's messages, without their time stamps.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : read_lines(log())) {
      messages.push_back(line.size() > 21 ? line.substr(21) : "");
    }
    return messages;
  }
};

const std::string kEnumCall = "bcdedit\t/enum\tfirmware";

TEST_F(RestartInPowerShell, EveryElementArrivesWholeThroughAllQuotes) {
  // A blank, the straight apostrophe and the four other characters PowerShell reads as one.
  const std::string user = "it's O\u2019Brien \u2018x\u201A \u201By";
  set_base(temp.path() / user / "Local");

  const Finished run = restart(true);
  EXPECT_EQ(run.out, json_line("linux-entry-found")) << run.err;

  const std::string doubled = "it''s O\u2019\u2019Brien \u2018\u2018x\u201A\u201A \u201B\u201By";
  const std::string checked =
      checked_run((temp.path() / doubled / "Local/Velmora Switch/boot-switch.ps1").string(), true);
  const auto outer = read_lines(record());
  ASSERT_EQ(outer.size(), 5u);
  EXPECT_EQ(outer[4], elevation(checked));

  EXPECT_EQ(read_lines(start_process_record()),
            (std::vector<std::string>{elevated_program().string(), "RunAs", "Hidden", "True",
                                      "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      "\"" + checked + "\""}));
  EXPECT_EQ(
      read_lines(elevated_record()),
      (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", checked}));
  // The script ran, from its own folder, and logged beside itself.
  EXPECT_EQ(read_lines(boot_calls()), std::vector<std::string>{kEnumCall});
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "bcdedit exit=0", "entry " + kUbuntu + " :: ubuntu",
                "dry run: would boot " + kUbuntu + " (ubuntu) at \\EFI\\ubuntu\\shimx64.efi"}));
}

TEST_F(RestartInPowerShell, ARealRunSetsTheOverrideAndRestartsAfterTheWait) {
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line("rebooting")) << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      read_lines(boot_calls()),
      (std::vector<std::string>{kEnumCall, "bcdedit\t/set\t{fwbootmgr}\tbootsequence\t" + kUbuntu}))
      << "shutdown.exe is never called";
  // The wait, the shutdown privilege enabled, then one restart with no grace period and
  // SHUTDOWN_RESTART alone: no force flag, so apps are asked to close and may keep the user
  // from losing work. The recording type takes on only what Windows would.
  const auto calls = read_lines(restarts());
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "Sleep\t8000");
  EXPECT_EQ(calls[2], "LookupPrivilegeValueW\t0\tSeShutdownPrivilege");
  EXPECT_TRUE(calls[3].starts_with("AdjustTokenPrivileges\t")) << calls[3];
  EXPECT_EQ(calls[5], "InitiateShutdownW\t0\tRestarting into Velmora\t0\t0x4\t0x80000000");
  const auto messages = log_messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "rebooting in 8 seconds");
  EXPECT_EQ(
      messages.back(),
      "a cancelled restart leaves the one-time boot choice set: Windows starts Velmora at the "
      "next restart");
  // Set after this PC last started, so still to be used: the card shows it.
  EXPECT_EQ(read_file(firmware_choice()), kUbuntu);
  const Finished asked = invoke("boot_choice");
  EXPECT_EQ(asked.out, "{\"pending\":true,\"entry\":\"ubuntu\"}\n") << asked.err;
  EXPECT_EQ(asked.status, 0);
}

struct RefusalCase {
  const char* what;
  int answer;       // what InitiateShutdownW answers
  int undo_exit;    // what bcdedit /deletevalue ends with when it is not 0
  int script_exit;  // the script's own exit code
  std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.what;
}

class RefusedRestart : public RestartInPowerShell,
                       public ::testing::WithParamInterface<RefusalCase> {};

// The boot choice was set for a restart that Windows then refused: taken back, so that the
// PC goes on starting Windows, unless that fails too, which the answer then says.
TEST_P(RefusedRestart, TakesTheChoiceBackAndSaysWhy) {
  const RefusalCase& c = GetParam();
  env["VELMORA_RESTART_ANSWER"] = std::to_string(c.answer);
  if (c.undo_exit != 0) env["VELMORA_BCDEDIT_DELETE_EXIT"] = std::to_string(c.undo_exit);

  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(c.text)) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      read_lines(boot_calls()),
      (std::vector<std::string>{kEnumCall, "bcdedit\t/set\t{fwbootmgr}\tbootsequence\t" + kUbuntu,
                                "bcdedit\t/deletevalue\t{fwbootmgr}\tbootsequence"}));
  EXPECT_EQ(read_file(folder() / "last-run.json"),
            "{\"exit\":" + std::to_string(c.script_exit) +
                ",\"restartError\":" + std::to_string(c.answer) + "}");
  const auto messages = log_messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "Windows refused the restart: InitiateShutdownW error=" + std::to_string(c.answer));
  const bool undone = c.undo_exit == 0;
  EXPECT_EQ(messages.back().starts_with("took the one-time boot choice back"), undone)
      << messages.back();
  EXPECT_EQ(fs::exists(firmware_choice()), !undone);
  // Shown as pending exactly while it is still set.
  EXPECT_EQ(invoke("boot_choice").out,
            undone ? "{\"pending\":false}\n" : "{\"pending\":true,\"entry\":\"ubuntu\"}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRestart,
    ::testing::Values(RefusalCase{"another user signed in", 1191, 0, 4, kSignedIn},
                      RefusalCase{"a shutdown scheduled", 1190, 0, 5, kUnderWay},
                      RefusalCase{"a shutdown under way", 1115, 0, 5, kUnderWay},
                      RefusalCase{"nobody signed in", 21, 0, 6,
                                  "Windows did not restart (error 21). Nothing was changed."},
                      RefusalCase{"the choice not taken back", 1191, 5, 7, kNotUndone}),
    testkit::NamedByWhat());

TEST_F(RestartInPowerShell, AScriptErrorReachesTheAnswerWithItsReason) {
  env["VELMORA_BCDEDIT_ENUM_EXIT"] = "1";
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(kCouldNotFor + "bcdedit /enum exit=1")) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(log_messages().back(), "ERROR: bcdedit /enum exit=1");
  EXPECT_FALSE(fs::exists(restarts())) << "a restart was asked for";
}

// "Keep starting Windows" after a restart that was set and then cancelled.
TEST_F(RestartInPowerShell, ClearingTakesThePendingChoiceBack) {
  ASSERT_EQ(restart(false).status, 0);
  ASSERT_EQ(invoke("boot_choice").out, "{\"pending\":true,\"entry\":\"ubuntu\"}\n");

  const Finished run = invoke("clear_boot_choice");
  EXPECT_EQ(run.out, json_line("cleared")) << run.err;
  EXPECT_EQ(run.status, 0);
  const auto elevated = read_lines(elevated_record());
  ASSERT_EQ(elevated.size(), 5u);
  EXPECT_EQ(elevated[4], checked_run_with(script().string(), " -Clear"));
  EXPECT_EQ(read_lines(boot_calls()).back(), "bcdedit\t/deletevalue\t{fwbootmgr}\tbootsequence");
  EXPECT_FALSE(fs::exists(firmware_choice()));
  EXPECT_FALSE(fs::exists(folder() / "boot-choice.json"));
  EXPECT_EQ(invoke("boot_choice").out, "{\"pending\":false}\n");
  EXPECT_EQ(read_lines(restarts()).size(), 6u) << "clearing restarts nothing";
}

TEST_F(RestartInPowerShell, ScriptExitCodeComesBack) {
  env["VELMORA_BCDEDIT_LISTING"] = (kFixtures / "bcdedit-no-linux.txt").string();
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(kNoEntry)) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_lines(elevated_record()).size(), 5u);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "bcdedit exit=0",
                "entry {0a6e4d1c-52f3-4b8a-9e07-6c2d91f3a5b4} :: UEFI: PXE IPv4 Intel(R) Ethernet "
                "Connection I219-V",
                "no Linux firmware entry found"}));
}

TEST_F(RestartInPowerShell, ALocalizedListingFindsTheEntry) {
  env["VELMORA_BCDEDIT_LISTING"] = (kFixtures / "bcdedit-german.txt").string();
  const Finished run = restart(true);
  EXPECT_EQ(run.out, json_line("linux-entry-found")) << run.err;
  EXPECT_EQ(log_messages().back(),
            "dry run: would boot " + kUbuntu + " (ubuntu) at \\EFI\\ubuntu\\shimx64.efi");
}

// A link planted at the log while the prompt is open: the elevated script refuses before it
// reads or sets anything, and the link's target stays as it was.
TEST_F(RestartInPowerShell, ALinkAtTheLogIsRefused) {
  const fs::path target = temp.path() / "not-yours";
  write_file(target, "kept\n");
  const fs::path plant = temp.path() / "plant.ps1";
  write_file(plant, "[IO.File]::CreateSymbolicLink('" + log().string() + "', '" + target.string() +
                        "') | Out-Null\n" + read_file(kRecordRestart));
  env["VELMORA_STANDIN_ELEVATED_PRELUDE"] = plant.string();

  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(kUnsafeLog)) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(target), "kept\n");
  EXPECT_TRUE(fs::is_symlink(log()));
  EXPECT_FALSE(fs::exists(boot_calls())) << "bcdedit ran";
  EXPECT_FALSE(fs::exists(restarts())) << "a restart was asked for";
}

struct SwapCase {
  const char* what;
  bool carried_script_first;  // the replacement begins with the whole carried script
  bool dry_run;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.what;
}

class SwappedScript : public RestartInPowerShell, public ::testing::WithParamInterface<SwapCase> {};

// Another process of the user replaces the deployed script while the prompt is open.
TEST_P(SwappedScript, NeverRuns) {
  const fs::path marker = temp.path() / "replacement-ran";
  const fs::path replacement = temp.path() / "replacement.ps1";
  write_file(replacement, (GetParam().carried_script_first ? read_file(kScriptSource) : "") +
                              "\nSet-Content -Path '" + marker.string() + "' -Value ran\nexit 0\n");
  env["VELMORA_SWAP_WITH"] = replacement.string();
  env["VELMORA_SWAP_TO"] = script().string();

  const Finished run = restart(GetParam().dry_run);
  EXPECT_EQ(run.out, json_line(kChanged)) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(script()), read_file(replacement)) << "the swap did not happen";
  EXPECT_EQ(read_lines(elevated_record()).size(), 5u) << "the elevated PowerShell never started";
  EXPECT_FALSE(fs::exists(marker)) << "the replacement ran";
  EXPECT_FALSE(fs::exists(boot_calls())) << "bcdedit or shutdown ran";
  EXPECT_FALSE(fs::exists(log())) << "the script ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, SwappedScript,
                         ::testing::Values(SwapCase{"another script", false, false},
                                           SwapCase{"the carried script and more", true, false},
                                           SwapCase{"another script, dry run", false, true}),
                         testkit::NamedByWhat());

TEST_F(RestartInPowerShell, NoExitCodeIsAFailure) {
  env["VELMORA_NO_EXIT_CODE"] = "1";
  const Finished run = restart(true);
  EXPECT_EQ(run.out, json_line(kCouldNotFor + "The elevated PowerShell gave no exit code."))
      << run.err;
  EXPECT_EQ(run.status, 1);
}

class DeclinedPrompt : public RestartInPowerShell,
                       public ::testing::WithParamInterface<const char*> {};

// Told apart by ERROR_CANCELLED inside Start-Process's error, whatever language its message is in.
TEST_P(DeclinedPrompt, IsACancelledRestart) {
  env["VELMORA_DECLINE"] = GetParam();
  for (const char* command : {"restart_into_velmora", "clear_boot_choice"}) {
    const Finished run =
        command == std::string("clear_boot_choice") ? invoke(command) : restart(false);
    EXPECT_EQ(run.out, json_line(kDeclined)) << command << ": " << run.err;
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_FALSE(fs::exists(elevated_record()));
}

// Start-Process raises the first kind; the second is covered in case that ever changes.
INSTANTIATE_TEST_SUITE_P(Kinds, DeclinedPrompt, ::testing::Values("terminating", "non-terminating"),
                         [](const auto& param) {
                           return std::string(param.param) == "terminating" ? "EndsTheStatement"
                                                                            : "IsWritten";
                         });

// Any other failure to start the elevated PowerShell is no cancelled prompt, and its reason shows.
TEST_F(RestartInPowerShell, AnotherFailureToStartGivesItsReason) {
  env["VELMORA_START_ERROR"] = "2";
  const Finished run = restart(false);
  EXPECT_TRUE(run.out.starts_with("\"" + kCouldNotFor)) << run.out;
  EXPECT_NE(run.out.find("This command cannot be run due to the error"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(elevated_record()));
}

}  // namespace
}  // namespace velmora::restart_tests
