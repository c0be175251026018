// Folders and whole files with wide paths, the Windows path join, and the root rule.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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

// Exercises the system FileSystem on real folders and files, then checks what it left on disk
// through the Win32 API and the test helpers rather than through the object under test. The
// fixture gives each of its tests a fresh FileSystem and a temporary folder, so no files carry
// over between tests. Failures are compared as text, with the expected text built by described()
// from a code the test names. Tests that need links, foreign owners, special DACLs, drive letters
// or short names first try to set them up and are skipped where the system cannot. The path tests
// at the end call root_length directly.
class Win32Files : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> files = make_system_file_system();
  TempFolder temp;
};

// "<system text> (os error N)", with the code spelled out here.
std::string described(DWORD code) {
  // The system's wording depends on its language, so expected texts are built at run time and not
  // written out. The numeric suffix is pinned separately in
  // WriteFileFailuresGiveTheSystemDescription.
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
  // The literal is split before the "e" because a hex escape takes in as many hex digits as
  // follow: "\x9Fe" would be read as one escape. The last component lies outside the basic plane
  // and needs a surrogate pair in UTF-16.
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
  // A local of the test body, so it is destroyed before the fixture's temp; Windows does not
  // remove a folder that is still a process's current one.
  ScopedCurrentFolder inside(temp.path());
  ASSERT_TRUE(files->create_directories("rel\\inner"));
  const auto written = files->write_file("rel\\inner\\f.json", "{}");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "rel\\inner\\f.json"), "{}");
}

TEST_F(Win32Files, AFileInTheWayGivesTheSystemDescription) {
  ASSERT_TRUE(files->write_file(temp / "blocker", "x"));
  // The second path meets the same file two levels above its end. The error has to be the one
  // about the blocker, not the path-not-found that the levels below it would give.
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
  // The explicit length carries the text past its embedded zero byte; built from the bare literal,
  // the string would end after the 12 bytes up to the closing brace. The lone \xff is not valid
  // UTF-8, so the content must pass through as plain bytes.
  const std::string bytes("{\n  \"a\": 1\n}\0\xff\r\n tail", 20);
  const auto written = files->write_file(temp / "new.json", bytes);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "new.json"), bytes);  // no line-end translation
}

TEST_F(Win32Files, WriteFileReplacesALongerEarlierFile) {
  const std::string path = temp / "report.json";
  // Going from 100000 bytes to 5 and then to 0 shows that the old content is cut off: without
  // truncation the tail of the L's would still follow the new text.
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
  // Three different stages of failure: a parent folder is missing, the name belongs to a folder,
  // which cannot be opened for writing as a file, and the name holds a character that Windows
  // forbids.
  const Case cases[] = {
      {temp / "no\\such\\folder\\f.json", ERROR_PATH_NOT_FOUND},
      {temp / "dir", ERROR_ACCESS_DENIED},
      {temp / "bad|name.json", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    const auto written = files->write_file(c.path, "x");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), described(c.code)) << c.path;
    // Checks the suffix without describe_os_error, so a mistake in that function cannot hide on
    // both sides of the comparison. ERROR_PATH_NOT_FOUND is 3, so the first text must contain "
    // (os error 3)".
    EXPECT_NE(written.error().find(" (os error " + std::to_string(c.code) + ")"),
              std::string::npos);
  }
}

TEST_F(Win32Files, FileLockedByAnotherWriterGivesTheSystemDescription) {
  const std::string path = temp / "locked.json";
  // Share mode 0 denies others any access to the file while this handle is open, which makes the
  // write below fail with a sharing violation.
  const HANDLE holder =
      ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The result is only stored here and checked after the handle is closed. A failed ASSERT returns
  // from the test at once and would otherwise leave the file open, in the way of removing the
  // temporary folder.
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
  // A folder that cannot be listed gives an empty list, which then fails the callers' comparison
  // with the one name they expect.
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first entry, so the body runs once before
  // FindNextFileW is asked for another.
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8(name));
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  // The order in which entries are found depends on the file system, so it is fixed here for the
  // comparisons.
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
  // The folder must hold exactly one name after both calls: a leftover temporary file would show
  // up as a second entry.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9.json"});
}

