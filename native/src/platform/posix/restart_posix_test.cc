// restart_into_velmora deploying its script on the real POSIX file system, where a user (or
// someone sharing the folder) may have planted links. No powershell.exe is on PATH, so each
// call ends after the deployment with "program not found".

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/restart.h"
#include "platform/platform.h"
#include "testkit/temp_dir.h"

namespace velmora {
namespace {

// A file that cannot be opened reads as empty text, so a comparison with expected bytes fails
// instead of throwing.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// lstat looks at the name itself, so a link that leads nowhere still counts as existing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// False for a symbolic link even when its target is a regular file, but true for a hard link.
bool is_regular(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

class ScopedVariable {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object, as a literal does. The old
  // value is copied before setenv, which may invalidate what getenv returned.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  // Empty when the variable was not set, so the destructor unsets it rather than leaving an empty
  // value.
  std::optional<std::string> old_;
};

// Members are built in order and destroyed in reverse: temp comes first because the paths need it,
// and system comes last so that it lives wholly within the changed environment.
class PosixRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((temp / "base").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((temp / "empty").c_str(), 0700), 0);
    write_bytes(victim, "someone else's file\n");
  }

  Expected<std::string> restart() { return restart_into_velmora(system.platform(), true); }

  testkit::TempDir temp;
  const std::string folder = temp / "base/Velmora Switch";
  const std::string script = folder + "/boot-switch.ps1";
  const std::string victim = temp / "victim.txt";
  ScopedVariable base{"LOCALAPPDATA", temp / "base"};
  ScopedVariable windows{"SystemRoot", "/opt/windows"};
  ScopedVariable path{"PATH", temp / "empty"};
  SystemPlatform system;
};

// A hard link or a symbolic link at the script's name is replaced; what it led to keeps its
// bytes, and a link that led nowhere creates nothing.
TEST_F(PosixRestart, ALinkPlantedAtTheScriptIsReplacedNeverWrittenThrough) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string nowhere = temp / "nowhere.txt";
  enum class Plant { hard_link, symbolic_link, dangling_link };
  // link and symlink fail on a name that exists, so the script left by the previous round is
  // removed first.
  for (const Plant plant : {Plant::hard_link, Plant::symbolic_link, Plant::dangling_link}) {
    ::unlink(script.c_str());
    const int planted = plant == Plant::hard_link ? ::link(victim.c_str(), script.c_str())
                        : plant == Plant::symbolic_link
                            ? ::symlink(victim.c_str(), script.c_str())
                            : ::symlink(nowhere.c_str(), script.c_str());
    ASSERT_EQ(planted, 0);
    const auto answer = restart();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "program not found");
    EXPECT_TRUE(is_regular(script));
    EXPECT_EQ(read_bytes(script), std::string(kBootSwitchScript));
    // A hard link shares its data with the victim, so writing into the script in place would show
    // here, though is_regular passes either way.
    EXPECT_EQ(read_bytes(victim), "someone else's file\n");
    EXPECT_FALSE(exists(nowhere));
  }
}

TEST_F(PosixRestart, AFolderThatIsALinkIsRefused) {
  const std::string elsewhere = temp / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
  const auto answer = restart();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The folder \"" + folder +
                                "\" is a link to another place, so the boot switcher was not "
                                "written there.");
  EXPECT_FALSE(exists(elsewhere + "/boot-switch.ps1"));

  // A link that leads nowhere: the folder cannot be made, and nothing appears where it led.
  ::unlink(folder.c_str());
  ASSERT_EQ(::symlink((temp / "gone").c_str(), folder.c_str()), 0);
  EXPECT_FALSE(restart());
  EXPECT_FALSE(exists(temp / "gone"));
}

TEST_F(PosixRestart, AnotherUsersFolderIsRefused) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // Needs privilege, as root has: uid 0 gives owner 4242, and -1 leaves the group alone.
  if (::chown(folder.c_str(), ::geteuid() + 4242, -1) != 0) {
    GTEST_SKIP() << "giving a folder to another user needs the right to change its owner";
  }
  const auto answer = restart();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The folder \"" + folder +
                                "\" belongs to another user, so the boot switcher was not "
                                "written there.");
  // Permission bits do not stop root, so the script's absence comes from the ownership check and
  // not from a write that was denied.
  EXPECT_FALSE(exists(script));
}

}  // namespace
}  // namespace velmora
