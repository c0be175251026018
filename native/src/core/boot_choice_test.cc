/*
 * Drives boot_choice() through a fake platform and checks when a stored record of a one-time start
 * entry counts as pending. A test puts bytes into the fake's files, may change the environment,
 * the start time or the folder's trust, and then calls ask(). The record counts only if its time
 * is later than the system's last start, and the failures tried here, from a missing folder to
 * damaged bytes, come out as "not pending" rather than as errors. The JSON form is checked at the
 * end without the fake.
 */
#include "core/boot_choice.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "testkit/fake_platform.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testkit::FakePlatform;

// Follows from the LOCALAPPDATA value the fixture sets, so the two must change together.
const std::string kFolder = R"(C:\Users\u\AppData\Local\Velmora Switch)";
const std::string kRecord = R"(C:\Users\u\AppData\Local\Velmora Switch\boot-choice.json)";

// The fake system started at 2024-03-09 08:00:00 UTC.
std::string record_set_at(const std::string& set, const std::string& entry = "Velmora") {
  // The parts are pasted in unescaped: a quote in either would break the JSON, and ill-formed
  // bytes reach the reader as they are.
  return R"({"set":")" + set + R"(","id":"{f05b3d98-1e6c-4a27-8d4f-c2a9e7b16053}","entry":")" +
         entry + "\"}";
}

class BootChoiceTest : public ::testing::Test {
 protected:
  BootChoiceTest() {
    fake.files.style = PathStyle::windows;
    fake.environment.variables["LOCALAPPDATA"] = R"(C:\Users\u\AppData\Local)";
  }

  // Asks anew on each call, so a test can change the fake between two calls.
  BootChoice ask() { return boot_choice(fake.platform()); }

  FakePlatform fake;
};

TEST_F(BootChoiceTest, NothingBeforeAnyRestart) {
  const BootChoice choice = ask();
  EXPECT_FALSE(choice.pending);
  // The one attempt is recorded although there is no such file, which pins the path as well.
  EXPECT_EQ(fake.files.reads, std::vector<std::string>{kRecord});
  // Asked at every load of the page: it runs nothing and makes nothing.
  EXPECT_TRUE(fake.processes.runs.empty());
  EXPECT_TRUE(fake.files.created_directories.empty());
  EXPECT_EQ(fake.files.writes, 0);
}

TEST_F(BootChoiceTest, PendingWhileSetAfterTheLastStart) {
  fake.files.files[kRecord] = record_set_at("2024-03-09T08:00:01Z", "Linux Boot Manager");
  const BootChoice choice = ask();
  EXPECT_TRUE(choice.pending);
  EXPECT_EQ(choice.entry, "Linux Boot Manager");
}

// Once the PC has started again the firmware has used the choice up, whatever Windows started.
TEST_F(BootChoiceTest, UsedUpOnceThePCStartedAgain) {
  // The middle time equals the start, so a tie counts as used up: only a strictly later time is
  // pending.
  for (const char* set : {"2024-03-09T07:59:59Z", "2024-03-09T08:00:00Z", "1999-12-31T23:59:59Z"}) {
    fake.files.files[kRecord] = record_set_at(set);
    EXPECT_FALSE(ask().pending) << set;
  }
  // The record stays at 09:00 while the start moves from 08:00 to 10:00, so it lapses without
  // being rewritten.
  fake.files.files[kRecord] = record_set_at("2024-03-09T09:00:00Z");
  fake.environment.started = *fake.environment.started + 2h;
  EXPECT_FALSE(ask().pending);
}

// Any four-digit year is a time the record may hold, far past the clock's own span too.
TEST_F(BootChoiceTest, TimesOfAnyYearCompareAsTheyRead) {
  // A signed 64-bit count of nanoseconds from 1970 ends in 2262 and begins late in 1677, so these
  // times would overflow it and could compare the wrong way round.
  for (const char* set : {"9999-12-31T23:59:59Z", "2263-01-01T00:00:00Z"}) {
    fake.files.files[kRecord] = record_set_at(set);
    EXPECT_TRUE(ask().pending) << set;
  }
  for (const char* set : {"0000-01-01T00:00:00Z", "1677-09-21T00:12:43Z"}) {
    fake.files.files[kRecord] = record_set_at(set);
    EXPECT_FALSE(ask().pending) << set;
  }
}

TEST_F(BootChoiceTest, AStartTimeTheSystemCannotTellIsNoPendingChoice) {
  fake.files.files[kRecord] = record_set_at("2024-03-09T09:00:00Z");
  fake.environment.started = std::nullopt;
  EXPECT_FALSE(ask().pending);
}

