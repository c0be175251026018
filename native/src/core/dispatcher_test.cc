#include "core/dispatcher.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include "testkit/fake_platform.h"

namespace velmora {
namespace {

using nlohmann::json;
using testkit::captured;
using testkit::FakePlatform;

class DispatcherTest : public ::testing::Test {
 protected:
  std::optional<Answer> call(std::string_view command, const json& args = nullptr) {
    return Dispatcher(fake.platform(), slot).dispatch(command, args);
  }

  FakePlatform fake;
  DogfoodSlot slot;
};

TEST_F(DispatcherTest, OnlyExactNamesAreCommands) {
  for (const char* name : {"Status", "status ", " status", "STATUS", "", "dogfood-write"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_TRUE(fake.processes.runs.empty());
  EXPECT_EQ(unknown_command_text("Status "), "unknown command \"Status \"");
}

TEST_F(DispatcherTest, StatusIgnoresArgumentsAndEncodesCompactly) {
  fake.processes.capture_answers.push_back(captured(0, "velmora\n"));
  fake.processes.wait_answers.push_back(std::uint32_t{1});
  const auto answer = call("status", json{{"unexpected", 1}, {"dryRun", "x"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, R"({"installed":true,"running":false})");
}

TEST_F(DispatcherTest, CommandFailuresTravelAsJsonStrings) {
  fake.processes.capture_answers.push_back(captured(0, ""));
  const auto answer = call("open_desktop");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->json, R"("Velmora is not set up on this PC yet.")");
}

TEST_F(DispatcherTest, CloseDesktopAnswersStopped) {
  const auto answer = call("close_desktop");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, R"({"installed":true,"running":false})");
}

struct BadArguments {
  const char* what;
  const char* command;
  json args;
  const char* text;
};

class DispatcherArguments : public DispatcherTest,
                            public ::testing::WithParamInterface<BadArguments> {};

TEST_P(DispatcherArguments, AreRefusedBeforeAnythingRuns) {
  const auto answer = call(GetParam().command, GetParam().args);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->json, json(GetParam().text).dump());
  EXPECT_TRUE(fake.processes.runs.empty());
  EXPECT_TRUE(fake.files.created_directories.empty());
  EXPECT_EQ(fake.files.writes, 0);
}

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
  auto answer = call("dogfood_write", json{{"name", "probe"}, {"content", "{}"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, R"("dogfood mode is not active")");

  slot.fill("/r");
  answer = call("dogfood_write", json{{"name", "probe"}, {"content", "{\"a\": \"\xC3\xB6\"}"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->json, "null");
  EXPECT_EQ(fake.files.files.at("/r/probe.json"), "{\"a\": \"\xC3\xB6\"}");
}

TEST(FailureAnswer, EscapesAndKeepsNonAscii) {
  EXPECT_EQ(failure_answer("say \"hi\"\n\xE2\x80\xA6").json, "\"say \\\"hi\\\"\\n\xE2\x80\xA6\"");
  EXPECT_EQ(failure_answer("bad \xFF").json, "\"bad \xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velmora
