// Process creation on Windows with CreateProcessW.
//
// - Lookup: the rule of platform/process.h (program_search_folders, find_program).
// - Command line: the name as the caller wrote it, quoted, then the arguments in the form
//   that the C runtime splits back into the same texts (base/command_line.h).
// - Standard handles: NUL (inheritable) wherever nothing is captured; a captured stream is a
//   pipe whose child end alone is inheritable. The pipes are named pipes with a random name
//   and one instance, the form that anonymous pipes take inside Windows, because only those
//   can be read with overlapped I/O: both are drained at once from this thread.
// - CreateProcessW gets the found path as application name, handle inheritance limited to
//   the three standard handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), and only
//   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT besides the flag for that list; the
//   environment and the current folder are ours. Our copies of the child's ends are closed
//   as soon as the process exists.
// - Each run's child starts suspended and goes into a job of the run's own that ends every
//   process in it when its handle closes, so that what the child starts ends with the run
//   too. Windows 8 and later nest jobs, so this holds also when the program itself runs in
//   one; where the child cannot join (a job that forbids it on older systems), the run ends
//   its own child alone.
// - A run whose WaitLimit expires ends its job (or its child) and fails with the description
//   of ERROR_TIMEOUT; without a limit the runs wait however long it takes. The runner's stop
//   ends a run the same way, failing with kRunStopped. A run that fails after the child
//   started ends the child too: nothing outlives a run but a detached start. A captured
//   stream that passes kCaptureLimit is such a failure (kOutputTooLarge). A captured run
//   whose child has exited reads on for kExitGrace while something else holds a pipe.
// - start_capture starts the child and keeps the pipes; they are read only once the answer
//   is asked for, so a child with more to say than a pipe holds waits until then. Let go
//   unanswered, the run ends its job (or its child).
// - A detached start joins no job of ours and, when the program runs in a job that lets
//   children break away, breaks away from it, so that it outlives a job that ends with the
//   program (a terminal, a launcher, a test runner).

#define _CRT_RAND_S  // rand_s, for the pipe names
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/command_line.h"
#include "base/deadline.h"
#include "base/stop_signal.h"
#include "platform/process.h"
#include "platform/win32/handle_win32.h"
#include "platform/win32/os_error_win32.h"
#include "platform/win32/path_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/wide_win32.h"

