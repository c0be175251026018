// Folders and whole files with wide paths, the Windows path join, and the root rule.

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dogfood.h"
#include "platform/platform.h"
#include "platform/win32/os_error_win32.h"
#include "platform/win32/path_win32.h"
#include "platform/win32/test_support_win32.h"
#include "testkit/folder_trust.h"

namespace velmora {
namespace {

using namespace win32::test_support;

class Win32Files : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> files = make_system_file_system();
  TempFolder temp;
};

// "<system text> (os error N)", with the code spelled out here.
std::string described(DWORD code) {
  return win32::describe_os_error(code);
}

TEST_F(Win32Files, PathStyleIsWindows) {
  EXPECT_EQ(files->path_style(), PathStyle::windows);
}

TEST_F(Win32Files, CreatesTheFolderWithItsParents) {
  const std::string deep = temp / "a\\b/c";  // either separator
  const auto created = files->create_directories(deep);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(is_folder(temp / "a"));
  EXPECT_TRUE(is_folder(temp / "a\\b"));
  EXPECT_TRUE(is_folder(temp / "a\\b\\c"));
}

TEST_F(Win32Files, ExistingFoldersRootsAndEmptyPathsAreFine) {
  ASSERT_TRUE(files->create_directories(temp / "x\\y"));
  for (const std::string& path : {temp / "x\\y", temp / "x", temp / "x\\y\\", temp / "p\\\\q\\",
                                  std::string("C:\\"), std::string("C:"), std::string()}) {
    const auto again = files->create_directories(path);
    EXPECT_TRUE(again) << path << ": " << again.error();
  }
  EXPECT_TRUE(is_folder(temp / "p\\q"));
}

TEST_F(Win32Files, ExtendedLengthPathsAreCreated) {
  const std::string deep = "\\\\?\\" + (temp / "long\\er");
  const auto created = files->create_directories(deep);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(is_folder(temp / "long\\er"));
}

TEST_F(Win32Files, WidePathsAreKept) {
  const std::string folder = temp /
                             "Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x9C\x93\\\xF0\x9F\x98\x80";
  ASSERT_TRUE(files->create_directories(folder));
  const std::string file = folder + "\\r\xC3\xA9sum\xC3\xA9.json";
  ASSERT_TRUE(files->write_file(file, "{}"));
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_TRUE(exists(temp / "Gr\xC3\xB6\xC3\x9F"
                            "e \xE2\x9C\x93"));
}

TEST_F(Win32Files, RelativePathsResolveAgainstTheCurrentFolder) {
  ScopedCurrentFolder inside(temp.path());
  ASSERT_TRUE(files->create_directories("rel\\inner"));
  const auto written = files->write_file("rel\\inner\\f.json", "{}");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "rel\\inner\\f.json"), "{}");
}

TEST_F(Win32Files, AFileInTheWayGivesTheSystemDescription) {
  ASSERT_TRUE(files->write_file(temp / "blocker", "x"));
  for (const std::string& path : {temp / "blocker", temp / "blocker\\below\\deeper"}) {
    const auto created = files->create_directories(path);
    ASSERT_FALSE(created) << path;
    EXPECT_EQ(created.error(), described(ERROR_ALREADY_EXISTS));
  }
}

TEST_F(Win32Files, FolderThatCannotBeMadeGivesTheSystemDescription) {
  // A name that no Windows file system accepts.
  const auto created = files->create_directories(temp / "kept\\bad|name");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), described(ERROR_INVALID_NAME));
  EXPECT_TRUE(is_folder(temp / "kept"));  // folders made before the failure stay
}

TEST_F(Win32Files, WriteFileCreatesAndWritesEveryByte) {
  const std::string bytes("{\n  \"a\": 1\n}\0\xff\r\n tail", 20);
  const auto written = files->write_file(temp / "new.json", bytes);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "new.json"), bytes);  // no line-end translation
}

TEST_F(Win32Files, WriteFileReplacesALongerEarlierFile) {
  const std::string path = temp / "report.json";
  ASSERT_TRUE(files->write_file(path, std::string(100000, 'L')));
  ASSERT_TRUE(files->write_file(path, "short"));
  EXPECT_EQ(read_file(path), "short");
  ASSERT_TRUE(files->write_file(path, ""));
  EXPECT_EQ(read_file(path), "");
}

TEST_F(Win32Files, WriteFileFailuresGiveTheSystemDescription) {
  struct Case {
    std::string path;
    DWORD code;
  };
  ASSERT_TRUE(files->create_directories(temp / "dir"));
  const Case cases[] = {
      {temp / "no\\such\\folder\\f.json", ERROR_PATH_NOT_FOUND},
      {temp / "dir", ERROR_ACCESS_DENIED},
      {temp / "bad|name.json", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    const auto written = files->write_file(c.path, "x");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), described(c.code)) << c.path;
    EXPECT_NE(written.error().find(" (os error " + std::to_string(c.code) + ")"),
              std::string::npos);
  }
}

TEST_F(Win32Files, FileLockedByAnotherWriterGivesTheSystemDescription) {
  const std::string path = temp / "locked.json";
  const HANDLE holder =
      ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const auto written = files->write_file(path, "x");
  ::CloseHandle(holder);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), described(ERROR_SHARING_VIOLATION));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW((wide(folder) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8(name));
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Win32Files, ReplaceFileCreatesOrReplacesWholeAndLeavesNothingElse) {
  const std::string folder = temp /
                             "Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x9C\x93";
  ASSERT_TRUE(files->create_directories(folder));
  const std::string path = folder + "\\r\xC3\xA9sum\xC3\xA9.json";
  ASSERT_TRUE(files->replace_file(path, std::string(100000, 'L')));
  EXPECT_EQ(read_file(path), std::string(100000, 'L'));
  const auto shorter = files->replace_file(path, "short\r\n");
  ASSERT_TRUE(shorter) << shorter.error();
  EXPECT_EQ(read_file(path), "short\r\n");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9.json"});
}

