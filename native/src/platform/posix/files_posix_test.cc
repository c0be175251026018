// The POSIX file system and environment.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testkit/files.h"
#include "testkit/folder_trust.h"
#include "testkit/temp_dir.h"

namespace velmora {
namespace {

using testkit::TempDir;

// Exercises the system file layer on a real temporary folder and the environment layer on real
// variables. Results are judged by helpers that call stat, lstat, strerror and the standard
// streams directly, so a mistake in the code under test cannot hide itself. Tests that need a
// file-size limit run in a child process but work in the same folder, which the parent inspects
// afterwards. Cases that need special rights are tried first and reported as skipped where the
// rights are lacking.
bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Binary mode and a whole-buffer copy keep NUL and other odd bytes. A file that cannot be opened
// gives an empty string too, so a comparison with "" does not prove that the file exists.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// "<strerror text> (os error N)", spelled out independently of the code under test.
std::string described(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Making the file system also sets SIGXFSZ to ignored for the whole test process, and a forked
// child inherits that.
class PosixFiles : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> files = make_system_file_system();
  TempDir temp;
};

TEST_F(PosixFiles, PathStyleIsPosix) {
  EXPECT_EQ(files->path_style(), PathStyle::posix);
}

TEST_F(PosixFiles, CreatesTheFolderWithItsParents) {
  const std::string deep = temp / "a/b/c";
  const auto created = files->create_directories(deep);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(is_directory(temp / "a"));
  EXPECT_TRUE(is_directory(temp / "a/b"));
  EXPECT_TRUE(is_directory(deep));
}

TEST_F(PosixFiles, AnExistingFolderIsFine) {
  // The second call finds each mkdir failing with EEXIST and passes because stat shows a folder
  // there.
  ASSERT_TRUE(files->create_directories(temp / "x/y"));
  const auto again = files->create_directories(temp / "x/y");
  ASSERT_TRUE(again) << again.error();
  const auto parent = files->create_directories(temp / "x");
  ASSERT_TRUE(parent) << parent.error();
  // The only prefix is "/" itself, which is skipped because it ends in a separator, so mkdir is
  // not called for it.
  EXPECT_TRUE(files->create_directories("/"));
}

TEST_F(PosixFiles, EmptyPathCreatesNothing) {
  const auto created = files->create_directories("");
  EXPECT_TRUE(created);
}

TEST_F(PosixFiles, DoubledAndTrailingSeparatorsAreFine) {
  // Cut before each "/", the tail gives "p", "p/", "p//q" and "p//q/". Those ending in "/" are
  // skipped, and the kernel takes "p//q" as "p/q".
  const auto created = files->create_directories(temp / "p//q/");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(is_directory(temp / "p/q"));
}

TEST_F(PosixFiles, RelativePathsResolveAgainstTheCurrentDirectory) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir((temp / "").c_str()), 0);
  const auto created = files->create_directories("rel/inner");
  const auto written = files->write_file("rel/inner/f.json", "{}");
  // Go back before looking at the results: a failed ASSERT leaves the test at once and would
  // otherwise leave later tests in the wrong directory.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_bytes(temp / "rel/inner/f.json"), "{}");
}

TEST_F(PosixFiles, AFileInTheWayGivesTheSystemDescription) {
  ASSERT_TRUE(files->write_file(temp / "blocker", "x"));
  // The file is the last component, so mkdir's own EEXIST is what comes back.
  const auto last = files->create_directories(temp / "blocker");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), described(EEXIST));
  // The literal text pins the format once without described(); EEXIST is 17 on Linux.
  EXPECT_EQ(last.error(), "File exists (os error 17)");

  // Here the file is an inner component: its EEXIST is passed over, and the mkdir of
  // "blocker/below" then fails with ENOTDIR, which says more about the cause.
  const auto inner = files->create_directories(temp / "blocker/below/deeper");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), described(ENOTDIR));
}

TEST_F(PosixFiles, FoldersMadeBeforeAFailureStay) {
  ASSERT_TRUE(files->create_directories(temp / "kept"));
  ASSERT_TRUE(files->write_file(temp / "kept/blocker", ""));
  // A failure undoes nothing: folders that were there or were made on the way are left alone.
  const auto failed = files->create_directories(temp / "kept/blocker");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(is_directory(temp / "kept"));
}

