/*
 * Checks the dogfood rules from the pure text functions up to whole writes. Tables of cases cover
 * file names, path joining, device names and the choice of folder. The write tests fill a slot of
 * their own, call `dogfood_write` on a fake file system and compare the folders and files it
 * recorded. For refusals they also check that nothing was created, since the order of the checks
 * is part of the contract.
 */
#include "core/dogfood.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include "testkit/fake_platform.h"

namespace velmora {
namespace {

using testkit::FakeFileSystem;

// `name` and `file_name` are UTF-8 bytes, written as hex escapes where they go beyond ASCII.
struct NameCase {
  const char* what;
  std::string name;
  std::string file_name;
};

class DogfoodFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DogfoodFileName, KeepsLettersDigitsAndHyphens) {
  EXPECT_EQ(dogfood_file_name(GetParam().name), GetParam().file_name);
}

// The literals with "e-1" are split because a hex escape takes in all hex digits that follow, and
// "e" is one. In "../x" each dot and the slash becomes its own "_", so the length is kept. The
// empty name gives ".json" here; it is `dogfood_write` that refuses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DogfoodFileName,
    ::testing::Values(NameCase{"probe", "probe", "probe.json"},
                      NameCase{"dot dot slash", "../x", "___x.json"},
                      NameCase{"empty", "", ".json"}, NameCase{"underscore", "a_b", "a_b.json"},
                      NameCase{"letters beyond ASCII",
                               "Gr\xC3\xB6\xC3\x9F"
                               "e-1",
                               "gr\xC3\xB6\xC3\x9F"
                               "e-1.json"},
                      NameCase{"blank", "a b", "a_b.json"},
                      NameCase{"drive backslash and tab", "C:\\x\ty", "c__x_y.json"},
                      // A roman numeral is a number with a lower case: Ⅷ becomes ⅷ.
                      NameCase{"digits of other scripts", "\xD9\xA0\xE2\x85\xA7",
                               "\xD9\xA0\xE2\x85\xB7.json"},
                      // Letter case folded, so that the name is one file on every system.
                      NameCase{"capitals", "Probe", "probe.json"},
                      NameCase{"all capitals", "PROBE-2", "probe-2.json"},
                      NameCase{"capitals beyond ASCII", "\xC3\x84\xC3\x96\xC3\x9C\xCE\xA3\xD0\x94",
                               "\xC3\xA4\xC3\xB6\xC3\xBC\xCF\x83\xD0\xB4.json"},  // ÄÖÜΣД
                      NameCase{"ellipsis", "\xE2\x80\xA6", "_.json"}),
    velmora::testkit::NamedByWhat());

// The style is part of the case because the same folder text can join differently on each system.
struct JoinCase {
  const char* what;
  std::string directory;
  PathStyle style;
  std::string path;
};

class JoinPath : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPath, PutsOneSeparatorWhereNeeded) {
  EXPECT_EQ(join_path(GetParam().directory, "probe.json", GetParam().style), GetParam().path);
}

// The pairs show what depends on the style: "C:" is a bare drive on Windows and takes no
// separator, but on POSIX it is an ordinary folder name and gets a slash. In the same way a
// backslash at the end counts as a separator only on Windows, so "a\" on POSIX still gets its
// slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPath,
    ::testing::Values(
        JoinCase{"empty on Windows", "", PathStyle::windows, "probe.json"},
        JoinCase{"empty on POSIX", "", PathStyle::posix, "probe.json"},
        JoinCase{"Windows folder", "C:\\r", PathStyle::windows, "C:\\r\\probe.json"},
        JoinCase{"Windows folder with separator", "C:\\r\\", PathStyle::windows,
                 "C:\\r\\probe.json"},
        JoinCase{"Windows folder with slashes", "C:/r/", PathStyle::windows, "C:/r/probe.json"},
        JoinCase{"bare drive", "C:", PathStyle::windows, "C:probe.json"},
        JoinCase{"bare lower-case drive", "d:", PathStyle::windows, "d:probe.json"},
        JoinCase{"relative on Windows", "rel", PathStyle::windows, "rel\\probe.json"},
        JoinCase{"POSIX folder", "/tmp/r", PathStyle::posix, "/tmp/r/probe.json"},
        JoinCase{"POSIX folder with separator", "/tmp/r/", PathStyle::posix, "/tmp/r/probe.json"},
        JoinCase{"drive on POSIX", "C:", PathStyle::posix, "C:/probe.json"},
        JoinCase{"backslash on POSIX", "a\\", PathStyle::posix, "a\\/probe.json"}),
    velmora::testkit::NamedByWhat());

// Has no description, unlike the other case types; the suite numbers its cases, because test names
// may hold only letters, digits and underscores, and these names contain dots, blanks and a dollar
// sign.
struct DeviceCase {
  std::string name;
  bool device;
};

class DeviceNames : public ::testing::TestWithParam<DeviceCase> {};

