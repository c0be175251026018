// The Win32 run operations against the stand-ins, with real CreateProcessW and pipes.
//
// The stand-ins live in test-programs\ beside this executable, which is not a searched
// folder: a test that wants them found puts that folder first on PATH. Wine has no wsl.exe
// of its own; a PC that has one in its system folders would find it first, so the tests that
// need the stand-in found skip there.

#include <windows.h>
// After windows.h, which they need.
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "core/desktop.h"
#include "platform/platform.h"
#include "platform/win32/handle_win32.h"
#include "platform/win32/os_error_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/test_support_win32.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using namespace win32::test_support;

constexpr const char* kMissingProgram = "velmora-surely-missing-program.exe";

// Our own children that still run, by executable name.
int running_children_named(const std::wstring& name) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId() &&
        ::lstrcmpiW(entry.szExeFile, name.c_str()) == 0) {
      ++count;
    }
  }
  ::CloseHandle(snapshot);
  return count;
}

// Whether a process or thread object of that id still exists: it does while anyone holds a
// handle to it, also after it has ended.
bool process_object_exists(DWORD id) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return false;
  ::CloseHandle(process);
  return true;
}

bool thread_object_exists(DWORD id) {
  const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (thread == nullptr) return false;
  ::CloseHandle(thread);
  return true;
}

class Win32Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system_has(L"wsl.exe")) GTEST_SKIP() << "this PC has a wsl.exe of its own";
  }

  std::unique_ptr<ProcessRunner> runner = make_system_process_runner();
  TempFolder temp;
  ScopedVariable path{L"PATH", path_with_first(test_programs_folder())};
  ScopedVariable echo{"VELMORA_STANDIN_WSL_ECHO", temp / "echo.jsonl"};
};

TEST_F(Win32Runs, ExitCodesArriveAsUnsigned32BitValues) {
  for (const std::uint32_t code : {0u, 1u, 2u, 259u, 0x80000000u, 4294967295u}) {
    ScopedVariable exit_code("VELMORA_STANDIN_WSL_EXIT", std::to_string(code));
    const auto waited = runner->run_and_wait("wsl.exe", {}, std::nullopt);
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(*waited, code);
    const auto captured = runner->run_and_capture("wsl.exe", {}, std::nullopt);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(captured->exit_code, code);
  }
}

TEST_F(Win32Runs, CaptureKeepsTheBytesOfBothStreamsApart) {
  ScopedVariable listing("VELMORA_STANDIN_WSL_LISTING", "Ubuntu,velmora");
  ScopedVariable err("VELMORA_STANDIN_WSL_STDERR", "warn\xC3\xAFng\r\n");
  const auto run = runner->run_and_capture("wsl.exe", {"-l", "-q"}, kWslWaitLimit);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(run->stdout_bytes,
            std::string("U\0b\0u\0n\0t\0u\0\r\0\n\0v\0e\0l\0m\0o\0r\0a\0\r\0\n\0", 34));
  EXPECT_EQ(run->stderr_bytes, "warn\xC3\xAFng\r\n");
  EXPECT_TRUE(listing_names_distro(run->stdout_bytes, run->stderr_bytes));
}

TEST_F(Win32Runs, UncapturedStreamsGoToTheNullDevice) {
  ScopedVariable out("VELMORA_STANDIN_WSL_STDOUT", "to nowhere");
  ScopedVariable finished("VELMORA_STANDIN_WSL_FINISHED", temp / "finished");
  const auto run = runner->run_and_wait("wsl.exe", {}, std::nullopt);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 0u);
  EXPECT_TRUE(exists(temp / "finished"));
}

TEST_F(Win32Runs, MoreThanAPipeFullOnEachStreamDoesNotStall) {
  // Standard error fills first, then standard output, then standard error again: a reader
  // that finishes one pipe before the other waits forever, and the limit ends the test.
  constexpr std::size_t kFlood = (1u << 20) + 12345;
  ScopedVariable flood("VELMORA_STANDIN_WSL_FLOOD", std::to_string(kFlood));
  const auto run = runner->run_and_capture("wsl.exe", {}, kWslWaitLimit);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->stdout_bytes.size(), kFlood);
  ASSERT_EQ(run->stderr_bytes.size(), 2 * kFlood);
  for (std::size_t i = 0; i < kFlood; i += 4099) {
    ASSERT_EQ(run->stdout_bytes[i], static_cast<char>('a' + i % 26)) << i;
    ASSERT_EQ(run->stderr_bytes[kFlood + i], static_cast<char>('A' + i % 26)) << i;
  }
}