TEST_F(PosixFiles, WriteFileCreatesAndWritesEveryByte) {
  // The length is given because a string built from the pointer alone would stop at the NUL byte.
  const std::string bytes("{\n  \"a\": 1\n}\0\xff tail", 18);
  const auto written = files->write_file(temp / "new.json", bytes);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_bytes(temp / "new.json"), bytes);
}

TEST_F(PosixFiles, WriteFileTruncatesALongerEarlierFile) {
  const std::string path = temp / "report.json";
  // Without O_TRUNC, the five bytes of "short" would overwrite only the start and leave 99995 old
  // ones behind.
  ASSERT_TRUE(files->write_file(path, std::string(100000, 'L')));
  const auto shorter = files->write_file(path, "short");
  ASSERT_TRUE(shorter) << shorter.error();
  EXPECT_EQ(read_bytes(path), "short");
  ASSERT_TRUE(files->write_file(path, ""));
  EXPECT_EQ(read_bytes(path), "");
}

TEST_F(PosixFiles, WriteFileFailuresGiveTheSystemDescription) {
  // O_CREAT makes the file but not the folders above it, hence ENOENT.
  const auto missing = files->write_file(temp / "no/such/folder/f.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), described(ENOENT));

  ASSERT_TRUE(files->create_directories(temp / "dir"));
  const auto folder = files->write_file(temp / "dir", "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), described(EISDIR));
}

TEST_F(PosixFiles, NoRightToCreateGivesTheSystemDescription) {
  if (::geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  ASSERT_TRUE(files->create_directories(temp / "locked"));
  // Mode 0555 still lets the owner list and enter the folder, but neither mkdir nor open may add a
  // name to it.
  ASSERT_EQ(::chmod((temp / "locked").c_str(), 0555), 0);
  const auto created = files->create_directories(temp / "locked/inner");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), described(EACCES));
  const auto written = files->write_file(temp / "locked/f.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), described(EACCES));
}

// ---- Replacing a file --------------------------------------------------------------------

using testkit::names_in;

// lstat looks at the name itself; stat would follow the link and describe its target.
bool is_symlink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

TEST_F(PosixFiles, ReplaceFileCreatesOrReplacesWholeAndLeavesNothingElse) {
  ASSERT_TRUE(files->create_directories(temp / "r"));
  const std::string path = temp / "r/report.json";
  ASSERT_TRUE(files->replace_file(path, std::string(100000, 'L')));
  EXPECT_EQ(read_bytes(path), std::string(100000, 'L'));
  const auto shorter = files->replace_file(path, "short");
  ASSERT_TRUE(shorter) << shorter.error();
  EXPECT_EQ(read_bytes(path), "short");
  // The replacement is written under a temporary name in the same folder, so a single remaining
  // name shows that the rename consumed it.
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
}

TEST_F(PosixFiles, ReplaceFileReplacesALinkAtTheNameAndNeverWritesThroughIt) {
  ASSERT_TRUE(files->create_directories(temp / "r"));
  ASSERT_TRUE(files->write_file(temp / "elsewhere", "keep me"));
  // One target exists and one does not. Writing through the link would change the first and, with
  // O_CREAT, bring the second into being; the checks after the loop rule out both.
  for (const std::string& target : {temp / "elsewhere", temp / "not-yet-there"}) {
    const std::string path = temp / "r/report.json";
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    const auto replaced = files->replace_file(path, "report");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_FALSE(is_symlink(path)) << target;
    EXPECT_EQ(read_bytes(path), "report");
  }
  EXPECT_EQ(read_bytes(temp / "elsewhere"), "keep me");
  EXPECT_EQ(::access((temp / "not-yet-there").c_str(), F_OK), -1);
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
}

TEST_F(PosixFiles, AReplacementCutOffByTheFileSizeLimitLeavesThePreviousFile) {
  ASSERT_TRUE(files->create_directories(temp / "r"));
  const std::string path = temp / "r/report.json";
  ASSERT_TRUE(files->replace_file(path, "previous report"));
  // In a child, whose limit cannot reach the rest of the suite. Past the limit the kernel
  // sends SIGXFSZ, which would end the child; ignored, the write fails with EFBIG instead.
  const auto cut_off = [&] {
    // Both the soft and the hard limit are 4096 bytes. Writing 100000 bytes gets a partial write
    // up to the limit, then EFBIG on the next one, after which the temporary file is unlinked.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    const auto written = files->replace_file(path, std::string(100000, 'n'));
    std::fprintf(stderr, "%s\n", written ? "written" : written.error().c_str());
    // Exit code 0 means that the write failed as expected, 1 that it went through. _Exit ends the
    // child without running destructors or exit handlers.
    std::_Exit(written ? 1 : 0);
  };
  // The pattern is matched against the child's stderr, so the message printed there is part of the
  // check.
  EXPECT_EXIT(cut_off(), ::testing::ExitedWithCode(0), "File too large \\(os error 27\\)");
  // The rename comes after the complete write, so the failed attempt has not touched the old name.
  EXPECT_EQ(read_bytes(path), "previous report");
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
}

// The file system ignores SIGXFSZ itself: a program that writes past `ulimit -f` gets the
// failure and goes on, with no temporary file left.
TEST_F(PosixFiles, TheFileSizeLimitFailsTheWriteWithoutEndingTheProgram) {
  ASSERT_TRUE(files->create_directories(temp / "r"));
  const std::string path = temp / "r/report.json";
  const auto limited = [&] {
    ::signal(SIGXFSZ, SIG_DFL);  // as a program starts
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The signal is back at its default here, so this call has to ignore it again; otherwise the
    // next write would kill the child.
    const std::unique_ptr<FileSystem> own = make_system_file_system();
    const auto written = own->replace_file(path, std::string(100000, 'n'));
    // Five bytes fit under the limit, which shows that the object still works after the failure.
    const auto again = own->replace_file(path, "small");
    std::fprintf(stderr, "%s; then %s\n", written ? "written" : written.error().c_str(),
                 again ? "written" : again.error().c_str());
    // Code 0 needs both halves: the large write failed and the small one succeeded.
    std::_Exit(written || !again ? 1 : 0);
  };
  EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0),
              "File too large \\(os error 27\\); then written");
  // The child wrote into the parent's folder, so its second write is visible here.
  EXPECT_EQ(read_bytes(path), "small");
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
}

