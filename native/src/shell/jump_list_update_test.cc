/*
 * Checks the jump list's tasks and their setting against a fake list that records what it is
 * given. Tests that run an update put it in an inner scope, whose end joins the thread, and only
 * then look at the list and the log. The others compare the built tasks directly, across languages
 * and with the command line parser.
 */
#include "shell/jump_list_update.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/window_request.h"
#include "testkit/fake_platform.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Whether `path` names the running test program, in full.
bool is_this_test_program(const std::string& path) {
#ifdef _WIN32
  // Built elsewhere than it runs: the build's path says nothing here.
  const fs::path program(path);
  // Only the file name is compared with a fixed value; the folder may be any, as long as the path
  // is absolute and the file exists.
  return program.is_absolute() && program.filename() == "velmora_shell_tests.exe" &&
         fs::exists(program);
#else
  // The canonical form has links and dots resolved, and the string comparison expects the reported
  // path in that same form.
  return path == fs::canonical(SHELL_TESTS_PATH).string();
#endif
}

// Lines of the log, from the update's thread.
struct Log {
  // The returned function keeps a pointer to this log, so the log must outlive the update that
  // calls it.
  JumpListUpdate::Log sink() {
    return [this](const std::string& line) {
      const std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  // Guards the lines while the update's thread may write; the tests read them without it, after
  // the join.
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(JumpList, HoldsTheTwoTasksOfTheProgramsOwnExecutableUnderItsId) {
  testkit::FakeJumpList list;
  Log log;
  {
    JumpListUpdate update(list, log.sink());
    update.start(jump_tasks("en"));
    // The second start must leave no trace: the list is expected to have been set once, not twice.
    update.start(jump_tasks("en"));
  }
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  // An assertion rather than an expectation, because the lines below index the first entry.
  ASSERT_EQ(list.sets.size(), 1u);
  EXPECT_EQ(list.sets[0].app_id, "dev.jb31orlen.velmoraswitch");
  EXPECT_TRUE(is_this_test_program(list.sets[0].program)) << list.sets[0].program;
  // Vectors compare element by element, so the order counts too: opening first, restarting second.
  const std::vector<JumpTask> expected{
      {"Open Velmora", "--open-desktop", "Open the Velmora desktop"},
      {"Restart into Velmora\u2026", "--restart",
       "Restart this PC into Velmora once you confirm it"},
  };
  EXPECT_EQ(list.sets[0].tasks, expected);
}

// The tasks in the user's language, as the taskbar shows them.
TEST(JumpList, TasksSpeakTheLanguageOfTheStart) {
  const std::vector<JumpTask> expected{
      {"Velmora öffnen", "--open-desktop", "Velmora-Desktop öffnen"},
      {"In Velmora neu starten\u2026", "--restart",
       "Diesen PC nach Ihrer Bestätigung in Velmora neu starten"},
  };
  EXPECT_EQ(jump_tasks("de"), expected);
  // No texts are expected for "xx", so both calls must give equal tasks, down to title and
  // description.
  EXPECT_EQ(jump_tasks("xx"), jump_tasks("en")) << "a language without texts speaks English";
}

// Whatever the language, the tasks start the program in the same two ways.
TEST(JumpList, TasksOfEveryLanguageCarryTheSameArguments) {
  for (const char* language : {"en", "de", "fr", "es", "pt-BR", "ja", "zh-Hans", "qps-ploc", ""}) {
    const std::vector<JumpTask> tasks = jump_tasks(language);
    // Stops the test at the first language with another count, before tasks[0] and tasks[1] are
    // read.
    ASSERT_EQ(tasks.size(), 2u) << language;
    EXPECT_EQ(tasks[0].arguments, "--open-desktop") << language;
    EXPECT_EQ(tasks[1].arguments, "--restart") << language;
    // What a task passes is what the window's program takes from its command line.
    EXPECT_EQ(window_requests_from({tasks[0].arguments, tasks[1].arguments}),
              (std::vector<WindowRequest>{WindowRequest::open_desktop, WindowRequest::restart}))
        << language;
    for (const JumpTask& task : tasks) {
      EXPECT_FALSE(task.title.empty()) << language;
      EXPECT_FALSE(task.description.empty()) << language;
    }
  }
}

TEST(JumpList, AListThatCannotBeSetIsLoggedAndNothingElseHappens) {
  // In the first two cases the expected line is the common prefix followed by the refusal given to
  // the fake; in the third it names the task that has no arguments.
  const struct {
    const char* what;
    std::string refusal;
    std::vector<JumpTask> tasks;
    std::string line;
  } cases[] = {
      {"jump lists turned off", "ICustomDestinationList.BeginList: Access is denied (0x80070005)",
       jump_tasks("en"),
       "the jump list could not be set: ICustomDestinationList.BeginList: Access is denied "
       "(0x80070005)"},
      {"no shell", "CoCreateInstance(DestinationList): Class not registered (0x80040154)",
       jump_tasks("en"),
       "the jump list could not be set: CoCreateInstance(DestinationList): Class not registered "
       "(0x80040154)"},
      {"a task without arguments",
       "",
       {{"Open Velmora", "", "Open the Velmora desktop"}},
       "the jump list could not be set: the task \"Open Velmora\" has no arguments"},
  };
  // Each case gets a new list and a new log, so nothing recorded by one can satisfy the next.
  for (const auto& test : cases) {
    testkit::FakeJumpList list;
    list.refusal = test.refusal;
    Log log;
    {
      JumpListUpdate update(list, log.sink());
      update.start(test.tasks);
    }
    EXPECT_TRUE(list.sets.empty()) << test.what;
    // Compares the whole log, so a missing line fails as much as a second one.
    EXPECT_EQ(log.lines, std::vector<std::string>{test.line}) << test.what;
  }
}

}  // namespace
}  // namespace velmora::shell