namespace velmora {

namespace win32 {
namespace {

// GetModuleFileNameW, GetSystemDirectoryW and friends, which give no size up front.
template <class Call>
std::wstring grown_text(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return {};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(std::max<std::size_t>(length + 1, text.size() * 2));
  }
}

std::wstring executable_folder() {
  std::wstring path = grown_text([](wchar_t* buffer, DWORD size) -> DWORD {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
    return length == size ? size : length;  // truncated: ask for more room
  });
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  path.resize(slash);
  return path;
}

std::wstring path_variable() {
  return grown_text(
      [](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(L"PATH", buffer, size); });
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::vector<std::wstring> program_search_folders() {
  std::vector<std::wstring> folders;
  const auto add = [&](std::wstring folder) {
    if (is_fully_qualified(folder)) folders.push_back(std::move(folder));
  };
  add(executable_folder());
  add(grown_text([](wchar_t* buffer, DWORD size) { return ::GetSystemDirectoryW(buffer, size); }));
  add(grown_text([](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); }));
  const std::wstring path = path_variable();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    add(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::optional<std::wstring> find_program(std::wstring_view name,
                                         const std::vector<std::wstring>& folders) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_of(L"\\/:") != std::wstring_view::npos) return std::wstring(name);
  for (const std::wstring& folder : folders) {
    std::wstring candidate = join(folder, name);
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace win32

namespace {

using win32::Handle;
using win32::last_error_failure;
using win32::os_failure;

// ---- Handles for the child ---------------------------------------------------------------

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

Expected<Handle> open_null(DWORD access) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  Handle null(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                            OPEN_EXISTING, 0, nullptr));
  if (!null.valid()) return last_error_failure();
  return null;
}

// Standard input on NUL for reading, output and error on it for writing; all inheritable.
struct NullDevices {
  Handle in;
  Handle out;
};

Expected<NullDevices> open_null_devices() {
  auto in = open_null(GENERIC_READ);
  if (!in) return Failure{in.error()};
  auto out = open_null(GENERIC_WRITE);
  if (!out) return Failure{out.error()};
  return NullDevices{std::move(in).value(), std::move(out).value()};
}

struct Pipe {
  Handle ours;       // read end, overlapped, not inherited
  Handle child_end;  // write end, inheritable
};

std::wstring random_pipe_name() {
  unsigned int parts[2] = {0, 0};
  for (unsigned int& part : parts) {
    if (rand_s(&part) != 0) part = ::GetTickCount();
  }
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\velmora-%lu-%lu-%08x%08x",
                ::GetCurrentProcessId(), ::GetCurrentThreadId(), parts[0], parts[1]);
  return name;
}

Expected<Pipe> make_pipe() {
  constexpr DWORD kBufferSize = 64 * 1024;
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    const std::wstring name = random_pipe_name();
    // One instance, made by us: nobody else can have it open or connect to it after us.
    Handle ours(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kBufferSize, 0, nullptr));
    if (!ours.valid()) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_ACCESS_DENIED && attempt < kAttempts) continue;  // name taken
      return os_failure(code);
    }
    SECURITY_ATTRIBUTES attributes = inheritable();
    Handle child_end(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_end.valid()) return last_error_failure();
    return Pipe{std::move(ours), std::move(child_end)};
  }
}

// ---- Waiting -----------------------------------------------------------------------------

// A started child that is ended unless it is seen to exit (or is let go), with its job.
class Child {
 public:
  explicit Child(Handle process) : process_(std::move(process)) {}
  Child(Child&&) = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (running_ && process_.valid()) {
      if (job_.valid()) {
        ::TerminateJobObject(job_.get(), 1);
      } else {
        ::TerminateProcess(process_.get(), 1);
      }
      // Ending only starts the end; give it a moment to finish.
      ::WaitForSingleObject(process_.get(), 5000);
    }
    // job_ closes here too, which ends whatever the child left behind.
  }

  HANDLE get() const { return process_.get(); }
  void hold_job(Handle job) { job_ = std::move(job); }
  // A detached child runs on by itself; only our handle to it is closed.
  void let_go() { running_ = false; }

  Expected<std::uint32_t> wait_for_exit(const Deadline& deadline, HANDLE stop) {
    const HANDLE handles[2] = {process_.get(), stop};
    switch (::WaitForMultipleObjects(2, handles, FALSE,
                                     deadline.wait_ms<DWORD>(INFINITE, INFINITE - 1))) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_OBJECT_0 + 1:
        return Failure{kRunStopped};
      case WAIT_TIMEOUT:
        return os_failure(ERROR_TIMEOUT);
      default:
        return last_error_failure();
    }
    running_ = false;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return last_error_failure();
    return static_cast<std::uint32_t>(code);
  }

 private:
  Handle process_;
  Handle job_;
  bool running_ = true;
};

// An event that is set when the program stops its runs, for as long as this lives.
class StopEvent {
 public:
  static Expected<StopEvent> subscribe(StopSignal& signal) {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return last_error_failure();
    auto subscription = signal.subscribe([handle = event.get()] { ::SetEvent(handle); });
    if (!subscription) return Failure{kRunStopped};
    return StopEvent(std::move(event), std::move(*subscription));
  }

  HANDLE get() const { return event_.get(); }

 private:
  StopEvent(Handle event, StopSignal::Subscription subscription)
      : event_(std::move(event)), subscription_(std::move(subscription)) {}

  Handle event_;
  // Gone before the event: the waker sets it.
  StopSignal::Subscription subscription_;
};

