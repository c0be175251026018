// Lock files on Windows: each open of the file is a holder of its own.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/lock_file.h"
#include "platform/win32/os_error_win32.h"
#include "platform/win32/test_support_win32.h"

namespace velmora {
namespace {

using namespace win32::test_support;

TEST(Win32LockFiles, OneHolderAtATimeUntilItLetsGo) {
  TempFolder temp;
  const std::string path = temp / "restart.lock";
  const auto locks = make_system_lock_files();
  auto first = locks->try_lock(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(exists(path));  // made when missing

  // The first lock is still held through its own open, so this one is refused even within one
  // process. A lock held elsewhere is a success with a null pointer, not an error.
  const auto second = locks->try_lock(path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);

  // Assigning a null pointer destroys the held lock, which closes its handle and so releases the
  // file.
  first = std::unique_ptr<HeldLock>();
  const auto again = locks->try_lock(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(Win32LockFiles, AFileThatCannotBeOpenedIsTheSystemDescription) {
  TempFolder temp;
  const auto locks = make_system_lock_files();
  // OPEN_ALWAYS creates a missing file but not its folder, so the open itself fails.
  const auto missing = locks->try_lock(temp / "no such folder\\restart.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), win32::describe_os_error(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace velmora