TEST_F(Win32Files, ReplaceFileReplacesALinkAtTheNameAndNeverWritesThroughIt) {
  ASSERT_TRUE(files->create_directories(temp / "r"));
  write_file(temp / "elsewhere", "keep me");
  const std::string path = temp / "r\\report.json";
  if (!::CreateSymbolicLinkW(wide(path).c_str(), wide(temp / "elsewhere").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here: " << ::GetLastError();
  }
  const auto replaced = files->replace_file(path, "report");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(::GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(read_file(path), "report");
  EXPECT_EQ(read_file(temp / "elsewhere"), "keep me");
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
}

TEST_F(Win32Files, FolderTrustLooksAtTheFolderItself) {
  ASSERT_TRUE(files->create_directories(temp / "own\\inner"));
  const auto own = files->folder_trust(temp / "own");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, FolderTrust::own);
  const auto inner = files->folder_trust(temp / "own\\inner");
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(*inner, FolderTrust::own);

  const auto missing = files->folder_trust(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), described(ERROR_FILE_NOT_FOUND));

  // A link to a folder of one's own is still a link: it could as well lead to another's.
  for (const std::string name : {"own", "gone"}) {
    const std::string target = temp / name;
    const std::string link = temp / ("link-to-" + name);
    if (!make_folder_link(link, target)) GTEST_SKIP() << "no working folder links here";
    const auto trust = files->folder_trust(link);
    ASSERT_TRUE(trust) << link << ": " << trust.error();
    EXPECT_EQ(*trust, FolderTrust::link) << link;
  }
}

TEST_F(Win32Files, AFolderOfAnotherOwnerIsNotOwned) {
  ASSERT_TRUE(files->create_directories(temp / "theirs"));
  // LocalSystem as the owner; setting another owner than oneself takes a privilege that a
  // plain user lacks, so without it there is nothing to test.
  PSID system = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(
      ::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  std::wstring path = wide(temp / "theirs");
  const DWORD code = ::SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
  // Read back: Wine reports success and keeps the owner it had.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool given =
      code == ERROR_SUCCESS &&
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
      ::EqualSid(owner, system);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  ::FreeSid(system);
  if (!given) GTEST_SKIP() << "this system cannot give a folder to another owner: " << code;
  const auto trust = files->folder_trust(temp / "theirs");
  ASSERT_TRUE(trust) << trust.error();
  EXPECT_EQ(*trust, FolderTrust::not_owned);
}

TEST_F(Win32Files, AReplacementThatCannotTakeTheNameLeavesNoNewFile) {
  ASSERT_TRUE(files->create_directories(temp / "r\\report.json\\inside"));
  const auto replaced = files->replace_file(temp / "r\\report.json", "x");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find(" (os error "), std::string::npos);
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
  EXPECT_TRUE(is_folder(temp / "r\\report.json\\inside"));

  const auto missing = files->replace_file(temp / "no\\such\\folder\\f.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), described(ERROR_PATH_NOT_FOUND));
}

// Run alone by ctest under a file-size limit of the Wine process (ulimit -f, SIGXFSZ ignored),
// which fails the write past it as a full disk does: the replacement fails whole, the earlier
// file stays and no temporary file is left beside it.
TEST(Win32FilesPastTheSizeLimit, AReplacementCutOffByTheLimitLeavesThePreviousFileAndNoOther) {
  if (std::getenv("VELMORA_TEST_UNDER_FILE_SIZE_LIMIT") == nullptr) {
    GTEST_SKIP() << "runs only under a file-size limit";
  }
  const std::unique_ptr<FileSystem> files = make_system_file_system();
  const TempFolder temp;
  ASSERT_TRUE(files->create_directories(temp / "r"));
  const std::string path = temp / "r\\report.json";
  const auto previous = files->replace_file(path, "previous report");
  ASSERT_TRUE(previous) << previous.error();
  const auto cut_off = files->replace_file(path, std::string(1 << 20, 'n'));
  ASSERT_FALSE(cut_off);
  EXPECT_NE(cut_off.error().find(" (os error "), std::string::npos) << cut_off.error();
  EXPECT_EQ(read_file(path), "previous report");
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
}

TEST_F(Win32Files, DogfoodJoinWritesInsideTheFolder) {
  const std::string folder = temp / "reports";
  ASSERT_TRUE(files->create_directories(folder));
  for (const std::string& dir : {folder, folder + "\\", folder + "/"}) {
    const std::string path = join_path(dir, dogfood_file_name("../x"), PathStyle::windows);
    ASSERT_TRUE(files->write_file(path, dir));
    EXPECT_EQ(read_file(folder + "\\___x.json"), dir);
  }
}

TEST(Win32Paths, RootLength) {
  struct Case {
    std::wstring path;
    std::size_t root;
  };
  const Case cases[] = {
      {L"", 0},
      {L"rel\\x", 0},
      {L"\\x", 1},
      {L"C:", 2},
      {L"C:x", 2},
      {L"C:\\x", 3},
      {L"c:/x", 3},
      {L"\\\\server\\share\\x", 15},
      {L"\\\\server\\share", 14},
      {L"\\\\?\\C:\\x", 7},
      {L"\\\\?\\UNC\\server\\share\\x", 21},
      {L"\\\\?\\Volume{1}\\x", 14},
      {L"\\\\.\\C:\\x", 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::root_length(c.path), c.root) << win32::to_utf8_lossy(c.path);
  }
}

}  // namespace
}  // namespace velmora