// Reads one pipe with overlapped I/O into a text, until the child's end is closed.
class PipeReader {
 public:
  PipeReader(Handle pipe, Handle event, std::string& sink)
      : pipe_(std::move(pipe)), event_(std::move(event)), sink_(sink) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // A read still under way writes into our buffer: cancel it and wait until it has let go.
  ~PipeReader() {
    if (pending_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
    }
  }

  bool finished() const { return finished_; }
  HANDLE event() const { return event_.get(); }

  // Reads what is there and starts the next read; returns with a read pending or at the end.
  Outcome read_more() {
    for (;;) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      if (!::ReadFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                      &overlapped_)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_IO_PENDING) {
          pending_ = true;
          return Done{};
        }
        return ended_or_failed(code);
      }
      if (auto collected = collect(); !collected || finished_) return collected;
    }
  }

  // After the event fired.
  Outcome on_signaled() {
    pending_ = false;
    if (auto collected = collect(); !collected || finished_) return collected;
    return read_more();
  }

 private:
  Outcome collect() {
    DWORD got = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE)) {
      return ended_or_failed(::GetLastError());
    }
    if (!append_captured(sink_, std::string_view(buffer_.data(), got))) {
      return Failure{kOutputTooLarge};
    }
    return Done{};
  }

  Outcome ended_or_failed(DWORD code) {
    if (code != ERROR_BROKEN_PIPE) return os_failure(code);
    finished_ = true;
    return Done{};
  }

  Handle pipe_;
  Handle event_;
  std::string& sink_;
  OVERLAPPED overlapped_{};
  std::array<char, 64 * 1024> buffer_{};
  bool pending_ = false;
  bool finished_ = false;
};

// ---- Starting ----------------------------------------------------------------------------

struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// The attribute list that limits inheritance to the child's standard handles: with handle
// inheritance on, a child would otherwise get every inheritable handle of this process,
// such as the pipe ends of another run. Each handle is named once (output and error are
// often the same NUL handle, and the list refuses doubles).
class InheritOnly {
 public:
  explicit InheritOnly(StandardHandles handles) {
    for (const HANDLE handle : {handles.input, handles.output, handles.error}) {
      if (std::find(handles_.begin(), handles_.begin() + count_, handle) ==
          handles_.begin() + count_) {
        handles_[count_++] = handle;
      }
    }
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (ready_) ::DeleteProcThreadAttributeList(list());
  }

  // The list holds a pointer to handles_, so this object stays put until the child exists.
  Outcome prepare() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return last_error_failure();
    ready_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     count_ * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error_failure();
    }
    return Done{};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::array<HANDLE, 3> handles_{};
  std::size_t count_ = 0;
  std::unique_ptr<std::byte[]> storage_;
  bool ready_ = false;
};

// Closing the last handle of this job ends every process in it. A process in it may still
// start one outside it on purpose (CREATE_BREAKAWAY_FROM_JOB), as this runner's own detached
// start does when the program it runs in is itself run this way.
Handle make_run_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    job.reset();
  }
  return job;
}

bool runs_in_a_job() {
  BOOL in_job = FALSE;
  return ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) && in_job;
}

enum class Placement {
  run_job,   // ends with the run
  detached,  // outside every job that would end it with us, where the system lets it out
};

