/*
 * Drives the dispatcher through fakes and checks the exact JSON text of its answers. The fixture's
 * `call` sends one command to a dispatcher over a shared fake platform and dogfood slot; tests
 * first queue process results or set variables and files there, then look at what the command left
 * behind. A parameterized suite covers arguments that must be refused before anything runs. The
 * barrier test swaps in a platform that throws, to show that exceptions come back as failure
 * answers.
 */
#include "core/dispatcher.h"
#include "testkit/case_names.h"

#include <functional>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "testkit/fake_platform.h"

namespace velmora {
namespace {

using nlohmann::json;
using testkit::captured;
using testkit::FakePlatform;

class DispatcherTest : public ::testing::Test {
 protected:
  // A new dispatcher is built for each call, so whatever carries over from one call to the next in
  // a test lives in `fake` or `slot`. The default of null stands for a call without arguments.
  std::optional<Answer> call(std::string_view command, const json& args = nullptr) {
    return Dispatcher(fake.platform(), slot).dispatch(command, args);
  }

  FakePlatform fake;
  // Starts unfilled, so `dogfood_write` is refused until a test calls `fill`.
  DogfoodSlot slot;
};

TEST_F(DispatcherTest, OnlyExactNamesAreCommands) {
  // Names are compared byte for byte: another letter case, a blank at either end, or a hyphen for
  // the underscore makes a name unknown.
  for (const char* name : {"Status", "status ", " status", "STATUS", "", "dogfood-write",
                           "boot-choice", "Boot_choice", "clear_boot_choice "}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  // An unknown name must have no effect, not just an empty answer.
  EXPECT_TRUE(fake.processes.runs.empty());
  EXPECT_EQ(unknown_command_text("Status "), "unknown command \"Status \"");
}

TEST(UnknownCommandText, ShowsAtMostTheFirst64Characters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string a64(64, 'a');
  // These 64 characters take 128 bytes. A limit counted in bytes would cut them after 32
  // characters, while the right one shows them whole.
  const std::string o64 = [] {  // 64 two-byte characters
    std::string text;
    for (int i = 0; i < 64; ++i) text += "\xC3\xB6";
    return text;
  }();
  struct Case {
    std::string name;
    std::string shown;
  };
  // The cases sit on both sides of the limit: 64 characters are shown in full, and a 65th brings
  // the ellipsis. The 50 MiB name checks that the answer stays small however large the input is.
  // In the last case the four-byte character is number 64, so it stays whole and only "z" is lost.
  const Case cases[] = {
      {"", "\"\""},
      {a64, "\"" + a64 + "\""},
      {a64 + "b", "\"" + a64 + ellipsis + "\""},
      {std::string(50u << 20, 'x'), "\"" + std::string(64, 'x') + ellipsis + "\""},
      // Counted in characters, not bytes, and never cut inside one.
      {o64, "\"" + o64 + "\""},
      {o64 + "\xF0\x9F\x98\x80", "\"" + o64 + ellipsis + "\""},
      {std::string(63, 'a') + "\xF0\x9F\x98\x80" + "z",
       "\"" + std::string(63, 'a') + "\xF0\x9F\x98\x80" + ellipsis + "\""},
  };
  for (const Case& test : cases) {
    // The message on failure is held to 80 bytes, or the 50 MiB name would be printed in full.
    EXPECT_EQ(unknown_command_text(test.name), "unknown command " + test.shown)
        << test.name.substr(0, 80);
  }
}

TEST_F(DispatcherTest, StatusIgnoresArgumentsAndEncodesCompactly) {
  // Results are queued before the call: a captured output with code 0, then a wait result of 1.
  // Together they must read as installed but not running.
  fake.processes.capture_answers.push_back(captured(0, "velmora\n"));
  fake.processes.wait_answers.push_back(std::uint32_t{1});
  // "dryRun" has the wrong type on purpose: `status` must succeed because it does not look at its
  // arguments.
  const auto answer = call("status", json{{"unexpected", 1}, {"dryRun", "x"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, R"({"installed":true,"running":false})");
}

TEST_F(DispatcherTest, CommandFailuresTravelAsJsonStrings) {
  // Code 0 with empty output is not enough to count as installed, so the command fails with a text
  // for the user.
  fake.processes.capture_answers.push_back(captured(0, ""));
  const auto answer = call("open_desktop");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  // The expected value includes the quotes, since the failure text itself is encoded as JSON.
  EXPECT_EQ(answer->json, R"("Velmora is not set up on this PC yet.")");
}

TEST_F(DispatcherTest, CloseDesktopAnswersStopped) {
  // No process result is queued here. `route` wraps what `close_desktop` returns as a success, so
  // this command has no failure text of its own.
  const auto answer = call("close_desktop");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, R"({"installed":true,"running":false})");
}

TEST_F(DispatcherTest, BootChoiceAnswersTheRecordAndIgnoresArguments) {
  // With the variable set but no record file yet, the answer is a success that says nothing is
  // pending, and it leaves out "entry".
  fake.environment.variables["LOCALAPPDATA"] = "/home/u";
  auto answer = call("boot_choice", json{{"dryRun", "x"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, R"({"pending":false})");

  // Adding the file between the two calls changes the second answer, so the record is read anew on
  // each call.
  fake.files.files["/home/u/Velmora Switch/boot-choice.json"] =
      R"({"set":"2024-03-09T09:00:00Z","entry":"Linux Boot Manager"})";
  answer = call("boot_choice");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, R"({"pending":true,"entry":"Linux Boot Manager"})");
  // Covers both calls: reading the boot choice must not start a process.
  EXPECT_TRUE(fake.processes.runs.empty());
}

TEST_F(DispatcherTest, ClearBootChoiceRunsTheScriptAndAnswersAText) {
  fake.environment.variables["LOCALAPPDATA"] = "/home/u";
  fake.environment.variables["SystemRoot"] = "/opt/windows";
  // One result is queued per run. Code 0 gives the "cleared" text here, and code 8 further down
  // must give the cancelled text as a failure.
  fake.processes.capture_answers.push_back(captured(0, ""));
  auto answer = call("clear_boot_choice", json{{"unexpected", true}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, R"("cleared")");
  // An assertion rather than an expectation, because the next line indexes `runs[0]`.
  ASSERT_EQ(fake.processes.runs.size(), 1u);
  // The script text is the last argument, and only its end is compared, so the test does not
  // depend on how the script path is written before it.
  EXPECT_NE(fake.processes.runs[0].args.back().find("; & $s -Clear\"')"), std::string::npos)
      << fake.processes.runs[0].args.back();

  fake.processes.capture_answers.push_back(captured(8, ""));
  answer = call("clear_boot_choice");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->json,
            R"("The restart was cancelled at the administrator prompt. Nothing was changed.")");
}

// One refused call. `text` is the plain failure text, which the test encodes as JSON before
// comparing.
struct BadArguments {
  const char* what;
  const char* command;
  json args;
  const char* text;
};

// `DispatcherTest` already derives from `::testing::Test`, so the parameter comes in through
// `WithParamInterface`; `TestWithParam` would add a second `Test` base.
class DispatcherArguments : public DispatcherTest,
                            public ::testing::WithParamInterface<BadArguments> {};

// The slot is unfilled in these cases, so a `dogfood_write` that looked at the mode first would
// answer that the mode is not active and fail the comparison.
TEST_P(DispatcherArguments, AreRefusedBeforeAnythingRuns) {
  const auto answer = call(GetParam().command, GetParam().args);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->json, json(GetParam().text).dump());
  // Checks the three traces a command could leave: processes, folders and file writes.
  EXPECT_TRUE(fake.processes.runs.empty());
  EXPECT_TRUE(fake.files.created_directories.empty());
  EXPECT_EQ(fake.files.writes, 0);
}

// A key that holds null is present, so it gives the type error and not the missing one. An array
// of arguments has no keys and counts as missing. Where the name is absent and the content is also
// of the wrong type, the name is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherArguments,
    ::testing::Values(
        BadArguments{"restart without arguments", "restart_into_velmora", nullptr,
                     "restart_into_velmora: missing argument \"dryRun\""},
        BadArguments{"restart with an empty object", "restart_into_velmora", json::object(),
                     "restart_into_velmora: missing argument \"dryRun\""},
        BadArguments{"restart with the key in another case", "restart_into_velmora",
                     json{{"dryrun", true}}, "restart_into_velmora: missing argument \"dryRun\""},
        BadArguments{"restart with a string for the boolean", "restart_into_velmora",
                     json{{"dryRun", "false"}},
                     "restart_into_velmora: argument \"dryRun\" must be a boolean"},
        BadArguments{"restart with a number for the boolean", "restart_into_velmora",
                     json{{"dryRun", 0}},
                     "restart_into_velmora: argument \"dryRun\" must be a boolean"},
        BadArguments{"dogfood with a number for the name", "dogfood_write",
                     json{{"name", 5}, {"content", "x"}},
                     "dogfood_write: argument \"name\" must be a string"},
        BadArguments{"dogfood with null for the name", "dogfood_write", json{{"name", nullptr}},
                     "dogfood_write: argument \"name\" must be a string"},
        BadArguments{"dogfood without a name", "dogfood_write", json{{"content", 1}},
                     "dogfood_write: missing argument \"name\""},
        BadArguments{"dogfood without content", "dogfood_write", json{{"name", "probe"}},
                     "dogfood_write: missing argument \"content\""},
        BadArguments{"dogfood with an array for the content", "dogfood_write",
                     json{{"name", "probe"}, {"content", json::array()}},
                     "dogfood_write: argument \"content\" must be a string"},
        BadArguments{"dogfood with an array for the arguments", "dogfood_write",
                     json::array({"probe", "x"}), "dogfood_write: missing argument \"name\""}),
    velmora::testkit::NamedByWhat());

TEST_F(DispatcherTest, DogfoodWriteChecksArgumentsBeforeTheMode) {
  // Valid arguments with an unfilled slot get past the argument checks and reach the refusal by
  // mode.
  auto answer = call("dogfood_write", json{{"name", "probe"}, {"content", "{}"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, R"("dogfood mode is not active")");

  slot.fill("/r");
  // The two bytes of the non-ASCII letter must arrive in the file unchanged, so the content is
  // written as text and not encoded again.
  answer = call("dogfood_write", json{{"name", "probe"}, {"content", "{\"a\": \"\xC3\xB6\"}"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, "null");
  EXPECT_EQ(fake.files.files.at("/r/probe.json"), "{\"a\": \"\xC3\xB6\"}");
}

// A platform whose every call throws what `raise` throws.
class ThrowingPlatform : public ProcessRunner, public FileSystem, public Environment {
 public:
  explicit ThrowingPlatform(std::function<void()> raise) : raise_(std::move(raise)) {}
  // One object serves as all three interfaces, so whichever part a command touches first raises
  // the exception.
  Platform platform() { return Platform{*this, *this, *this}; }

  Expected<std::uint32_t> run_and_wait(const std::string&, const std::vector<std::string>&,
                                       WaitLimit) override {
    // To the compiler `raise_` is an ordinary call that may return, so this body and those below
    // still end with a value.
    raise_();
    return Failure{"not reached"};
  }
  Expected<CapturedRun> run_and_capture(const std::string&, const std::vector<std::string>&,
                                        WaitLimit) override {
    raise_();
    return Failure{"not reached"};
  }
  Outcome start_detached(const std::string&, const std::vector<std::string>&) override {
    raise_();
    return Failure{"not reached"};
  }
  std::unique_ptr<PendingCapture> start_capture(const std::string&, const std::vector<std::string>&,
                                                WaitLimit) override {
    raise_();
    return nullptr;
  }
  // This override answers instead of raising, so a command that asks for the path style carries on
  // to a call that does raise.
  PathStyle path_style() const override { return PathStyle::posix; }
  Outcome create_directories(const std::string&) override {
    raise_();
    return Failure{"not reached"};
  }
  Outcome write_file(const std::string&, std::string_view) override {
    raise_();
    return Failure{"not reached"};
  }
  Outcome replace_file(const std::string&, std::string_view) override {
    raise_();
    return Failure{"not reached"};
  }
  Expected<FolderTrust> folder_trust(const std::string&) override {
    raise_();
    return Failure{"not reached"};
  }
  Expected<std::string> read_plain_file(const std::string&, std::size_t) override {
    raise_();
    return Failure{"not reached"};
  }
  Outcome remove_file(const std::string&) override {
    raise_();
    return Failure{"not reached"};
  }
  std::optional<std::string> get(const std::string&) const override {
    raise_();
    return std::nullopt;
  }
  std::optional<std::string> windows_folder() const override {
    raise_();
    return std::nullopt;
  }
  std::vector<std::string> preferred_languages() const override {
    raise_();
    return {};
  }

  std::optional<std::chrono::system_clock::time_point> started_at() const override {
    raise_();
    return std::nullopt;
  }

 private:
  // A function rather than a stored exception, so that one class can throw unrelated types, even
  // an int.
  std::function<void()> raise_;
};

// Sends seven commands under three kinds of exception, 21 calls in all. A new command belongs in
// `calls`, or its path through the barrier goes untested.
TEST(DispatcherBarrier, AnExceptionInAnyCommandBecomesItsFailureAnswer) {
  struct Raised {
    std::function<void()> raise;
    std::string text;
  };
  // One entry for each handler in `dispatch`: out of memory, another standard exception whose
  // `what` text is shown in parentheses, and a thrown value that is no std::exception and so has
  // no text to show.
  const Raised raised[] = {
      {[] { throw std::bad_alloc(); }, "not enough memory to finish the command"},
      {[] { throw std::length_error("basic_string::_M_create"); },
       "the command stopped on an unexpected error (basic_string::_M_create)"},
      {[] { throw 42; }, "the command stopped on an unexpected error"},
  };
  // The arguments here are valid on purpose: a refused argument would also give a failure answer,
  // but before the platform is reached.
  const std::pair<const char*, json> calls[] = {
      {"status", nullptr},
      {"open_desktop", nullptr},
      {"close_desktop", nullptr},
      {"restart_into_velmora", json{{"dryRun", true}}},
      {"boot_choice", nullptr},
      {"clear_boot_choice", nullptr},
      {"dogfood_write", json{{"name", "probe"}, {"content", "{}"}}},
  };
  DogfoodSlot slot;
  // Without a folder `dogfood_write` would stop at the mode check, and nothing would be thrown.
  slot.fill("/r");
  for (const Raised& r : raised) {
    ThrowingPlatform throwing(r.raise);
    // The same dispatcher takes all seven calls, which shows that it still answers after an
    // exception.
    const Dispatcher dispatcher(throwing.platform(), slot);
    for (const auto& [command, args] : calls) {
      std::optional<Answer> answer;
      // `answer` is declared outside the macro so that the checks below can read it.
      ASSERT_NO_THROW(answer = dispatcher.dispatch(command, args)) << command;
      ASSERT_TRUE(answer) << command;
      EXPECT_FALSE(answer->success) << command;
      EXPECT_EQ(answer->json, json(std::string(command) + ": " + r.text).dump()) << command;
    }
  }
}

TEST(FailureAnswer, EscapesAndKeepsNonAscii) {
  EXPECT_EQ(failure_answer("say \"hi\"\n\xE2\x80\xA6").json, "\"say \\\"hi\\\"\\n\xE2\x80\xA6\"");
  // 0xFF cannot occur in UTF-8, so it is replaced by the three bytes of U+FFFD and the call does
  // not throw.
  EXPECT_EQ(failure_answer("bad \xFF").json, "\"bad \xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velmora