TEST_F(Win32Files, ReplaceFileReplacesALinkAtTheNameAndNeverWritesThroughIt) {
  ASSERT_TRUE(files->create_directories(temp / "r"));
  write_file(temp / "elsewhere", "keep me");
  const std::string path = temp / "r\\report.json";
  // The unprivileged flag lets a user without the symbolic-link privilege make the link when
  // developer mode is on. Elsewhere the call may fail, and the test is skipped.
  if (!::CreateSymbolicLinkW(wide(path).c_str(), wide(temp / "elsewhere").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here: " << ::GetLastError();
  }
  const auto replaced = files->replace_file(path, "report");
  ASSERT_TRUE(replaced) << replaced.error();
  // GetFileAttributesW describes the link itself and not its target, so a surviving link would
  // show the reparse bit. A missing file fails here too, since INVALID_FILE_ATTRIBUTES has all
  // bits set.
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

  // Only the last component is missing, hence file-not-found; a missing parent would give
  // ERROR_PATH_NOT_FOUND instead.
  const auto missing = files->folder_trust(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), described(ERROR_FILE_NOT_FOUND));

  // A link to a folder of one's own is still a link: it could as well lead to another's.
  for (const std::string name : {"own", "gone"}) {
    // "own" exists, while "gone" was never created and leaves the link dangling. Both must give
    // the same verdict, so the answer has to come from the link and not from opening what it
    // points to.
    const std::string target = temp / name;
    const std::string link = temp / ("link-to-" + name);
    if (!make_folder_link(link, target)) GTEST_SKIP() << "no working folder links here";
    const auto trust = files->folder_trust(link);
    ASSERT_TRUE(trust) << link << ": " << trust.error();
    EXPECT_EQ(*trust, FolderTrust::link) << link;
  }
}

// A SID from its string form, freed with LocalFree.
using OwnedSid = std::unique_ptr<void, decltype(&::LocalFree)>;
OwnedSid sid_of(const wchar_t* text) {
  PSID sid = nullptr;
  // ADD_FAILURE records the failure and goes on, as the fatal FAIL cannot be used in a function
  // that returns a value. The holder is then empty, and unique_ptr does not call LocalFree for a
  // null pointer.
  if (!::ConvertStringSidToSidW(text, &sid)) ADD_FAILURE() << "no SID " << ::GetLastError();
  return OwnedSid(sid, &::LocalFree);
}

// Sets the owner and reads it back: setting another owner than oneself takes a privilege that
// a plain user lacks, and Wine reports success and keeps the owner it had.
bool give_to(const std::string& folder, PSID owner) {
  // A modifiable copy, because SetNamedSecurityInfoW takes its name as a non-const pointer.
  std::wstring path = wide(folder);
  if (::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                              nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  PSID now = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner read back points into the descriptor, so it is compared before the descriptor is
  // freed. The order of the && matters as well: the pointer is set only when the read succeeded.
  const bool given =
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &now,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
      ::EqualSid(now, owner);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return given;
}

// SYSTEM, and Administrators (the owner of what an elevated run of the user makes), are as
// good an owner as the user; anyone else is not.
TEST_F(Win32Files, TheOwnerMustBeTheUserAdministratorsOrSystem) {
  struct Case {
    const wchar_t* owner;
    FolderTrust trust;
  };
  // The first two are the well-known SIDs of SYSTEM and Administrators. The third has the form of
  // an ordinary account, but not that of the user running the test.
  const Case cases[] = {
      {L"S-1-5-18", FolderTrust::own},
      {L"S-1-5-32-544", FolderTrust::own},
      {L"S-1-5-21-1004336348-1177238915-682003330-1001", FolderTrust::not_owned},
  };
  int tried = 0;
  for (const Case& c : cases) {
    // A new folder for each owner, owned-0, owned-1 and so on, so that no case depends on being
    // able to change a folder that an earlier case gave away.
    const std::string folder = temp / ("owned-" + std::to_string(tried++));
    ASSERT_TRUE(files->create_directories(folder));
    const OwnedSid owner = sid_of(c.owner);
    if (!give_to(folder, owner.get())) {
      GTEST_SKIP() << "this system cannot give a folder to another owner: " << ::GetLastError();
    }
    const auto trust = files->folder_trust(folder);
    ASSERT_TRUE(trust) << trust.error();
    EXPECT_EQ(*trust, c.trust) << utf8(c.owner);
  }
}

// An explicit DACL of the user's full control and one more entry; false where the system
// kept another one.
bool set_dacl(const std::string& folder, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return false;
  }
  // Keeps the parsed descriptor until the function returns, since the DACL taken from it below is
  // a pointer into it and is still read in the last comparison.
  const std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring path = wide(folder);
  // The protected flag keeps inheritable entries of the parent folder out of the new DACL. They
  // would otherwise be added to it, changing both the verdict and the entry count compared below.
  // A null DACL is stored as "no DACL", which gives everyone full access.
  if (::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  PACL now = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &now, nullptr, &read) != ERROR_SUCCESS) {
    return false;
  }
  // Compares presence first and then the number of entries, not their content. A two-entry DACL
  // counts as kept when two entries come back. When the folder has no DACL, the count is not
  // looked at, so no null pointer is followed.
  const bool kept =
      (now == nullptr) == (dacl == nullptr) && (now == nullptr || now->AceCount == dacl->AceCount);
  ::LocalFree(read);
  return kept;
}