// This process's peak working set.
std::size_t peak_working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

TEST_F(Win32Runs, OutputWithoutEndIsCutAtTheCaptureLimit) {
  // Far above the 16 MiB that a capped capture may hold, far below what an uncapped one
  // gathers before the limit; the limit is short so that a broken cap cannot take the
  // machine's memory either.
  constexpr std::size_t kPeakBound = 256u << 20;
  ScopedVariable flood("VELMORA_STANDIN_WSL_FLOOD", "endless");
  const auto run = runner->run_and_capture("wsl.exe", {"-l", "-q"}, 5000ms);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kOutputTooLarge);
  EXPECT_EQ(running_children_named(L"wsl.exe"), 0);
  const std::size_t peak = peak_working_set();
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kPeakBound);
  RecordProperty("peak_working_set_kib", std::to_string(peak >> 10));
  std::printf("peak working set of the run layer's test, endless output: %zu KiB\n", peak >> 10);

  // status reads the cut listing as "not installed", as any failed run, and says why.
  EXPECT_EQ(status(*runner), (DesktopStatus{false, false, std::string(kOutputTooLarge)}));
}

TEST_F(Win32Runs, ArgumentsArriveExactlyAsSent) {
  const std::vector<std::string> args = {"a b",
                                         "say \"hi\"",
                                         "",
                                         "tab\there",
                                         "back\\slash\\",
                                         "\\\\server\\share dir\\",
                                         "\"",
                                         "\xC3\xBCn\xC3\xAF \xF0\x9F\x98\x80",
                                         "-d",
                                         "velmora",
                                         "--",
                                         "pgrep",
                                         "-x",
                                         "labwc"};
  ASSERT_TRUE(runner->run_and_wait("wsl.exe", args, std::nullopt));
  ASSERT_TRUE(runner->run_and_capture("wsl.exe", args, std::nullopt));
  ASSERT_TRUE(runner->start_detached("wsl.exe", args));
  ASSERT_TRUE(wait_until([&] { return echo_lines(temp / "echo.jsonl").size() == 3; }));
  for (const auto& line : echo_lines(temp / "echo.jsonl")) {
    EXPECT_EQ(line["args"].get<std::vector<std::string>>(), args);
    // The name as the caller wrote it, not the path that was found.
    EXPECT_EQ(line["command_line"], windows_command_line("wsl.exe", args));
    EXPECT_EQ(line["program"], test_programs_folder() + "\\wsl.exe");
  }
}

TEST_F(Win32Runs, ProgramFoundNowhereIsNotFound) {
  EXPECT_EQ(runner->run_and_wait(kMissingProgram, {}, std::nullopt).error(), kProgramNotFound);
  EXPECT_EQ(runner->run_and_capture(kMissingProgram, {}, std::nullopt).error(), kProgramNotFound);
  EXPECT_EQ(runner->start_detached(kMissingProgram, {}).error(), kProgramNotFound);
  EXPECT_EQ(runner->run_and_wait("", {}, std::nullopt).error(), kProgramNotFound);
}

TEST_F(Win32Runs, TheCurrentFolderIsNeverSearched) {
  ScopedVariable plain_path(L"PATH", L"C:\\windows\\system32;.;;C:\\windows");
  ScopedCurrentFolder inside(test_programs_folder());
  EXPECT_EQ(runner->run_and_wait("wsl.exe", {}, std::nullopt).error(), kProgramNotFound);
  EXPECT_EQ(runner->run_and_capture("wsl.exe", {}, std::nullopt).error(), kProgramNotFound);
  EXPECT_EQ(runner->start_detached("wsl.exe", {}).error(), kProgramNotFound);
  EXPECT_FALSE(exists(temp / "echo.jsonl"));  // no stand-in ever ran
}