Expected<Child> start_child(const std::string& program, const std::vector<std::string>& args,
                            StandardHandles handles, Placement placement) {
  const auto name = win32::to_wide(program);
  if (!name) return Failure{kProgramNotFound};
  const auto path = win32::find_program(*name, win32::program_search_folders());
  if (!path) return Failure{kProgramNotFound};
  auto command_line = win32::to_wide(windows_command_line(program, args));
  if (!command_line) return os_failure(ERROR_NO_UNICODE_TRANSLATION);
  InheritOnly inherited(handles);
  if (auto prepared = inherited.prepare(); !prepared) return Failure{prepared.error()};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = inherited.list();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (placement == Placement::run_job) flags |= CREATE_SUSPENDED;
  const bool break_away = placement == Placement::detached && runs_in_a_job();
  if (break_away) flags |= CREATE_BREAKAWAY_FROM_JOB;
  PROCESS_INFORMATION created{};
  const auto create = [&](DWORD creation_flags) {
    return ::CreateProcessW(path->c_str(), command_line->data(), nullptr, nullptr, TRUE,
                            creation_flags, nullptr, nullptr, &startup.StartupInfo, &created);
  };
  bool started = create(flags);
  // A job that lets no child break away refuses the flag; the child then stays in it, as
  // every child of a program in such a job does.
  if (!started && break_away && ::GetLastError() == ERROR_ACCESS_DENIED) {
    started = create(flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB));
  }
  if (!started) return last_error_failure();
  Handle thread(created.hThread);
  Child child{Handle(created.hProcess)};
  if (placement == Placement::run_job) {
    Handle job = make_run_job();
    if (job.valid() && ::AssignProcessToJobObject(job.get(), child.get())) {
      child.hold_job(std::move(job));
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return last_error_failure();
  }
  return child;
}

// Our copies of the NUL handles close on return, once the child holds its own.
Expected<Child> start_on_null_devices(const std::string& program,
                                      const std::vector<std::string>& args, Placement placement) {
  const auto null = open_null_devices();
  if (!null) return Failure{null.error()};
  return start_child(program, args, {null->in.get(), null->out.get(), null->out.get()}, placement);
}

Expected<Handle> make_event() {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return last_error_failure();
  return event;
}

// Both pipes until each has ended, whichever has data first; once the child has exited, for
// the grace at most.
Outcome drain(PipeReader& out, PipeReader& err, const Deadline& deadline, HANDLE process,
              HANDLE stop) {
  PipeReader* readers[2] = {&out, &err};
  for (PipeReader* reader : readers) {
    if (auto started = reader->read_more(); !started) return started;
  }
  std::optional<Deadline> grace;
  for (;;) {
    HANDLE events[4];
    PipeReader* waiting[2];
    DWORD reading = 0;
    for (PipeReader* reader : readers) {
      if (reader->finished()) continue;
      events[reading] = reader->event();
      waiting[reading++] = reader;
    }
    if (reading == 0) return Done{};
    // Ready pipes come first: the lowest index wins when several are signalled.
    DWORD count = reading;
    events[count++] = stop;
    if (!grace) events[count++] = process;
    const Deadline& limit = grace ? *grace : deadline;
    const DWORD result = ::WaitForMultipleObjects(count, events, FALSE,
                                                  limit.wait_ms<DWORD>(INFINITE, INFINITE - 1));
    if (result == WAIT_TIMEOUT) {
      if (grace) return Done{};
      return os_failure(ERROR_TIMEOUT);
    }
    if (result >= WAIT_OBJECT_0 + count) return last_error_failure();
    const DWORD index = result - WAIT_OBJECT_0;
    if (index < reading) {
      if (auto more = waiting[index]->on_signaled(); !more) return more;
    } else if (index == reading) {
      return Failure{kRunStopped};
    } else {
      grace = deadline.capped(kExitGrace);
    }
  }
}

// A captured run's child from its start to its answer; its job ends it when it is let go
// unanswered. Heap-held: the readers write into its own strings.
class Win32PendingCapture final : public PendingCapture {
 public:
  Win32PendingCapture(Deadline deadline, StopEvent stop, Child child, Handle out_pipe,
                      Handle out_event, Handle err_pipe, Handle err_event)
      : deadline_(deadline),
        stop_(std::move(stop)),
        child_(std::move(child)),
        out_(std::move(out_pipe), std::move(out_event), run_.stdout_bytes),
        err_(std::move(err_pipe), std::move(err_event), run_.stderr_bytes) {}
  Win32PendingCapture(const Win32PendingCapture&) = delete;
  Win32PendingCapture& operator=(const Win32PendingCapture&) = delete;