// The rights the folder gives, read from its own handle: one entry that lets anybody else
// change what it holds is enough to refuse it.
TEST_F(Win32Files, AFolderOthersMayChangeIsShared) {
  struct Case {
    const char* what;
    const wchar_t* sddl;  // OW: the owner; WD: Everyone; BU: Users; SY: SYSTEM; BA: Administrators
    FolderTrust trust;
  };
  // The verdicts follow the rule of judge_folder. FR holds no changing right, so Everyone may have
  // it. 0x2 is FILE_ADD_FILE, and that single bit is enough for shared. The Users entry is
  // inherit-only (IO) and does not apply to the folder itself, yet its delete and generic write
  // rights reach the files made inside, so it counts too.
  const Case cases[] = {
      {"the profile's rights", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)",
       FolderTrust::own},
      {"everyone may read", L"D:P(A;OICI;FA;;;OW)(A;OICI;FR;;;WD)", FolderTrust::own},
      {"everyone may add files", L"D:P(A;OICI;FA;;;OW)(A;;0x2;;;WD)", FolderTrust::shared},
      {"users may modify what is made inside", L"D:P(A;OICI;FA;;;OW)(A;OICIIO;SDGWGR;;;BU)",
       FolderTrust::shared},
      {"everyone may do anything, no DACL", L"D:NO_ACCESS_CONTROL", FolderTrust::shared},
  };
  int tried = 0;
  std::string not_kept;
  for (const Case& c : cases) {
    const std::string folder = temp / ("rights-" + std::to_string(tried++));
    ASSERT_TRUE(files->create_directories(folder));
    // Goes on to the next case instead of skipping, so the DACLs this system does keep are still
    // checked. The names collected here are reported after the loop, and a failure found on the
    // way still fails the test.
    if (!set_dacl(folder, c.sddl)) {
      not_kept += std::string(not_kept.empty() ? "" : ", ") + c.what;
      continue;
    }
    const auto trust = files->folder_trust(folder);
    ASSERT_TRUE(trust) << c.what << ": " << trust.error();
    EXPECT_EQ(*trust, c.trust) << c.what;
  }
  // Wine keeps only what its files' modes can hold.
  if (!not_kept.empty()) GTEST_SKIP() << "this system keeps no such DACL: " << not_kept;
}

// A drive letter of its own for a folder, as subst makes one, for the length of a test.
class ScopedDrive {
 public:
  // Takes the first free letter from Z down to M and tries only that one. On failure the object is
  // still valid, and name() returns "".
  explicit ScopedDrive(const std::string& target) : target_(wide(target)) {
    const DWORD used = ::GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'M'; --letter) {
      // Bit 0 of the mask stands for A, so Z is bit 25 and M is bit 12; a set bit means the letter
      // is taken.
      if ((used & (1u << (letter - L'A'))) != 0) continue;
      const std::wstring name{letter, L':'};
      if (!::DefineDosDeviceW(0, name.c_str(), target_.c_str())) break;
      // Stored before the drive is tested, so the destructor also removes a definition that was
      // made but does not work.
      name_ = name;
      // Wine reports success and leaves a drive that cannot be opened.
      const DWORD attributes = ::GetFileAttributesW((name + L"\\").c_str());
      // The first check is needed because INVALID_FILE_ATTRIBUTES has all bits set and would pass
      // the directory test by itself.
      working_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
      break;
    }
  }
  ~ScopedDrive() {
    // An empty name means nothing was defined. The exact-match flag removes only the definition
    // that points to this target, which is why target_ is kept, and leaves another mapping of the
    // same letter alone.
    if (!name_.empty()) {
      ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name_.c_str(),
                         target_.c_str());
    }
  }
  // A copy would remove the same drive definition a second time, or while the first object still
  // uses it.
  ScopedDrive(const ScopedDrive&) = delete;
  ScopedDrive& operator=(const ScopedDrive&) = delete;

  // "X:", or "" when no working one could be made.
  std::string name() const { return working_ ? utf8(name_) : std::string(); }

 private:
  std::wstring target_;
  std::wstring name_;
  bool working_ = false;
};

