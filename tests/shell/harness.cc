/*
 * Starts processes, a private X server, a session bus and the program under test, then observes
 * the program's window through Xlib. Child underlies the rest: it spawns a process in its own
 * group and turns its end into a single number, and the server, the bus and the program are held
 * as Child members. ProgramRun ties them together in a fixed order: folders and environment first,
 * then the display, whose name goes into the environment, then the program, then the X client.
 * Nothing here gets a callback from the program, so waiting for windows, sockets and exits is
 * polling through wait_until.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testkit/sanitizer_settings.h"

extern char** environ;

namespace velmora::window_test {
namespace fs = std::filesystem;

// The condition is checked before the clock, so it runs at least once and a change during the last
// sleep still counts. A slow `done` is not interrupted and can overrun the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

// A file that yields no text reads as "", so a poll can compare contents without first asking
// whether the file exists.
std::string read_file(const fs::path& path) {
  return velmora::testkit::read_text(path.string()).value_or("");
}

Child::Child(const Options& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading standard input gives end of file at once, so a child cannot wait on the terminal of
  // the test run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND without O_TRUNC lets several children share one log, as ProgramRun's first and later
  // starts do: writes go to the end and earlier output stays.
  posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log when it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Duplicating a descriptor onto itself clears its close-on-exec flag in the child only.
  if (options.inherited_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.inherited_fd, options.inherited_fd);
  }
  if (!options.directory.empty()) {
    // This comes after the log is opened, so a relative output path is resolved from the caller's
    // directory, not from this one.
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's own pid, which is what lets the destructor
  // signal -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);

  // The pointers borrow the strings held by `options`, which outlive the spawn call. Both arrays
  // need the closing null pointer.
  std::vector<char*> argv;
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : options.environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);

  // A name without a slash, such as Xvfb, is looked up on PATH. An empty environment list means
  // this process's own environment, not an empty one. The error comes back as the return value,
  // not in errno.
  const int error = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(),
                                 options.environment.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Thrown after the cleanup above. The destructor does not run for a constructor that throws, so
  // a pid_ that names no child is not signalled.
  if (error != 0)
    throw std::runtime_error("cannot start " + options.args[0] + ": " + std::strerror(error));
}

// A child already reaped is not signalled, because its pid may since belong to another process.
// Otherwise the group has 5 s to end after SIGTERM before SIGKILL; the second wait then reaps the
// child.
Child::~Child() {
  if (!running()) return;
  kill(-pid_, SIGTERM);
  if (!wait_for_exit(5s)) {
    kill(-pid_, SIGKILL);
    wait_for_exit(5s);
  }
}

bool Child::running() {
  // A child can be reaped only once. Without the stored status a later waitpid would fail with -1,
  // which the test below would take for a running child.
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // Death by signal is reported as shells do: SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> Child::wait_for_exit(std::chrono::milliseconds limit) {
  // The result can be ignored: running() fills status_ when the child has ended, so after a
  // timeout it is still empty.
  wait_until([this] { return !running(); }, limit);
  return status_;
}

VirtualDisplay::VirtualDisplay(const fs::path& log) {
  int fds[2];
  // With close-on-exec the server gets neither end by default; inherited_fd then keeps just the
  // writing end open in it.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The server writes its display number to fds[1].
  server_.emplace(Child::Options{.args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                          "0", "1280x1024x24", "-nolisten", "tcp"},
                                 .environment = {},
                                 .directory = {},
                                 .output = log,
                                 .inherited_fd = fds[1]});
  // The server must hold the last writing end: if it dies, read then returns 0 and the loop ends
  // instead of sitting out the timeout.
  close(fds[1]);
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  // The number may arrive in pieces, so the newline marks its end. The 20 s apply to one wait for
  // data, not to the whole loop.
  while (number.find('\n') == std::string::npos && poll(&readable, 1, 20'000) > 0) {
    char buffer[32];
    const ssize_t count = read(fds[0], buffer, sizeof buffer);
    if (count <= 0) break;
    number.append(buffer, static_cast<std::size_t>(count));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  // "99\n" becomes ":99".
  name_ = ":" + number.substr(0, number.find('\n'));
}

// --nofork keeps the daemon in the spawned process; if it forked away, Child would watch and
// signal the wrong pid. The socket's file appearing is taken as the sign that the bus is up.
SessionBus::SessionBus(const fs::path& folder) : socket_(folder / "bus") {
  daemon_.emplace(Child::Options{.args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--address=unix:path=" + socket_.string()},
                                 .environment = {},
                                 .directory = {},
                                 .output = folder / "bus.log",
                                 .inherited_fd = -1});
  if (!wait_until([&] { return fs::exists(socket_); })) {
    throw std::runtime_error("dbus-daemon did not start");
  }
}

namespace {

// The header stores the connection as void*, so tests including it do not get Xlib's macros such
// as None and Success.
Display* as_display(void* display) {
  return static_cast<Display*>(display);
}

// Xlib's default handler ends the process on a protocol error. A window may vanish between being
// listed and being asked about; with this handler the request just fails and the caller skips it.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

// The length of 1024 counts 32-bit units, so at most 4096 bytes are read. A property that is
// absent or of another type gives an empty string.
std::string text_property(Display* display, Window window, const char* name, const char* type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                         XInternAtom(display, type, False), &actual_type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

// The property is a run of icons: width, height, then width * height pixels. For sizes 32 and 128
// the second icon starts at 2 + 1024 = 1026 and the scan ends at 1026 + 2 + 16384 = 17412.
std::vector<int> icon_sizes(Display* display, Window window) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<int> sizes;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                         False, XA_CARDINAL, &actual_type, &format, &count, &remaining,
                         &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands out format 32 data as an array of unsigned long, even where that type has 64
    // bits.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= count;) {
      const unsigned long width = values[at], height = values[at + 1];
      // The first icon that is not square ends the scan, and the sizes before it are kept.
      if (width != height) break;
      sizes.push_back(static_cast<int>(width));
      at += 2 + width * height;
    }
  }
  if (data != nullptr) XFree(data);
  return sizes;
}

// Looks only at direct children of the root. The harness starts no window manager that would put
// the window inside a frame, so the program's window is found there.
std::optional<WindowFacts> find_window(Display* display, const std::string& title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<WindowFacts> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    if (text_property(display, children[i], "_NET_WM_NAME", "UTF8_STRING") != title) continue;
    WindowFacts facts;
    facts.id = children[i];
    // The position is relative to the parent, here the root, so it is a screen position: a centred
    // 580 by 560 window on 1280 by 1024 gives 350 and 232.
    facts.x = attributes.x;
    facts.y = attributes.y;
    facts.width = attributes.width;
    facts.height = attributes.height;
    facts.title = title;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, children[i], &hints, &supplied)) {
      // A limit the program did not set stays 0 in the facts.
      if (hints.flags & PMinSize)
        facts.min_width = hints.min_width, facts.min_height = hints.min_height;
      if (hints.flags & PMaxSize)
        facts.max_width = hints.max_width, facts.max_height = hints.max_height;
    }
    facts.theme_variant = text_property(display, children[i], "_GTK_THEME_VARIANT", "UTF8_STRING");
    facts.icon_sizes = icon_sizes(display, children[i]);
    found = facts;
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
  // The handler belongs to the whole process, not to this connection, and stays in place after the
  // client is gone.
  XSetErrorHandler(ignore_x_errors);
}

XClient::~XClient() {
  XCloseDisplay(as_display(display_));
}

int XClient::screen_width() const {
  return DisplayWidth(as_display(display_), 0);
}
int XClient::screen_height() const {
  return DisplayHeight(as_display(display_), 0);
}

std::optional<WindowFacts> XClient::wait_for_window(const std::string& title) {
  std::optional<WindowFacts> facts;
  wait_until([&] {
    facts = find_window(as_display(display_), title);
    // The icon and the hints are set before the window is mapped; the size settles with it.
    return facts.has_value();
  });
  return facts;
}

void XClient::close(unsigned long window) {
  Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // Format 32 means the data is read as longs: the protocol atom first, then the timestamp.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Xlib buffers requests, and nothing here waits for a reply that would send them out.
  XFlush(display);
}

// The point is relative to the window. A failed read gives 0xffffffff, which no colour can equal
// because real values are masked to 24 bits.
unsigned XClient::pixel(unsigned long window, int x, int y) {
  Display* display = as_display(display_);
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xffffffff;
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<unsigned>(value & 0xffffff);
}

// The list is in stacking order from bottom to top, so two lists also differ when windows were
// only restacked. A failed query gives an empty list.
std::vector<unsigned long> XClient::viewable_windows() {
  Display* display = as_display(display_);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> viewable;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return viewable;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      viewable.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return viewable;
}

void XClient::click(int x, int y, unsigned button) {
  Display* display = as_display(display_);
  // The pointer must move first, since a button event takes place wherever the pointer is.
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XFlush(display);
}

unsigned long XClient::cover(int x, int y, int width, int height, unsigned colour) {
  Display* display = as_display(display_);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from placing or framing the cover. The server reads only the attributes
  // named in the mask passed to XCreateWindow.
  attributes.override_redirect = True;
  attributes.background_pixel = colour;
  const Window cover =
      XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, cover);
  // Waits until the server has handled the requests, so the cover is up when the caller goes on.
  XSync(display, False);
  return cover;
}

void XClient::uncover(unsigned long cover) {
  Display* display = as_display(display_);
  XDestroyWindow(display, cover);
  XSync(display, False);
}

// Members are destroyed in reverse order of declaration: the X client, the later starts and the
// program go before the display, and the temporary folder they use goes last.
ProgramRun::ProgramRun(const fs::path& executable, std::vector<std::string> args, bool with_display,
                       const std::vector<std::string>& extra_environment,
                       const std::vector<std::string>& sim_switches)
    : executable_(executable) {
  const fs::path home = temp_.path() / "home";
  const fs::path runtime = temp_.path() / "runtime";
  const fs::path cwd = temp_.path() / "cwd";
  for (const fs::path& folder : {home, runtime, cwd, temp_.path() / "sim"}) {
    fs::create_directories(folder);
  }
  // The XDG rules want the runtime folder open to its owner alone, mode 0700.
  fs::permissions(runtime, fs::perms::owner_all);
  // Opening the stream creates an empty file; the name carries the switch. The folder made above
  // must exist by now.
  for (const std::string& name : sim_switches) std::ofstream(temp_.path() / "sim" / name).flush();

  // Null when PATH is unset, and a null pointer must not be appended to a string.
  const char* path = std::getenv("PATH");
  // This list replaces the caller's environment altogether, so a variable the program needs has to
  // be added here. The simulator's folder leads PATH, so its commands are found before others of
  // the same name.
  std::vector<std::string> environment = {
      "PATH=" + std::string(VELMORA_WSL_SIM_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_STATE_HOME=" + (home / ".local/state").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "VELMORA_WSL_SIM_HOME=" + (temp_.path() / "sim").string(),
      "LANG=C.UTF-8",
      "GDK_BACKEND=x11",
      "NO_AT_BRIDGE=1",
  };
  // The sanitizers' settings (suppressions for the GUI libraries) reach the program too.
  const std::vector<std::string> sanitizers = velmora::testkit::sanitizer_settings();
  environment.insert(environment.end(), sanitizers.begin(), sanitizers.end());
  // Appended, not merged: a name already listed above ends up in the environment twice.
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  // WebKit's sandbox cannot start as root in most containers; a user's run keeps it.
  if (geteuid() == 0) environment.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  if (with_display) {
    // The server picks its number, so DISPLAY is known only once this returns, and it must be in
    // the list before the program starts.
    display_.emplace(temp_.path() / "xvfb.log");
    environment.push_back("DISPLAY=" + display_->name());
  }

  // Kept so that start_again gives later starts the same home, display and bus as the first.
  environment_ = std::move(environment);
  args.insert(args.begin(), executable.string());
  program_.emplace(Child::Options{.args = std::move(args),
                                  .environment = environment_,
                                  .directory = cwd,
                                  .output = temp_.path() / "program.log",
                                  .inherited_fd = -1});
  // Without a display both optionals stay empty, so x() and display() must not be called on such a
  // run.
  if (with_display) x_.emplace(display_->name());
}

Child& ProgramRun::start_again(std::vector<std::string> args) {
  args.insert(args.begin(), executable_.string());
  // Child can be neither copied nor moved. Held by pointer, it stays at its address when the
  // vector grows, so references returned earlier remain valid.
  again_.push_back(std::make_unique<Child>(Child::Options{.args = std::move(args),
                                                          .environment = environment_,
                                                          .directory = temp_.path() / "cwd",
                                                          .output = temp_.path() / "program.log",
                                                          .inherited_fd = -1}));
  return *again_.back();
}

std::vector<pid_t> ProgramRun::sim_processes() const {
  std::vector<pid_t> pids;
  std::error_code error;
  // The error code overload makes a folder that does not exist yet an empty result instead of an
  // exception. The file names are the process ids.
  for (const auto& entry : fs::directory_iterator(sim_state() / "desktops", error)) {
    pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return pids;
}

std::vector<nlohmann::json> ProgramRun::wsl_calls() const {
  std::vector<nlohmann::json> calls;
  std::istringstream lines(read_file(sim_log()));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that does not parse comes back as discarded and is skipped.
    // Tests poll this log while it is being written, so a half-written line is picked up by a
    // later call.
    nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
    if (!call.is_discarded()) calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace velmora::window_test