TEST_F(Win32Runs, StatusReadsTheUtf16Listings) {
  ScopedVariable running("VELMORA_STANDIN_WSL_RUNNING", "docker-desktop,velmora");
  for (const auto& [code, up] : {std::pair{"0", true}, std::pair{"1", false}}) {
    ScopedVariable exit_code("VELMORA_STANDIN_WSL_EXIT", code);
    EXPECT_EQ(status(*runner), (DesktopStatus{true, up})) << code;
  }
  ScopedVariable stopped("VELMORA_STANDIN_WSL_RUNNING", "docker-desktop");
  ScopedVariable listing("VELMORA_STANDIN_WSL_LISTING", "docker-desktop,velmora");
  EXPECT_EQ(status(*runner), (DesktopStatus{true, false}));
  ScopedVariable other("VELMORA_STANDIN_WSL_LISTING", "Ubuntu,velmora-old");
  EXPECT_EQ(status(*runner), (DesktopStatus{false, false}));
}

TEST_F(Win32Runs, StartDetachedReturnsWhileTheChildRuns) {
  ScopedVariable started("VELMORA_STANDIN_WSL_STARTED", temp / "started");
  ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "release");
  ScopedVariable finished("VELMORA_STANDIN_WSL_FINISHED", temp / "finished");
  ASSERT_TRUE(runner->start_detached("wsl.exe", {"-d", "velmora"}));
  // The child cannot finish before the release file exists.
  EXPECT_FALSE(exists(temp / "finished"));
  ASSERT_TRUE(wait_until([&] { return exists(temp / "started"); }));
  write_file(temp / "release", "");
  EXPECT_TRUE(wait_until([&] { return exists(temp / "finished"); }));
}

TEST_F(Win32Runs, AnExpiredLimitEndsTheChildAndFails) {
  ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "never");
  const std::string timed_out = win32::describe_os_error(ERROR_TIMEOUT);
  const auto waited = runner->run_and_wait("wsl.exe", {}, 300ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), timed_out);
  const auto captured = runner->run_and_capture("wsl.exe", {}, 300ms);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), timed_out);
  EXPECT_EQ(running_children_named(L"wsl.exe"), 0);
}

// Both children run before either is asked for its answer: each has logged itself and holds
// until the test lets it go.
TEST_F(Win32Runs, StartedCapturesRunSideBySide) {
  ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "release");
  ScopedVariable out("VELMORA_STANDIN_WSL_STDOUT", "out");
  ScopedVariable err("VELMORA_STANDIN_WSL_STDERR", "err");
  auto first = runner->start_capture("wsl.exe", {"first"}, kWslWaitLimit);
  auto second = runner->start_capture("wsl.exe", {"second"}, kWslWaitLimit);
  ASSERT_TRUE(wait_until([&] { return echo_lines(temp / "echo.jsonl").size() == 2; }));
  write_file(temp / "release", "");
  const auto answer_of_second = second->wait();
  const auto answer_of_first = first->wait();
  for (const auto* answer : {&answer_of_first, &answer_of_second}) {
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ((*answer)->stdout_bytes, "out");
    EXPECT_EQ((*answer)->stderr_bytes, "err");
    EXPECT_EQ((*answer)->exit_code, 0u);
  }
  EXPECT_EQ(first->wait().error(), kAlreadyAnswered);
  EXPECT_EQ(runner->start_capture(kMissingProgram, {}, kWslWaitLimit)->wait().error(),
            kProgramNotFound);
}

// The ids that the stand-in wrote with STARTED=FILE, or zeros.
std::pair<DWORD, DWORD> child_ids(const std::string& file) {
  std::istringstream in(read_file(file).value_or(""));
  DWORD process_id = 0;
  DWORD thread_id = 0;
  in >> process_id >> thread_id;
  return {process_id, thread_id};
}

// Whether the process of that id has ended (or never existed) within `limit`.
bool process_ends(DWORD id, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
  if (!process.valid()) return true;
  return ::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

// The process id that the stand-in wrote with GRANDCHILD=FILE, once it is there.
DWORD grandchild_id(const std::string& file) {
  DWORD id = 0;
  wait_until([&] {
    std::istringstream(read_file(file).value_or("")) >> id;
    return id != 0;
  });
  return id;
}

TEST_F(Win32Runs, AnExpiredLimitEndsWhatTheChildStartedToo) {
  ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "never");
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "run_and_capture" : "run_and_wait");
    const std::string file = temp / (capture ? "capture.grandchild" : "wait.grandchild");
    ScopedVariable grandchild("VELMORA_STANDIN_WSL_GRANDCHILD", file);
    const std::string error = capture ? runner->run_and_capture("wsl.exe", {}, 1000ms).error()
                                      : runner->run_and_wait("wsl.exe", {}, 1000ms).error();
    EXPECT_EQ(error, win32::describe_os_error(ERROR_TIMEOUT));
    const DWORD id = grandchild_id(file);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(process_ends(id)) << "the grandchild " << id << " still runs";
  }
}