TEST_F(PosixFiles, FolderTrustLooksAtTheFolderItself) {
  // mkdir asks for mode 0777, so the umask has to take away the others' write bit for these
  // folders to count as own.
  ASSERT_TRUE(files->create_directories(temp / "own/inner"));
  ASSERT_TRUE(files->create_directories(temp / "theirs"));
  ASSERT_EQ(::symlink((temp / "own").c_str(), (temp / "link").c_str()), 0);
  // lstat does not need the target, so a dangling link is reported as a link and not as ENOENT.
  ASSERT_EQ(::symlink((temp / "gone").c_str(), (temp / "dangling").c_str()), 0);
  // The offset merely gives a user id other than our own, and -1 leaves the group as it is. Giving
  // a folder away normally takes root, so the result decides whether the not_owned case can run.
  const bool can_chown = ::chown((temp / "theirs").c_str(), ::geteuid() + 4242, -1) == 0;
  struct Case {
    std::string path;
    FolderTrust trust;
  };
  std::vector<Case> cases = {
      {temp / "own", FolderTrust::own},
      {temp / "own/inner", FolderTrust::own},
      {temp / "link", FolderTrust::link},
      {temp / "dangling", FolderTrust::link},
  };
  if (can_chown) cases.push_back({temp / "theirs", FolderTrust::not_owned});
  for (const Case& c : cases) {
    const auto trust = files->folder_trust(c.path);
    ASSERT_TRUE(trust) << c.path << ": " << trust.error();
    EXPECT_EQ(*trust, c.trust) << c.path;
  }
  // A folder that is not there is an error, not a kind of trust.
  const auto missing = files->folder_trust(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), described(ENOENT));
  // Skipping only at the end lets the cases that need no special right run first.
  if (!can_chown) GTEST_SKIP() << "another user's folder needs the right to change its owner";
}

