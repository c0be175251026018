// The verdict on a folder from what its handle shows, case by case.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/folder_trust_win32.h"
#include "testkit/case_names.h"
#include "testkit/folder_trust.h"

namespace velmora::win32 {
namespace {

// What a folder under the user's profile holds: full control for the user, Administrators and
// SYSTEM, each also for what is made inside.
const std::vector<AccessGrant> kProfileGrants = {
    {SidKind::system, FILE_ALL_ACCESS},
    {SidKind::administrators, FILE_ALL_ACCESS},
    {SidKind::user, FILE_ALL_ACCESS},
};

// Gives the rights of a folder that passes but for one more grant: the three of kProfileGrants
// first, then `extra`. The cases built with it keep the plain folder attribute and the user as
// owner, so a verdict other than `own` there can come only from the added grant.
std::vector<AccessGrant> profile_and(AccessGrant extra) {
  std::vector<AccessGrant> grants = kProfileGrants;
  grants.push_back(extra);
  return grants;
}

// One row of the table. `facts` is filled in the order attributes, owner, grants. Grants of
// std::nullopt stand for a folder without a DACL, while an empty vector stands for a DACL with no
// entries; the two get opposite verdicts below.
struct VerdictCase {
  const char* what;
  FolderFacts facts;
  FolderTrust trust;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerdictCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.what;
}

class FolderVerdict : public ::testing::TestWithParam<VerdictCase> {};

// The facts are plain values, so no folder, account or handle has to exist for a case to be
// judged.
TEST_P(FolderVerdict, Is) {
  EXPECT_EQ(judge_folder(GetParam().facts), GetParam().trust);
}

constexpr std::uint32_t kFolder = FILE_ATTRIBUTE_DIRECTORY;
// The directory bit stays set beside the reparse bit, as on a junction, so looking for a directory
// alone would not tell the two apart.
constexpr std::uint32_t kLinked = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
// FILE_GENERIC_WRITE shares READ_CONTROL and SYNCHRONIZE with these two masks. A check for any bit
// of FILE_GENERIC_WRITE would therefore take a mere reader for a writer; the read and list case
// guards against that.
constexpr std::uint32_t kReadAndList = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderVerdict,
    ::testing::Values(
        VerdictCase{"the user's own", {kFolder, SidKind::user, kProfileGrants}, FolderTrust::own},
        VerdictCase{"made by an elevated run, owned by administrators",
                    {kFolder, SidKind::administrators, kProfileGrants},
                    FolderTrust::own},
        VerdictCase{
            "owned by system", {kFolder, SidKind::system, kProfileGrants}, FolderTrust::own},
        VerdictCase{"owned by another user",
                    {kFolder, SidKind::other, kProfileGrants},
                    FolderTrust::not_owned},
        VerdictCase{"owned by an owner stand-in",
                    {kFolder, SidKind::owner_stand_in, kProfileGrants},
                    FolderTrust::not_owned},
        // The attribute alone, with an owner and rights that would pass.
        VerdictCase{"a reparse point of the user's own",
                    {kLinked, SidKind::user, kProfileGrants},
                    FolderTrust::link},
        VerdictCase{"a reparse point of another user",
                    {kLinked, SidKind::other, std::nullopt},
                    FolderTrust::link},
        VerdictCase{"a reparse point that is no folder",
                    {FILE_ATTRIBUTE_REPARSE_POINT, SidKind::user, kProfileGrants},
                    FolderTrust::link},
        VerdictCase{"no DACL at all", {kFolder, SidKind::user, std::nullopt}, FolderTrust::shared},
        VerdictCase{"an empty DACL",
                    {kFolder, SidKind::user, std::vector<AccessGrant>{}},
                    FolderTrust::own},
        VerdictCase{"others may read and list",
                    {kFolder, SidKind::user, profile_and({SidKind::other, kReadAndList})},
                    FolderTrust::own},
        VerdictCase{"others may add files",
                    {kFolder, SidKind::user, profile_and({SidKind::other, FILE_ADD_FILE})},
                    FolderTrust::shared},
        VerdictCase{"others may add folders",
                    {kFolder, SidKind::user, profile_and({SidKind::other, FILE_ADD_SUBDIRECTORY})},
                    FolderTrust::shared},
        VerdictCase{"others may delete what is inside",
                    {kFolder, SidKind::user, profile_and({SidKind::other, FILE_DELETE_CHILD})},
                    FolderTrust::shared},
        VerdictCase{"others may delete or rename it",
                    {kFolder, SidKind::user, profile_and({SidKind::other, DELETE})},
                    FolderTrust::shared},
        VerdictCase{"others may change its rights",
                    {kFolder, SidKind::user, profile_and({SidKind::other, WRITE_DAC})},
                    FolderTrust::shared},
        VerdictCase{"others may take it over",
                    {kFolder, SidKind::user, profile_and({SidKind::other, WRITE_OWNER})},
                    FolderTrust::shared},
        VerdictCase{"others may change its attributes",
                    {kFolder, SidKind::user, profile_and({SidKind::other, FILE_WRITE_ATTRIBUTES})},
                    FolderTrust::shared},
        VerdictCase{"others may change its extended attributes",
                    {kFolder, SidKind::user, profile_and({SidKind::other, FILE_WRITE_EA})},
                    FolderTrust::shared},
        VerdictCase{"others have generic write",
                    {kFolder, SidKind::user, profile_and({SidKind::other, GENERIC_WRITE})},
                    FolderTrust::shared},
        VerdictCase{"others have generic all",
                    {kFolder, SidKind::user, profile_and({SidKind::other, GENERIC_ALL})},
                    FolderTrust::shared},
        VerdictCase{"others may modify, as on a data drive's root",
                    {kFolder, SidKind::user,
                     profile_and({SidKind::other, FILE_GENERIC_READ | FILE_GENERIC_WRITE |
                                                      FILE_GENERIC_EXECUTE | DELETE})},
                    FolderTrust::shared},
        VerdictCase{"the creator owner has full control of what is made inside",
                    {kFolder, SidKind::user, profile_and({SidKind::owner_stand_in, GENERIC_ALL})},
                    FolderTrust::own}),
    testkit::NamedByWhat());

}  // namespace
}  // namespace velmora::win32