TEST_F(Win32Runs, AStartedCaptureLetGoUnansweredEndsItsChildWithWhatItStarted) {
  ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "never");
  ScopedVariable grandchild("VELMORA_STANDIN_WSL_GRANDCHILD", temp / "grandchild");
  DWORD id = 0;
  {
    const auto pending = runner->start_capture("wsl.exe", {}, kWslWaitLimit);
    id = grandchild_id(temp / "grandchild");
  }
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(process_ends(id)) << "the grandchild " << id << " still runs";
  EXPECT_EQ(running_children_named(L"wsl.exe"), 0);
}

// As a wsl.exe that prints its listing and leaves a process of its own on its output.
TEST_F(Win32Runs, AListingIsKeptWhenTheChildExitsWhileItsOwnChildHoldsThePipe) {
  ScopedVariable listing("VELMORA_STANDIN_WSL_LISTING", "velmora");
  ScopedVariable grandchild("VELMORA_STANDIN_WSL_GRANDCHILD", temp / "grandchild");
  ScopedVariable exit_code("VELMORA_STANDIN_WSL_EXIT", "7");
  const auto start = std::chrono::steady_clock::now();
  const auto run = runner->run_and_capture("wsl.exe", {"-l", "-q"}, kWslWaitLimit);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 7u);
  EXPECT_EQ(run->stdout_bytes, std::string("v\0e\0l\0m\0o\0r\0a\0\r\0\n\0", 18));
  // The grace is meant to be 2 s; the margin is the stand-ins' start under Wine.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4500ms);
  const DWORD id = grandchild_id(temp / "grandchild");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(process_ends(id)) << "the grandchild " << id << " still runs";

  // status sees the distribution through such a wsl.exe, its running listing read the same way.
  ScopedVariable succeeds("VELMORA_STANDIN_WSL_EXIT", "0");
  ScopedVariable running("VELMORA_STANDIN_WSL_RUNNING", "velmora");
  EXPECT_EQ(status(*runner), (DesktopStatus{true, true}));
}

TEST_F(Win32Runs, AStopEndsTheRunUnderWayWithWhatItStarted) {
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "run_and_capture" : "run_and_wait");
    const auto stop = std::make_shared<StopSignal>();
    const auto stoppable = make_system_process_runner(stop);
    const std::string file = temp / (capture ? "capture.grandchild" : "wait.grandchild");
    ScopedVariable grandchild("VELMORA_STANDIN_WSL_GRANDCHILD", file);
    ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "never");
    std::thread stopper([&] {
      grandchild_id(file);
      stop->stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string error = capture
                                  ? stoppable->run_and_capture("wsl.exe", {}, kWslWaitLimit).error()
                                  : stoppable->run_and_wait("wsl.exe", {}, kWslWaitLimit).error();
    stopper.join();
    EXPECT_EQ(error, kRunStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(running_children_named(L"wsl.exe"), 0);
    EXPECT_TRUE(process_ends(grandchild_id(file)));
  }
}

TEST_F(Win32Runs, AStoppedRunnerStartsNothing) {
  const auto stop = std::make_shared<StopSignal>();
  const auto stoppable = make_system_process_runner(stop);
  stop->stop();
  EXPECT_EQ(stoppable->run_and_wait("wsl.exe", {}, kWslWaitLimit).error(), kRunStopped);
  EXPECT_EQ(stoppable->run_and_capture("wsl.exe", {}, kWslWaitLimit).error(), kRunStopped);
  EXPECT_EQ(stoppable->start_detached("wsl.exe", {}).error(), kRunStopped);
  EXPECT_EQ(stoppable->start_capture("wsl.exe", {}, kWslWaitLimit)->wait().error(), kRunStopped);
  ::Sleep(200);
  EXPECT_FALSE(exists(temp / "echo.jsonl"));  // no stand-in ever ran
}

// This test process goes into a job that ends its processes with it, as under a terminal or a
// test runner; each test runs in a process of its own. Wine's server (8.0) dies when a process
// puts itself in a job; under Wine the same case is shown by velmora-invoke.exe, which runs in
// a run's job (Win32Invoke.OpenDesktopLaunchesDetachedWhenTheCompositorIsMissing).
class Win32RunsInAJob : public Win32Runs {
 protected:
  void SetUp() override {
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
      GTEST_SKIP() << "Wine's server ends when a process joins a job itself";
    }
    Win32Runs::SetUp();
  }
};

