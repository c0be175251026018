// A stand-in for a Windows program that the tests run in its place (wsl.exe,
// powershell.exe). Built once per program; STANDIN_PREFIX names its environment variables,
// such as VELMORA_STANDIN_WSL_. Each variable is optional, and they act in this order:
//
//   ECHO=FILE      appends a JSON line {"program": ..., "command_line": ..., "args": [...]}
//                  to FILE: this executable's path, the command line as the process got it
//                  and the arguments the C runtime made of it
//   STARTED=FILE   writes the process id, a blank and the thread id to FILE
//   INHERITED=FILE with INHERITED_CANDIDATES=V1,V2,...: writes to FILE those of the handle
//                  values V1, V2, ... (decimal) that this process holds as inheritable
//                  handles, each followed by a blank. A value that the system reused for a
//                  handle of this process's own is not inheritable, so it is not named.
//   GRANDCHILD=FILE starts a copy of this program that holds this one's standard handles and
//                  sleeps for a minute (doing nothing else), and writes the copy's process id
//                  to FILE; as a wsl.exe whose own child outlives it
//   HOLD=FILE      waits until FILE exists (for at most a minute, in case a test died)
//   LISTING=A,B    for "-l -q": each name and CR LF on standard output, in UTF-16LE
//   RUNNING=A,B    the same for "--list --running --quiet" (unset: an empty listing)
//   STDOUT=TEXT    TEXT on standard output, in UTF-8
//   STDERR=TEXT    TEXT on standard error, in UTF-8, or UTF-16LE when STDERR_UTF16=1
//   FLOOD=N        N bytes on standard error, then N on standard output, then N more on
//                  standard error; byte i of each stream is 'a' + i % 26 (stdout) or
//                  'A' + i % 26 (stderr)
//   FLOOD=endless  the same pattern on standard output without end, until a write fails
//   FINISHED=FILE  writes "done" to FILE just before exiting
//   EXIT=CODE      the exit code, 0 to 4294967295 (default 0)

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "json_text.h"
#include "wide_text.h"

#ifndef STANDIN_PREFIX
#error "STANDIN_PREFIX must name the prefix of the stand-in's variables"
#endif

// The arguments reach us as the C runtime splits them, with no wildcard expansion.
extern "C" {
int _dowildcard = 0;
}

namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
  const std::wstring full = std::wstring(STANDIN_PREFIX) + name;
  const DWORD size = GetEnvironmentVariableW(full.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(full.c_str(), value.data(), size);
  value.resize(length);
  return value;
}

// False once a write fails.
bool write_all(DWORD stream, const std::string& bytes) {
  const HANDLE handle = GetStdHandle(stream);
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD done = 0;
    if (!WriteFile(handle, bytes.data() + written, static_cast<DWORD>(bytes.size() - written),
                   &done, nullptr) ||
        done == 0) {
      return false;
    }
    written += done;
  }
  return true;
}

std::string utf16le_of(std::wstring_view text) {
  std::string bytes;
  for (const wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  }
  return bytes;
}

void write_file(const std::wstring& path, const std::string& bytes, bool append) {
  const HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(file);
}

std::string pattern(char first, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(first + i % 26);
  return bytes;
}

// The copy that GRANDCHILD starts: it is told apart by this variable, which only it gets.
constexpr const wchar_t* kSleeper = L"VELMORA_STANDIN_SLEEPER";

void start_grandchild(const std::wstring& pid_file) {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  SetEnvironmentVariableW(kSleeper, L"1");
  PROCESS_INFORMATION created{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &startup, &created)) {
    write_file(pid_file, std::to_string(created.dwProcessId), false);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
  }
  SetEnvironmentVariableW(kSleeper, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (GetEnvironmentVariableW(kSleeper, nullptr, 0) != 0) {
    Sleep(60000);
    ExitProcess(0);
  }
  std::vector<std::wstring> args(argv + 1, argv + argc);

  if (const auto echo = variable(L"ECHO")) {
    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    std::string line = "{\"program\":" + json_string(utf8(program)) +
                       ",\"command_line\":" + json_string(utf8(GetCommandLineW())) + ",\"args\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ',';
      line += json_string(utf8(args[i]));
    }
    write_file(*echo, line + "]}\n", true);
  }
  if (const auto started = variable(L"STARTED")) {
    write_file(*started,
               std::to_string(GetCurrentProcessId()) + " " + std::to_string(GetCurrentThreadId()),
               false);
  }
  if (const auto inherited = variable(L"INHERITED")) {
    std::string held;
    const std::wstring candidates = variable(L"INHERITED_CANDIDATES").value_or(L"");
    std::size_t start = 0;
    while (start < candidates.size()) {
      std::size_t end = candidates.find(L',', start);
      if (end == std::wstring::npos) end = candidates.size();
      const auto value = static_cast<std::uintptr_t>(
          std::wcstoull(candidates.substr(start, end - start).c_str(), nullptr, 10));
      DWORD flags = 0;
      if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) &&
          (flags & HANDLE_FLAG_INHERIT) != 0) {
        held += std::to_string(value) + " ";
      }
      start = end + 1;
    }
    write_file(*inherited, held, false);
  }
  if (const auto grandchild = variable(L"GRANDCHILD")) start_grandchild(*grandchild);
  if (const auto hold = variable(L"HOLD")) {
    for (int waited = 0;
         waited < 60000 && GetFileAttributesW(hold->c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 10) {
      Sleep(10);
    }
  }
  const auto write_listing = [](const std::wstring& names) {
    std::wstring text;
    std::size_t start = 0;
    while (start <= names.size()) {
      std::size_t end = names.find(L',', start);
      if (end == std::wstring::npos) end = names.size();
      text += names.substr(start, end - start) + L"\r\n";
      start = end + 1;
    }
    write_all(STD_OUTPUT_HANDLE, utf16le_of(text));
  };
  if (const auto listing = variable(L"LISTING");
      listing && args == std::vector<std::wstring>{L"-l", L"-q"}) {
    write_listing(*listing);
  }
  if (const auto running = variable(L"RUNNING");
      running && args == std::vector<std::wstring>{L"--list", L"--running", L"--quiet"}) {
    write_listing(*running);
  }
  if (const auto out = variable(L"STDOUT")) write_all(STD_OUTPUT_HANDLE, utf8(*out));
  if (const auto err = variable(L"STDERR")) {
    const bool utf16 = variable(L"STDERR_UTF16") == L"1";
    write_all(STD_ERROR_HANDLE, utf16 ? utf16le_of(*err) : utf8(*err));
  }
  if (variable(L"FLOOD") == L"endless") {
    const std::string block = pattern('a', 26 * 2521);  // about 64 KiB, whole rounds of 26
    while (write_all(STD_OUTPUT_HANDLE, block)) {
    }
  } else if (const auto flood = variable(L"FLOOD")) {
    const std::size_t count = std::wcstoul(flood->c_str(), nullptr, 10);
    write_all(STD_ERROR_HANDLE, pattern('A', count));
    write_all(STD_OUTPUT_HANDLE, pattern('a', count));
    write_all(STD_ERROR_HANDLE, pattern('A', count));
  }
  if (const auto finished = variable(L"FINISHED")) write_file(*finished, "done", false);

  std::uint32_t code = 0;
  if (const auto exit_code = variable(L"EXIT")) {
    code = static_cast<std::uint32_t>(std::wcstoul(exit_code->c_str(), nullptr, 10));
  }
  ExitProcess(code);
}