  Expected<CapturedRun> wait() override {
    if (answered_) return Failure{kAlreadyAnswered};
    answered_ = true;
    if (auto drained = drain(out_, err_, deadline_, child_.get(), stop_.get()); !drained) {
      return Failure{drained.error()};
    }
    const auto exit_code = child_.wait_for_exit(deadline_, stop_.get());
    if (!exit_code) return Failure{exit_code.error()};
    run_.exit_code = *exit_code;
    return std::move(run_);
  }

 private:
  const Deadline deadline_;
  StopEvent stop_;
  // Ended after the readers have let go of their reads.
  Child child_;
  CapturedRun run_;
  PipeReader out_;
  PipeReader err_;
  bool answered_ = false;
};

class Win32ProcessRunner final : public ProcessRunner {
 public:
  explicit Win32ProcessRunner(std::shared_ptr<StopSignal> stop) : stop_(std::move(stop)) {}

  Expected<std::uint32_t> run_and_wait(const std::string& program,
                                       const std::vector<std::string>& args,
                                       WaitLimit limit) override {
    const Deadline deadline(limit);
    const auto stop = StopEvent::subscribe(*stop_);
    if (!stop) return Failure{stop.error()};
    auto child = start_on_null_devices(program, args, Placement::run_job);
    if (!child) return Failure{child.error()};
    return child.value().wait_for_exit(deadline, stop->get());
  }

  Expected<CapturedRun> run_and_capture(const std::string& program,
                                        const std::vector<std::string>& args,
                                        WaitLimit limit) override {
    return start_capture(program, args, limit)->wait();
  }

  std::unique_ptr<PendingCapture> start_capture(const std::string& program,
                                                const std::vector<std::string>& args,
                                                WaitLimit limit) override {
    const auto failed = [](Failure failure) -> std::unique_ptr<PendingCapture> {
      return std::make_unique<AnsweredCapture>(std::move(failure));
    };
    const Deadline deadline(limit);
    auto stop = StopEvent::subscribe(*stop_);
    if (!stop) return failed(Failure{stop.error()});
    auto null_in = open_null(GENERIC_READ);
    if (!null_in) return failed(Failure{null_in.error()});
    auto out_pipe = make_pipe();
    if (!out_pipe) return failed(Failure{out_pipe.error()});
    auto err_pipe = make_pipe();
    if (!err_pipe) return failed(Failure{err_pipe.error()});
    auto out_event = make_event();
    if (!out_event) return failed(Failure{out_event.error()});
    auto err_event = make_event();
    if (!err_event) return failed(Failure{err_event.error()});

    auto child = start_child(program, args,
                             {null_in->get(), out_pipe->child_end.get(), err_pipe->child_end.get()},
                             Placement::run_job);
    if (!child) return failed(Failure{child.error()});
    // Our copies of the child's ends close here, so each pipe ends with the child.
    return std::make_unique<Win32PendingCapture>(
        deadline, std::move(stop).value(), std::move(child).value(),
        std::move(out_pipe.value().ours), std::move(out_event).value(),
        std::move(err_pipe.value().ours), std::move(err_event).value());
  }

  Outcome start_detached(const std::string& program,
                         const std::vector<std::string>& args) override {
    if (stop_->stopped()) return Failure{kRunStopped};
    auto child = start_on_null_devices(program, args, Placement::detached);
    if (!child) return Failure{child.error()};
    child.value().let_go();
    return Done{};
  }

 private:
  const std::shared_ptr<StopSignal> stop_;
};

}  // namespace

std::unique_ptr<ProcessRunner> make_system_process_runner(std::shared_ptr<StopSignal> stop) {
  return std::make_unique<Win32ProcessRunner>(std::move(stop));
}

}  // namespace velmora