// What lies above the folder is the user's choice; others writing in it is not.
TEST_F(PosixFiles, FolderTrustJudgesTheFolderNotThePathAboveIt) {
  ASSERT_TRUE(files->create_directories(temp / "real/inner"));
  // In "above/inner" the link is an inner component, which lstat follows; the last component is a
  // real folder, so the answer is own.
  ASSERT_EQ(::symlink((temp / "real").c_str(), (temp / "above").c_str()), 0);
  for (const char* name : {"open", "group", "theirs-group"}) {
    ASSERT_TRUE(files->create_directories(temp / name));
  }
  // The modes are set by chmod because the umask would strip write bits from those given to mkdir.
  ASSERT_EQ(::chmod((temp / "open").c_str(), 0777), 0);
  // Group write is accepted here since the folder's group is our effective group. The same 0775
  // under another group counts as shared.
  ASSERT_EQ(::chmod((temp / "group").c_str(), 0775), 0);
  ASSERT_EQ(::chmod((temp / "theirs-group").c_str(), 0775), 0);
  // Giving a folder to a group one does not belong to needs privilege, so this case too depends on
  // the outcome.
  const bool can_chgrp = ::chown((temp / "theirs-group").c_str(), -1, ::getegid() + 4242) == 0;
  struct Case {
    std::string path;
    FolderTrust trust;
  };
  std::vector<Case> cases = {
      {temp / "above/inner", FolderTrust::own},
      {temp / "open", FolderTrust::shared},
      {temp / "group", FolderTrust::own},
  };
  if (can_chgrp) cases.push_back({temp / "theirs-group", FolderTrust::shared});
  for (const Case& c : cases) {
    const auto trust = files->folder_trust(c.path);
    ASSERT_TRUE(trust) << c.path << ": " << trust.error();
    EXPECT_EQ(*trust, c.trust) << c.path;
  }
  if (!can_chgrp) GTEST_SKIP() << "another group's folder needs the right to change its group";
}

TEST_F(PosixFiles, AReplacementThatCannotTakeTheNameLeavesNoNewFile) {
  // The name is taken by a folder that is not empty. Writing the temporary file works, the rename
  // onto a folder fails with EISDIR, and the temporary file is then removed.
  ASSERT_TRUE(files->create_directories(temp / "r/report.json/inside"));
  const auto replaced = files->replace_file(temp / "r/report.json", "x");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), described(EISDIR));
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
  EXPECT_TRUE(is_directory(temp / "r/report.json/inside"));

  // This one fails earlier, when the temporary file is opened beside the target; ENOENT is not
  // among the errors that are retried.
  const auto missing = files->replace_file(temp / "no/such/folder/f.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), described(ENOENT));
}

// What an elevated process left, read back only as a plain file of one name within the bound.
TEST_F(PosixFiles, ReadPlainFileGivesTheWholeFileUpToItsBound) {
  ASSERT_TRUE(files->write_file(temp / "left.json", "{\"exit\":1}"));
  // The file has 10 bytes, one under the bound.
  const auto read = files->read_plain_file(temp / "left.json", 11);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "{\"exit\":1}");
  ASSERT_TRUE(files->write_file(temp / "empty.json", ""));
  // The bound itself is allowed: size 0 is not greater than 0, and the one-byte buffer meets end
  // of file at once.
  EXPECT_EQ(files->read_plain_file(temp / "empty.json", 0).value(), "");
}

TEST_F(PosixFiles, ReadPlainFileRefusesAnythingButAPlainFileOfOneName) {
  ASSERT_TRUE(files->write_file(temp / "other.json", "{}"));
  // O_NOFOLLOW makes open fail with ELOOP on a link whether or not its target exists, so both
  // links give the same error.
  ASSERT_EQ(::symlink((temp / "other.json").c_str(), (temp / "link.json").c_str()), 0);
  ASSERT_EQ(::symlink((temp / "gone.json").c_str(), (temp / "dangling.json").c_str()), 0);
  // The hard link raises the link count of the shared file to 2, so "other.json" would now be
  // refused as well.
  ASSERT_EQ(::link((temp / "other.json").c_str(), (temp / "second.json").c_str()), 0);
  ASSERT_TRUE(files->create_directories(temp / "folder.json"));
  ASSERT_EQ(::mkfifo((temp / "fifo.json").c_str(), 0600), 0);
  // One byte past the bound of 4096 used below, so the size from fstat is enough to refuse it.
  ASSERT_TRUE(files->write_file(temp / "large.json", std::string(4097, ' ')));
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"link.json", described(ELOOP)},
      {"dangling.json", described(ELOOP)},
      {"second.json", temp / "second.json has other names"},
      {"folder.json", temp / "folder.json is not a plain file"},
      // Opened without waiting for a writer.
      {"fifo.json", temp / "fifo.json is not a plain file"},
      {"large.json", temp / "large.json is too large"},
      {"missing.json", described(ENOENT)},
  };
  for (const Case& c : cases) {
    const auto read = files->read_plain_file(temp / c.name, 4096);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.text) << c.name;
  }
  EXPECT_EQ(read_bytes(temp / "other.json"), "{}");
}

