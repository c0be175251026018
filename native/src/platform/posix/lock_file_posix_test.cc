// Lock files on POSIX, taken by this process and by another.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/lock_file.h"
#include "platform/posix/os_error_posix.h"
#include "testkit/temp_dir.h"

extern char** environ;

namespace velmora {
namespace {

// Runs `flock -n FILE true` in a process of its own: 0 when it could take the lock.
int other_process_locks(const std::string& path) {
  const std::string script = "exec 9<>'" + path + "' && flock -n 9";
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PosixLockFiles, OneHolderAtATimeUntilItLetsGo) {
  testkit::TempDir temp;
  const std::string path = temp / "restart.lock";
  const auto locks = make_system_lock_files();
  auto first = locks->try_lock(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);  // made when missing

  // Another take, in this process or another, finds it held.
  const auto second = locks->try_lock(path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);
  EXPECT_NE(other_process_locks(path), 0);

  first = std::unique_ptr<HeldLock>();
  EXPECT_EQ(other_process_locks(path), 0);
  const auto again = locks->try_lock(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(PosixLockFiles, AFileThatCannotBeOpenedIsTheSystemDescription) {
  testkit::TempDir temp;
  const auto locks = make_system_lock_files();
  const auto missing_folder = locks->try_lock(temp / "no-such-folder/restart.lock");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), posix::describe_os_error(ENOENT));
  // A link at the lock's name is not followed.
  const std::string link = temp / "link.lock";
  ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), link.c_str()), 0);
  const auto linked = locks->try_lock(link);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), posix::describe_os_error(ELOOP));
  EXPECT_NE(::access((temp / "elsewhere").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velmora