// Where the folder lies is the user's choice (a moved profile, a redirected AppData): reached
// through a folder link, a drive letter of its own or short names above it, it is judged as
// itself, and a link at the folder itself is still refused.
TEST_F(Win32Files, FolderTrustJudgesTheFolderNotThePathAboveIt) {
  // Longer than the 8.3 form and with spaces in it, so a volume that makes short names has to give
  // this folder one that differs.
  const std::string real = temp / "Long Folder Name Above";
  const std::string inside = real + "\\Velmora Switch";
  ASSERT_TRUE(files->create_directories(inside));
  std::vector<std::string> ways;

  std::wstring shortened(MAX_PATH, L'\0');
  // The call returns the length without the ending zero, and 0 on failure, which leaves the string
  // empty. A volume without short names gives the long path back, and the comparison below sorts
  // that out.
  shortened.resize(::GetShortPathNameW(wide(real).c_str(), shortened.data(), MAX_PATH));
  const bool has_short_name = !shortened.empty() && utf8(shortened) != real;
  if (has_short_name) ways.push_back(utf8(shortened) + "\\Velmora Switch");
  const ScopedDrive drive(real);
  if (!drive.name().empty()) ways.push_back(drive.name() + "\\Velmora Switch");
  // The second link lies inside the real folder and points to its sibling there. It serves the
  // last check, where a link above is passed through but the link at the end is not.
  const bool linked =
      make_folder_link(temp / "linked above", real) && make_folder_link(real + "\\linked", inside);
  if (linked) ways.push_back(temp / "linked above\\Velmora Switch");

  for (const std::string& way : ways) {
    const auto trust = files->folder_trust(way);
    ASSERT_TRUE(trust) << way << ": " << trust.error();
    EXPECT_EQ(*trust, FolderTrust::own) << way;
  }
  // The path goes through one link and ends at another. Resolving it fully would reach the user's
  // own folder and answer own, so the final component must be opened without following it.
  if (linked) {
    const auto trust = files->folder_trust(temp / "linked above\\linked");
    ASSERT_TRUE(trust) << trust.error();
    EXPECT_EQ(*trust, FolderTrust::link);
  }
  // The skips come last so that the ways that could be set up have already been checked. Only the
  // first missing one is reported, because GTEST_SKIP returns from the test.
  if (!has_short_name) GTEST_SKIP() << "no short names on this volume";
  if (drive.name().empty()) GTEST_SKIP() << "no drive letter could be defined";
  if (!linked) GTEST_SKIP() << "no working folder links here";
}

TEST_F(Win32Files, AReplacementThatCannotTakeTheNameLeavesNoNewFile) {
  // The target name is taken by a folder that is not empty, which a file cannot replace. The new
  // content therefore has to be given up, the temporary file removed and the folder left as it
  // was.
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

// What an elevated process left, read back only as a plain file of one name within the bound.
TEST_F(Win32Files, ReadPlainFileGivesTheWholeFileUpToItsBound) {
  write_file(temp / "left.json", "{\"exit\":1}\r\n");
  // The text is exactly 12 bytes long, ten for the braces and what they hold plus \r\n, so the
  // bound is inclusive. The empty file with bound 0 below is the same rule at its lower end.
  const auto read = files->read_plain_file(temp / "left.json", 12);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "{\"exit\":1}\r\n");
  write_file(temp / "empty.json", "");
  EXPECT_EQ(files->read_plain_file(temp / "empty.json", 0).value(), "");
}