win32::Handle enter_job(DWORD limits) {
  win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION information{};
  information.BasicLimitInformation.LimitFlags = limits;
  EXPECT_TRUE(::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &information,
                                        sizeof information));
  EXPECT_TRUE(::AssignProcessToJobObject(job.get(), ::GetCurrentProcess()));
  return job;
}

// The detached child's process, from its STARTED file.
win32::Handle detached_child(const std::string& started) {
  wait_until([&] { return child_ids(started).first != 0; });
  return win32::Handle(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                     FALSE, child_ids(started).first));
}

TEST_F(Win32RunsInAJob, ADetachedChildLeavesAJobThatWouldEndItWithTheProgram) {
  const win32::Handle job =
      enter_job(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK);
  ScopedVariable started("VELMORA_STANDIN_WSL_STARTED", temp / "detached");
  ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "release");
  ASSERT_TRUE(runner->start_detached("wsl.exe", {}));
  const win32::Handle child = detached_child(temp / "detached");
  ASSERT_TRUE(child.valid());
  BOOL in_job = TRUE;
  ASSERT_TRUE(::IsProcessInJob(child.get(), job.get(), &in_job));
  EXPECT_FALSE(in_job);
  write_file(temp / "release", "");
  EXPECT_EQ(::WaitForSingleObject(child.get(), 10000), WAIT_OBJECT_0);
}

// Windows refuses the break-away with ERROR_ACCESS_DENIED here; the start goes on without it.
TEST_F(Win32RunsInAJob, ADetachedChildStillStartsInAJobThatLetsNoChildOut) {
  const win32::Handle job = enter_job(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
  ScopedVariable started("VELMORA_STANDIN_WSL_STARTED", temp / "detached");
  ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "release");
  const auto detached = runner->start_detached("wsl.exe", {});
  ASSERT_TRUE(detached) << detached.error();
  const win32::Handle child = detached_child(temp / "detached");
  ASSERT_TRUE(child.valid());
  write_file(temp / "release", "");
  EXPECT_EQ(::WaitForSingleObject(child.get(), 10000), WAIT_OBJECT_0);
}

TEST_F(Win32Runs, NoHandleOfTheChildOutlivesARun) {
  // Once the run is over and the child has ended, a process or thread handle kept by the run
  // would keep that object in existence. (A kept pipe end would make the capture wait for
  // the limit.) Each run's child writes its ids into a file of its own.
  const auto ids = [&](const char* run) { return temp / (std::string(run) + ".ids"); };
  {
    ScopedVariable started("VELMORA_STANDIN_WSL_STARTED", ids("wait"));
    ASSERT_TRUE(runner->run_and_wait("wsl.exe", {}, kWslWaitLimit));
  }
  {
    ScopedVariable started("VELMORA_STANDIN_WSL_STARTED", ids("capture"));
    ASSERT_TRUE(runner->run_and_capture("wsl.exe", {}, kWslWaitLimit));
  }
  {
    ScopedVariable started("VELMORA_STANDIN_WSL_STARTED", ids("detached"));
    ASSERT_TRUE(runner->start_detached("wsl.exe", {}));
    ASSERT_TRUE(wait_until([&] { return child_ids(ids("detached")).second != 0; }));
  }
  {
    ScopedVariable started("VELMORA_STANDIN_WSL_STARTED", ids("expired"));
    ScopedVariable hold("VELMORA_STANDIN_WSL_HOLD", temp / "never");
    ASSERT_FALSE(runner->run_and_capture("wsl.exe", {}, 1000ms));
    // Without ids the child was ended before it wrote them; there is nothing to look up.
  }
  const char* const runs[] = {"wait", "capture", "detached", "expired"};
  const auto any_left = [&] {
    for (const char* run : runs) {
      const auto [process_id, thread_id] = child_ids(ids(run));
      if (process_object_exists(process_id) || thread_object_exists(thread_id)) return true;
    }
    return false;
  };
  // The system may hold on to an ended child's objects a moment longer (Wine does).
  wait_until([&] { return !any_left(); }, std::chrono::seconds(10));
  for (const char* run : runs) {
    const auto [process_id, thread_id] = child_ids(ids(run));
    EXPECT_FALSE(process_object_exists(process_id)) << run;
    EXPECT_FALSE(thread_object_exists(thread_id)) << run;
  }
}