// A report named after a device would be "written" to NUL or a port and never kept.
TEST_P(DeviceNames, AreRefusedBeforeAnythingIsDone) {
  DogfoodSlot slot;
  slot.fill("/r");
  // The fake is left at its own path style, and the refusal does not look at it: device names are
  // refused on every system.
  FakeFileSystem files;
  const Outcome result = dogfood_write(slot, files, GetParam().name, "{}");
  if (GetParam().device) {
    ASSERT_FALSE(result);
    // The message repeats the name as the caller gave it, not the lower-case form that was tested.
    EXPECT_EQ(result.error(),
              "the report name \"" + GetParam().name + "\" is reserved for a Windows device");
    // The refusal must come before the folder is created, not just before the file is written.
    EXPECT_TRUE(files.created_directories.empty());
    EXPECT_TRUE(files.files.empty());
  } else {
    ASSERT_TRUE(result) << result.error();
    // A near miss must really be stored, so success alone is not enough.
    EXPECT_EQ(files.files.size(), 1u);
  }
}

// Each near miss breaks one condition: "COM0" has a digit outside 1 to 9, "LPT10" is five
// characters long, "COM" lacks its digit, and "xCOM1" does not begin with the device word.
// "NUL.txt" maps to "nul_txt", which is seven characters long and so matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceNames,
    ::testing::Values(
        DeviceCase{"NUL", true}, DeviceCase{"nul", true}, DeviceCase{"Con", true},
        DeviceCase{"PRN", true}, DeviceCase{"aux", true}, DeviceCase{"COM1", true},
        DeviceCase{"com9", true}, DeviceCase{"LPT1", true}, DeviceCase{"lPt9", true},
        DeviceCase{"COM\xC2\xB9", true}, DeviceCase{"com\xC2\xB2", true},
        DeviceCase{"LPT\xC2\xB3", true},
        // Near misses are ordinary names.
        DeviceCase{"COM0", false}, DeviceCase{"LPT10", false}, DeviceCase{"COM", false},
        DeviceCase{"NULL", false}, DeviceCase{"NU", false}, DeviceCase{"xCOM1", false},
        // The rule turns dots, blanks and colons into "_", so these never reach a device.
        DeviceCase{"NUL.txt", false}, DeviceCase{"NUL ", false}, DeviceCase{"CON:", false},
        DeviceCase{"CONIN$", false}, DeviceCase{"probe", false}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

// The bound itself is allowed: 16777216 bytes are written and one byte more is refused.
TEST(DogfoodWrite, RefusesContentAboveTheBound) {
  DogfoodSlot slot;
  slot.fill("/r");
  FakeFileSystem files;
  const Outcome over =
      dogfood_write(slot, files, "probe", std::string(kDogfoodContentLimit + 1, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the report is larger than 16 MiB");
  EXPECT_TRUE(files.created_directories.empty());
  EXPECT_TRUE(files.files.empty());

  ASSERT_TRUE(dogfood_write(slot, files, "probe", std::string(kDogfoodContentLimit, 'x')));
  // The size is compared to show that the largest report is stored whole and not cut.
  EXPECT_EQ(files.files.at("/r/probe.json").size(), kDogfoodContentLimit);
}

// The two kinds of empty result differ: nothing means that no argument was given, while an empty
// string means that one was given without a folder.
TEST(DogfoodArguments, LastDogfoodArgumentWins) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(dogfood_directory_from(Args{}), std::nullopt);
  EXPECT_EQ(dogfood_directory_from(Args{"--verbose", "x"}), std::nullopt);
  EXPECT_EQ(dogfood_directory_from(Args{"--dogfood=/a", "-v", "--dogfood=/b"}), "/b");
  EXPECT_EQ(dogfood_directory_from(Args{"--dogfood="}), "");
  // Only the prefix is cut off, so a later "=" stays part of the folder.
  EXPECT_EQ(dogfood_directory_from(Args{"--dogfood=rel/dir=x"}), "rel/dir=x");
  // The prefix includes the "=", so the bare word is ignored like any unrelated argument.
  EXPECT_EQ(dogfood_directory_from(Args{"--dogfood"}), std::nullopt);
  EXPECT_EQ(dogfood_directory_from(Args{"--Dogfood=x"}), std::nullopt);
  // Matching is exact from the first character: capitals, a single hyphen or a leading blank do
  // not count.
  EXPECT_EQ(dogfood_directory_from(Args{"--DOGFOOD=x", "-dogfood=x", " --dogfood=x"}),
            std::nullopt);
}

// `problem` is the full text expected, or nothing when the folder is usable.
struct FolderCase {
  const char* what;
  std::string directory;
  PathStyle style;
  std::optional<std::string> problem;
};

// An empty or relative folder would put the reports wherever the program was started.
TEST(DogfoodFolder, OnlyAnAbsoluteFolderIsUsable) {
  const std::string empty =
      "the dogfood folder is empty: give an absolute path after \"--dogfood=\"";
  const auto relative = [](const std::string& folder) {
    return "the dogfood folder \"" + folder + "\" is not an absolute path";
  };
  // The Windows cases separate paths that look alike: "C:\reports" names one place, while
  // "C:reports" and "\reports" still depend on the current folder or drive. "C:\r" is refused on
  // POSIX, where only a leading slash makes a path absolute. "~/reports" is refused too, as the
  // program does not expand the tilde.
  const FolderCase cases[] = {
      {"empty", "", PathStyle::posix, empty},
      {"empty on Windows", "", PathStyle::windows, empty},
      {"a bare name", "reports", PathStyle::posix, relative("reports")},
      {"dot relative", "./reports", PathStyle::posix, relative("./reports")},
      {"home shorthand", "~/reports", PathStyle::posix, relative("~/reports")},
      {"a Windows path on POSIX", "C:\\r", PathStyle::posix, relative("C:\\r")},
      {"absolute", "/tmp/reports", PathStyle::posix, std::nullopt},
      {"root", "/", PathStyle::posix, std::nullopt},
      {"a bare name on Windows", "reports", PathStyle::windows, relative("reports")},
      {"a bare drive", "C:", PathStyle::windows, relative("C:")},
      {"drive relative", "C:reports", PathStyle::windows, relative("C:reports")},
      {"rooted on the current drive", "\\reports", PathStyle::windows, relative("\\reports")},
      {"drive path", "C:\\reports", PathStyle::windows, std::nullopt},
      {"drive path with a slash", "d:/reports", PathStyle::windows, std::nullopt},
      {"UNC path", "\\\\server\\share", PathStyle::windows, std::nullopt},
  };
  for (const FolderCase& c : cases) {
    // Compares the whole optional, so a wrong text fails as well as a wrong verdict.
    EXPECT_EQ(dogfood_directory_problem(c.directory, c.style), c.problem) << c.what;
  }
}

TEST(DogfoodWrite, RefusesAnEmptyNameAndFoldsCase) {
  DogfoodSlot slot;
  slot.fill("/r");
  FakeFileSystem files;
  // The slot is filled and the content is small, so the name is the only reason left to refuse.
  const Outcome empty = dogfood_write(slot, files, "", "{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the report name is empty");
  EXPECT_TRUE(files.created_directories.empty());
  EXPECT_TRUE(files.files.empty());

  // Two spellings with different contents: a single file holding "second" proves both that they
  // share a name and that the later write replaces the earlier one.
  ASSERT_TRUE(dogfood_write(slot, files, "Probe", "first"));
  ASSERT_TRUE(dogfood_write(slot, files, "probe", "second"));
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files.at("/r/probe.json"), "second");
}

// The slot is left unfilled, while the name and content would be accepted, so the mode alone
// decides.
TEST(DogfoodWrite, RefusesOutsideDogfoodMode) {
  DogfoodSlot slot;
  FakeFileSystem files;
  const Outcome result = dogfood_write(slot, files, "probe", "{}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "dogfood mode is not active");
  EXPECT_TRUE(files.created_directories.empty());
  EXPECT_TRUE(files.files.empty());
}

TEST(DogfoodWrite, CreatesTheFolderThenWritesInsideIt) {
  DogfoodSlot slot;
  slot.fill("/tmp/reports");
  FakeFileSystem files;
  // A name that tries to climb out of the folder loses its dots and slash and ends up inside as
  // "___x.json".
  ASSERT_TRUE(dogfood_write(slot, files, "../x", "{\n  \"a\": 1\n}"));
  // Exactly one folder is asked for, and it is the one from the slot.
  EXPECT_EQ(files.created_directories, std::vector<std::string>{"/tmp/reports"});
  EXPECT_EQ(files.files.at("/tmp/reports/___x.json"), "{\n  \"a\": 1\n}");
}

// The texts come from the system and must reach the caller word for word, without a prefix.
TEST(DogfoodWrite, PassesSystemFailuresOnUnchanged) {
  DogfoodSlot slot;
  slot.fill("C:\\r");
  FakeFileSystem files;
  files.style = PathStyle::windows;
  // Fails the first step; the empty file list below shows that no write follows a folder that
  // could not be created.
  files.directory_failure = "Access is denied. (os error 5)";
  Outcome result = dogfood_write(slot, files, "probe", "x");
  EXPECT_EQ(result.error(), "Access is denied. (os error 5)");
  EXPECT_TRUE(files.files.empty());

  // The first failure has to be cleared, or the second call would stop at the folder again and not
  // reach the write.
  files.directory_failure.clear();
  files.write_failure = "The process cannot access the file. (os error 32)";
  result = dogfood_write(slot, files, "probe", "x");
  EXPECT_EQ(result.error(), "The process cannot access the file. (os error 32)");
}

}  // namespace
}  // namespace velmora