TEST_F(Win32Files, ReadPlainFileRefusesAnythingButAPlainFileOfOneName) {
  write_file(temp / "other.json", "{}");
  // One byte above the 4096 passed below, the smallest size that must be refused.
  write_file(temp / "large.json", std::string(4097, ' '));
  ASSERT_TRUE(files->create_directories(temp / "folder.json"));
  struct Case {
    std::string name;
    std::string text;
  };
  // The refusals without a system error are worded as the full path followed by a reason. Since
  // temp / joins plain text, "large.json is too large" already yields that whole message.
  std::vector<Case> cases = {
      {"large.json", temp / "large.json is too large"},
      {"missing.json", described(ERROR_FILE_NOT_FOUND)},
      // A folder is not opened as a file at all.
      {"folder.json", described(ERROR_ACCESS_DENIED)},
  };
  // Not all file systems have hard links, so this case is added only when one could be made.
  // Afterwards both names belong to one file, and reading it through either would reach content
  // that has another name elsewhere.
  if (::CreateHardLinkW(wide(temp / "second.json").c_str(), wide(temp / "other.json").c_str(),
                        nullptr)) {
    cases.push_back({"second.json", temp / "second.json has other names"});
  }
  for (const Case& c : cases) {
    const auto read = files->read_plain_file(temp / c.name, 4096);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.text) << c.name;
  }
  EXPECT_EQ(read_file(temp / "other.json"), "{}");
}

TEST_F(Win32Files, ReadPlainFileNeverFollowsALink) {
  write_file(temp / "elsewhere.json", "{}");
  const std::string link = temp / "link.json";
  const bool made = ::CreateSymbolicLinkW(wide(link).c_str(), wide(temp / "elsewhere.json").c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Success of the call is not taken as proof: the name must also carry the reparse attribute, or
  // the test would be reading an ordinary file.
  const DWORD attributes = ::GetFileAttributesW(wide(link).c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no working file links here";
  }
  // The target is a plain two-byte file, well within the bound, so only the link can be the reason
  // for the refusal.
  const auto read = files->read_plain_file(link, 4096);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), link + " is not a plain file");
}

TEST_F(Win32Files, RemoveFileRemovesTheName) {
  write_file(temp / "left.json", "x");
  ASSERT_TRUE(files->remove_file(temp / "left.json"));
  EXPECT_FALSE(exists(temp / "left.json"));
  EXPECT_TRUE(files->remove_file(temp / "left.json")) << "a name that is not there is fine";
  // Here the parent folders are missing too, which Windows reports with a different code than a
  // missing file; both count as already removed.
  EXPECT_TRUE(files->remove_file(temp / "no\\such\\left.json"));

  ASSERT_TRUE(files->create_directories(temp / "folder.json"));
  // An empty folder could be deleted by a folder call, so this shows that remove_file keeps to
  // files and reports the refusal.
  const auto folder = files->remove_file(temp / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), described(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(is_folder(temp / "folder.json"));
}

// Run alone by ctest under a file-size limit of the Wine process (ulimit -f, SIGXFSZ ignored),
// which fails the write past it as a full disk does: the replacement fails whole, the earlier
// file stays and no temporary file is left beside it.
TEST(Win32FilesPastTheSizeLimit, AReplacementCutOffByTheLimitLeavesThePreviousFileAndNoOther) {
  // Only the presence of the variable counts, not its value. In an ordinary run no limit is set,
  // so the large write below would succeed and the test would fail.
  if (std::getenv("VELMORA_TEST_UNDER_FILE_SIZE_LIMIT") == nullptr) {
    GTEST_SKIP() << "runs only under a file-size limit";
  }
  const std::unique_ptr<FileSystem> files = make_system_file_system();
  const TempFolder temp;
  ASSERT_TRUE(files->create_directories(temp / "r"));
  const std::string path = temp / "r\\report.json";
  const auto previous = files->replace_file(path, "previous report");
  ASSERT_TRUE(previous) << previous.error();
  // 1 << 20 is 1048576 bytes. The limit has to lie below that, yet leave room for the short report
  // written first.
  const auto cut_off = files->replace_file(path, std::string(1 << 20, 'n'));
  ASSERT_FALSE(cut_off);
  EXPECT_NE(cut_off.error().find(" (os error "), std::string::npos) << cut_off.error();
  EXPECT_EQ(read_file(path), "previous report");
  EXPECT_EQ(names_in(temp / "r"), std::vector<std::string>{"report.json"});
}

TEST_F(Win32Files, DogfoodJoinWritesInsideTheFolder) {
  const std::string folder = temp / "reports";
  ASSERT_TRUE(files->create_directories(folder));
  // The three spellings of the folder must lead to the same file. Each pass writes its own
  // spelling as the content, so a file left by the previous pass cannot satisfy the check.
  for (const std::string& dir : {folder, folder + "\\", folder + "/"}) {
    // In "../x" both dots and the slash become underscores, giving ___x.json, so the name cannot
    // climb out of the folder.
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