TEST_F(PosixFiles, RemoveFileRemovesTheNameItself) {
  ASSERT_TRUE(files->write_file(temp / "target.json", "kept"));
  ASSERT_EQ(::symlink((temp / "target.json").c_str(), (temp / "link.json").c_str()), 0);
  // unlink removes the link and leaves its target, which the next line reads back.
  ASSERT_TRUE(files->remove_file(temp / "link.json"));
  EXPECT_EQ(read_bytes(temp / "target.json"), "kept");
  ASSERT_TRUE(files->remove_file(temp / "target.json"));
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{});
  // ENOENT counts as success, so removing a file twice is allowed.
  EXPECT_TRUE(files->remove_file(temp / "target.json")) << "a name that is not there is fine";

  ASSERT_TRUE(files->create_directories(temp / "folder.json"));
  // On Linux, unlink on a folder fails with EISDIR, and the folder stays.
  const auto folder = files->remove_file(temp / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), described(EISDIR));
  EXPECT_TRUE(is_directory(temp / "folder.json"));
}

// ---- Environment -------------------------------------------------------------------------

class PosixEnvironment : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it is removed after each test, even a failed
  // one.
  void TearDown() override { ::unsetenv(name.c_str()); }
  std::unique_ptr<Environment> environment = make_system_environment();
  // The process id keeps the name from meeting a variable that is already set.
  const std::string name = "VELMORA_TEST_VARIABLE_" + std::to_string(::getpid());
};

TEST_F(PosixEnvironment, UnsetIsNothing) {
  ::unsetenv(name.c_str());
  EXPECT_EQ(environment->get(name), std::nullopt);
}

TEST_F(PosixEnvironment, ValueIsReturnedAsIs) {
  ::setenv(name.c_str(), "/home/user/.local/share", 1);
  EXPECT_EQ(environment->get(name), "/home/user/.local/share");
  ::setenv(name.c_str(),
           "Gr\xc3\xb6\xc3\x9f"
           "e \xe2\x9c\x93",
           1);
  EXPECT_EQ(environment->get(name),
            "Gr\xc3\xb6\xc3\x9f"
            "e \xe2\x9c\x93");
}

TEST_F(PosixEnvironment, EmptyValueIsAnEmptyText) {
  ::setenv(name.c_str(), "", 1);
  // Set but empty differs from unset: the result holds a value of length zero.
  EXPECT_EQ(environment->get(name), "");
}

TEST_F(PosixEnvironment, ValueThatIsNotUtf8IsNothing) {
  ::setenv(name.c_str(), "caf\xe9", 1);
  // 0xE9 opens a three-byte sequence in UTF-8, but the text ends there.
  EXPECT_EQ(environment->get(name), std::nullopt);
  ::setenv(name.c_str(), "\xed\xa0\x80", 1);  // an encoded surrogate
  EXPECT_EQ(environment->get(name), std::nullopt);
}

// The kernel's own record of the start ("btime" in /proc/stat, whole seconds) is the judge.
TEST_F(PosixEnvironment, StartedAtIsTheKernelsStart) {
  std::ifstream stat("/proc/stat");
  // Stays -1 when the file or its line is absent, which leads to the skip below.
  long long btime = -1;
  for (std::string line; std::getline(stat, line);) {
    if (line.starts_with("btime ")) btime = std::stoll(line.substr(6));
  }
  if (btime < 0) GTEST_SKIP() << "no /proc/stat to compare with";
  const auto started = environment->started_at();
  ASSERT_TRUE(started);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(started->time_since_epoch()).count();
  // Both sides are whole seconds and the clocks are read separately, so a difference of up to 2 is
  // allowed.
  EXPECT_LE(std::llabs(seconds - btime), 2) << seconds << " against " << btime;
}

TEST(PosixPlatform, SystemPlatformHandsOutWorkingParts) {
  SystemPlatform system;
  // Platform holds only references into `system`, which must therefore outlive it.
  Platform platform = system.platform();
  EXPECT_EQ(platform.files.path_style(), PathStyle::posix);
  EXPECT_EQ(platform.environment.get("VELMORA_SURELY_UNSET_VARIABLE"), std::nullopt);
  const auto run = platform.processes.run_and_wait("true", {}, std::nullopt);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 0u);
}

}  // namespace
}  // namespace velmora