struct RecordCase {
  const char* what;
  std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.what;
}

class DamagedRecord : public BootChoiceTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(DamagedRecord, IsNoPendingChoice) {
  // Many of the cases hold 09:00, an hour after the start, so a reader that overlooked the damage
  // would answer "pending" and fail here.
  fake.files.files[kRecord] = GetParam().bytes;
  EXPECT_FALSE(ask().pending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecord,
    ::testing::Values(
        RecordCase{"empty", ""}, RecordCase{"cut short", R"({"set":"2024-03-09T09:00:00Z","en)"},
        RecordCase{"no object", R"(["2024-03-09T09:00:00Z","Velmora"])"},
        RecordCase{"no time", R"({"entry":"Velmora"})"},
        RecordCase{"no entry", R"({"set":"2024-03-09T09:00:00Z"})"},
        RecordCase{"a number for the entry", R"({"set":"2024-03-09T09:00:00Z","entry":7})"},
        RecordCase{"a number for the time", R"({"set":1710000000,"entry":"Velmora"})"},
        RecordCase{"local time without its zone", record_set_at("2024-03-09T09:00:00")},
        RecordCase{"a blank for the T", record_set_at("2024-03-09 09:00:00Z")},
        RecordCase{"an offset for the zone", record_set_at("2024-03-09T09:00:00+01:00")},
        RecordCase{"fractions of a second", record_set_at("2024-03-09T09:00:00.5Z")},
        RecordCase{"no such day", record_set_at("2024-02-30T09:00:00Z")},
        RecordCase{"no such month", record_set_at("2024-13-09T09:00:00Z")},
        RecordCase{"no such hour", record_set_at("2024-03-09T24:00:00Z")},
        RecordCase{"a leap second", record_set_at("2024-03-09T23:59:60Z")},
        RecordCase{"a sign in the year", record_set_at("+024-03-09T09:00:00Z")},
        RecordCase{"digits of another script", record_set_at("\xD9\xA2"
                                                             "024-03-09T09:00:00Z")},
        RecordCase{"ill-formed UTF-8 in the entry",
                   record_set_at("2024-03-09T09:00:00Z", "Velmora \xC3(")},
        RecordCase{"a trailing comment", record_set_at("2024-03-09T09:00:00Z") + " // set"},
        RecordCase{"past its bound",
                   record_set_at("2024-03-09T09:00:00Z", std::string(4096, 'x'))}),
    velmora::testkit::NamedByWhat());

// Read only where no one could have swapped it: the user's own folder, a plain file.
TEST_F(BootChoiceTest, ARecordThatCouldHaveBeenSwappedIsNotRead) {
  fake.files.files[kRecord] = record_set_at("2024-03-09T09:00:00Z");
  // Shows that the record is pending while the folder is trusted, so the refusals below come from
  // the trust alone.
  ASSERT_TRUE(ask().pending);
  for (const FolderTrust trust : {FolderTrust::link, FolderTrust::not_owned}) {
    fake.files.trust[kFolder] = trust;
    EXPECT_FALSE(ask().pending);
  }
  // Back to the default trust, which leaves the refused read as the only obstacle.
  fake.files.trust.clear();
  fake.files.read_refusals[kRecord] = kRecord + " has other names";
  EXPECT_FALSE(ask().pending);
}

TEST_F(BootChoiceTest, WithoutItsFolderThereIsNoPendingChoice) {
  for (const char* value : {"", "AppData\\Local"}) {
    fake.environment.variables["LOCALAPPDATA"] = value;
    EXPECT_FALSE(ask().pending) << value;
  }
  fake.environment.variables.erase("LOCALAPPDATA");
  EXPECT_FALSE(ask().pending);
  // Looked at after all three asks: an empty, relative or absent base must end the search before a
  // path is touched.
  EXPECT_TRUE(fake.files.reads.empty());
  EXPECT_TRUE(fake.files.looked_at.empty());
}

TEST(BootChoiceJson, NamesTheEntryOnlyWhilePending) {
  EXPECT_EQ(to_json(BootChoice{}), R"({"pending":false})");
  EXPECT_EQ(to_json(BootChoice{false, "left over"}), R"({"pending":false})");
  // The input holds a backslash followed by the plain characters x07, not a control character.
  // JSON doubles the backslash and escapes the quotes, while the two bytes of ö stay as they are.
  EXPECT_EQ(to_json(BootChoice{true, "Velmora \"Mx\" \\x07 \xC3\xB6"}),
            R"({"pending":true,"entry":"Velmora \"Mx\" \\x07 )"
            "\xC3\xB6\"}");
}

}  // namespace
}  // namespace velmora