TEST_F(Win32Runs, AChildInheritsOnlyItsStandardHandles) {
  // Inheritable handles of ours that no child may get: an event, and both ends of a pipe
  // such as another run would hold. Each run's child names those that it holds.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const win32::Handle event(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  HANDLE ends[2] = {nullptr, nullptr};
  ASSERT_TRUE(event.valid());
  ASSERT_TRUE(::CreatePipe(&ends[0], &ends[1], &inheritable, 0));
  const win32::Handle read_end(ends[0]);
  const win32::Handle write_end(ends[1]);
  std::string candidates;
  for (const HANDLE handle : {event.get(), read_end.get(), write_end.get()}) {
    candidates += std::to_string(reinterpret_cast<std::uintptr_t>(handle)) + ",";
  }
  ScopedVariable offered("VELMORA_STANDIN_WSL_INHERITED_CANDIDATES", candidates);
  const auto report = [&](const char* run) { return temp / (std::string(run) + ".held"); };
  {
    ScopedVariable inherited("VELMORA_STANDIN_WSL_INHERITED", report("wait"));
    ASSERT_TRUE(runner->run_and_wait("wsl.exe", {}, kWslWaitLimit));
  }
  {
    ScopedVariable inherited("VELMORA_STANDIN_WSL_INHERITED", report("capture"));
    ScopedVariable out("VELMORA_STANDIN_WSL_STDOUT", "out");
    const auto run = runner->run_and_capture("wsl.exe", {}, kWslWaitLimit);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_bytes, "out");  // its own handles still reach it
  }
  {
    ScopedVariable inherited("VELMORA_STANDIN_WSL_INHERITED", report("detached"));
    ScopedVariable finished("VELMORA_STANDIN_WSL_FINISHED", temp / "detached.finished");
    ASSERT_TRUE(runner->start_detached("wsl.exe", {}));
    ASSERT_TRUE(wait_until([&] { return exists(temp / "detached.finished"); }));
  }
  for (const char* run : {"wait", "capture", "detached"}) {
    EXPECT_EQ(read_file(report(run)), "") << run << " (of " << candidates << ")";
  }
}

// ---- Lookup ------------------------------------------------------------------------------

std::wstring system_folder(UINT (*get)(wchar_t*, UINT)) {
  wchar_t folder[MAX_PATH + 1];
  return std::wstring(folder, get(folder, MAX_PATH + 1));
}

TEST(Win32Lookup, FoldersComeInTheirOrderWithoutEmptyOrRelativeEntries) {
  ScopedVariable path(L"PATH",
                      L"D:\\first;;relative;.;C:drive-relative;\\rooted;\\\\srv\\sh\\bin;E:/last;");
  const std::vector<std::wstring> expected = {wide(executable_folder()),
                                              system_folder(::GetSystemDirectoryW),
                                              system_folder(::GetWindowsDirectoryW),
                                              L"D:\\first",
                                              L"\\\\srv\\sh\\bin",
                                              L"E:/last"};
  EXPECT_EQ(win32::program_search_folders(), expected);
}

TEST(Win32Lookup, TheFirstFolderWithTheFileWins) {
  TempFolder first;
  TempFolder second;
  TempFolder third;
  write_file(second / "tool.exe", "");
  write_file(third / "tool.exe", "");
  ASSERT_TRUE(CreateDirectoryW(wide(first / "tool.exe").c_str(), nullptr));  // not a file
  const std::vector<std::wstring> folders = {wide(first.path()), wide(second.path()),
                                             wide(third.path())};
  EXPECT_EQ(win32::find_program(L"tool.exe", folders), wide(second / "tool.exe"));
  EXPECT_EQ(win32::find_program(L"TOOL.EXE", {wide(third.path() + "\\")}),
            wide(third / "TOOL.EXE"));
  EXPECT_EQ(win32::find_program(L"other.exe", folders), std::nullopt);
  EXPECT_EQ(win32::find_program(L"", folders), std::nullopt);
}

TEST(Win32Lookup, ANameWithAFolderIsTakenAsItStands) {
  EXPECT_EQ(win32::find_program(L"C:\\x\\tool.exe", {}), L"C:\\x\\tool.exe");
  EXPECT_EQ(win32::find_program(L"sub/tool.exe", {}), L"sub/tool.exe");
}

}  // namespace
}  // namespace velmora
