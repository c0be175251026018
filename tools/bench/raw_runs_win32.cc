// The floor under `velmora-invoke status` and `velmora.exe status` on Windows (and under
// Wine): the wsl.exe runs that `status` makes with the distribution running, done with nothing
// but CreatePipe, CreateProcessW and a wait, in a program that starts like them. The bench
// times the programs against each other, so that what the run layer adds shows apart from what
// starting processes costs.
//
//   raw-runs.exe WSL_EXE [--console-host-free]
//
// Runs 1 and 2, started together: WSL_EXE --list --running --quiet and WSL_EXE -l -q,
// standard input on NUL, output and error on anonymous pipes. Run 1 is read to its end (one
// stream after the other: the listing is far smaller than a pipe's buffer) and awaited, then
// Run 3: WSL_EXE -d velmora -- pgrep -x labwc, everything on NUL, its exit code awaited; then
// run 2 is read and awaited. All with the run layer's creation flags; with --console-host-free without
// CREATE_NO_WINDOW, so that Wine starts no hidden console host for the child (a figure that
// shows what that host costs). Exit status 0 when both ran, 1 when one could not, 64 for
// unusable arguments.

#include <windows.h>

#include <string>

namespace {

DWORD creation_flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;

// Closed when it goes out of scope; nothing else.
class Owned {
 public:
  explicit Owned(HANDLE handle = nullptr) : handle_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { close(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

bool run(const std::wstring& program, std::wstring command_line, HANDLE in, HANDLE out, HANDLE err,
         Owned& process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, creation_flags,
                      nullptr, nullptr, &startup, &created)) {
    return false;
  }
  CloseHandle(created.hThread);
  *process.out() = created.hProcess;
  return true;
}

void read_to_end(HANDLE pipe) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[2]) == L"--console-host-free") {
    creation_flags = CREATE_UNICODE_ENVIRONMENT;
  } else if (argc != 2) {
    return 64;
  }
  const std::wstring program = argv[1];
  const std::wstring name = L"\"wsl.exe\"";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const Owned null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
  const Owned null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_in.valid() || !null_out.valid()) return 1;
  // A listing under way: the process and the program's ends of its two pipes.
  struct Listing {
    Owned process, out_read, err_read;
  };
  const auto start_listing = [&](const wchar_t* args, Listing& listing) {
    Owned out_write, err_write;
    if (!CreatePipe(listing.out_read.out(), out_write.out(), &inheritable, 0) ||
        !CreatePipe(listing.err_read.out(), err_write.out(), &inheritable, 0)) {
      return false;
    }
    SetHandleInformation(listing.out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(listing.err_read.get(), HANDLE_FLAG_INHERIT, 0);
    return run(program, name + args, null_in.get(), out_write.get(), err_write.get(),
               listing.process);
  };
  const auto finish_listing = [](Listing& listing) {
    read_to_end(listing.out_read.get());
    read_to_end(listing.err_read.get());
    WaitForSingleObject(listing.process.get(), INFINITE);
  };
  Listing running, registered;
  if (!start_listing(L" --list --running --quiet", running) ||
      !start_listing(L" -l -q", registered)) {
    return 1;
  }
  finish_listing(running);
  Owned probe;
  if (!run(program, name + L" -d velmora -- pgrep -x labwc", null_in.get(), null_out.get(),
           null_out.get(), probe)) {
    return 1;
  }
  WaitForSingleObject(probe.get(), INFINITE);
  finish_listing(registered);
  return 0;
}
