#pragma once
// Runs the real program under a virtual display of its own and looks at it from outside.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace velmora::window_test {

using namespace std::chrono_literals;

// Polls until `done` holds; false when `limit` passed first. The limit only bounds a broken run.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

std::string read_file(const std::filesystem::path& path);

using velmora::testkit::TempDir;

// A child in a process group of its own; the group is ended when this goes.
class Child {
 public:
  struct Options {
    std::vector<std::string> args;  // program first
    std::vector<std::string> environment;
    std::filesystem::path directory;
    std::filesystem::path output;  // standard output and standard error
    int inherited_fd = -1;         // kept open in the child
  };
  explicit Child(const Options& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status, or nothing when the child still runs after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 20s);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// An Xvfb server on a display number it picks itself.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& log);
  const std::string& name() const { return name_; }

 private:
  std::optional<Child> server_;
  std::string name_;
};

struct WindowFacts {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  std::string theme_variant;
  std::vector<int> icon_sizes;
};

// An X client of the display, for looking at the program's window.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  int screen_width() const;
  int screen_height() const;
  // The mapped top-level window with this title, once it is there.
  std::optional<WindowFacts> wait_for_window(const std::string& title);
  // Asks the window to close, as a window manager's close button does.
  void close(unsigned long window);
  // The colour at a point of the window as 0xRRGGBB.
  unsigned pixel(unsigned long window, int x, int y);
  // Every mapped top-level window, menus and other pop-ups included.
  std::vector<unsigned long> viewable_windows();
  // Presses and releases a mouse button at a point of the screen, as the user's mouse does.
  void click(int x, int y, unsigned button);
  // Lays a window of one colour (0xRRGGBB) over a part of the screen, above every other, as
  // another program's window does; uncover takes it away again, leaving that part for the
  // windows under it to paint.
  unsigned long cover(int x, int y, int width, int height, unsigned colour);
  void uncover(unsigned long cover);

 private:
  void* display_;
};

// A D-Bus session bus of its own, as a desktop session has; ended when this goes.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& folder);
  // "DBUS_SESSION_BUS_ADDRESS=unix:path=...", for a program's environment.
  std::string variable() const { return "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket_.string(); }

 private:
  std::filesystem::path socket_;
  std::optional<Child> daemon_;
};

// The program, started the way a user starts it, with its own home, caches and WSL simulator.
class ProgramRun {
 public:
  // `environment` adds to the program's own ("NAME=value"); `sim_switches` are the
  // simulator's fault switches (KIND.hang and the like), there before the program starts.
  ProgramRun(const std::filesystem::path& executable, std::vector<std::string> args,
             bool with_display = true, const std::vector<std::string>& environment = {},
             const std::vector<std::string>& sim_switches = {});

  const std::filesystem::path& work() const { return temp_.path(); }
  std::filesystem::path sim_log() const { return temp_.path() / "sim" / "log"; }
  // The simulator's log, one JSON array per wsl.exe invocation.
  std::vector<nlohmann::json> wsl_calls() const;
  std::string output() const { return read_file(temp_.path() / "program.log"); }
  // Where the simulator's fault switches go (KIND.hang and the like).
  std::filesystem::path sim_state() const { return temp_.path() / "sim"; }
  // The simulator's hung invocations and running desktops, by process id.
  std::vector<pid_t> sim_processes() const;
  Child& program() { return *program_; }
  // The program started again beside the first, in the same session; its output goes to
  // output().
  Child& start_again(std::vector<std::string> args);
  XClient& x() { return *x_; }
  const std::string& display() const { return display_->name(); }

 private:
  TempDir temp_;
  std::filesystem::path executable_;
  std::vector<std::string> environment_;
  std::optional<VirtualDisplay> display_;
  std::optional<Child> program_;
  std::vector<std::unique_ptr<Child>> again_;
  std::optional<XClient> x_;
};

}  // namespace velmora::window_test
