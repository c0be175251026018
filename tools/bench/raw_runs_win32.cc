// The floor under `velmora-invoke status` on Windows (and under Wine): the two wsl.exe runs
// that `status` makes, done with nothing but CreatePipe, CreateProcessW and a wait, in a
// program that starts like velmora-invoke.exe. The bench times the two programs against each
// other, so that what the run layer adds shows apart from what starting processes costs.
//
//   raw-runs.exe WSL_EXE [--console-host-free]
//
// Run 1: WSL_EXE --list --running --quiet, standard input on NUL, output and error on
// anonymous pipes, read to their end (one after the other: the listing is far smaller than a
// pipe's buffer).
// Run 2: WSL_EXE -d velmora -- pgrep -x labwc, everything on NUL, its exit code awaited.
// Both with the run layer's creation flags; with --console-host-free without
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
  {
    Owned out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inheritable, 0)) {
      return 1;
    }
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Owned listing;
    if (!run(program, name + L" --list --running --quiet", null_in.get(), out_write.get(),
             err_write.get(), listing)) {
      return 1;
    }
    out_write.close();
    err_write.close();
    read_to_end(out_read.get());
    read_to_end(err_read.get());
    WaitForSingleObject(listing.get(), INFINITE);
  }
  Owned probe;
  if (!run(program, name + L" -d velmora -- pgrep -x labwc", null_in.get(), null_out.get(),
           null_out.get(), probe)) {
    return 1;
  }
  WaitForSingleObject(probe.get(), INFINITE);
  return 0;
}
