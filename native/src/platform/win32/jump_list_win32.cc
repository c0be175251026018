// The jump list of the task bar and the Start menu, kept by the shell for an AppUserModelID.

#include "platform/win32/jump_list_win32.h"

#include <objbase.h>
#include <propsys.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/os_error_win32.h"
#include "platform/win32/wide_win32.h"

namespace velmora {
namespace win32 {
namespace {

// "ICustomDestinationList.BeginList: Access is denied. (0x80070005)"
Failure failed(const char* call, HRESULT result) {
  std::string message = system_message(static_cast<DWORD>(result));
  // The system's texts end with a full stop, which would stand in the middle of the line once the
  // code follows, so "Access is denied." goes in without it.
  if (message.ends_with('.')) message.pop_back();
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return Failure{std::string(call) + ": " + (message.empty() ? "error" : message) + " (" + code +
                 ")"};
}

// A string property value, freed with the value.
class StringValue {
 public:
  // The value is made empty first, so the destructor can clear it even when the allocation fails.
  // The type is set only once the text is in place, and made() goes by that type.
  explicit StringValue(const std::wstring& text) {
    PropVariantInit(&value_);
    // Counts the terminator and is in bytes: "Open Velmora" has 12 characters and takes 26.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // PropVariantClear frees a VT_LPWSTR with CoTaskMemFree, so the text must come from the
    // matching allocator.
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return;
    std::memcpy(copy, text.c_str(), bytes);
    value_.vt = VT_LPWSTR;
    value_.pwszVal = copy;
  }
  ~StringValue() { PropVariantClear(&value_); }
  // A copy would hold the same pointer, and the text would be freed twice.
  StringValue(const StringValue&) = delete;
  StringValue& operator=(const StringValue&) = delete;
  bool made() const { return value_.vt == VT_LPWSTR; }
  const PROPVARIANT& get() const { return value_; }

 private:
  PROPVARIANT value_;
};

// The tasks as the list reads them: the list asks for no more than an IObjectArray, and this
// one needs no class of the shell's registered for it.
class LinkArray final : public IObjectArray {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IObjectArray) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IObjectArray*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after `delete this`.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT>(links_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(UINT index, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (index >= links_.size()) return E_INVALIDARG;
    // The caller gets a reference of its own through QueryInterface; the one held in links_ stays
    // with the array.
    return links_[index]->QueryInterface(iid, out);
  }

  // Takes over the reference.
  void add(IShellLinkW* link) { links_.emplace_back(link); }

 private:
  struct Releaser {
    void operator()(IShellLinkW* link) const { link->Release(); }
  };
  // Private, so that only Release can end the object; a plain `delete` or a LinkArray on the stack
  // does not compile.
  ~LinkArray() = default;

  // Starts at one, the reference of whoever called `new`.
  std::atomic<ULONG> references_{1};
  std::vector<std::unique_ptr<IShellLinkW, Releaser>> links_;
};

// Makes one shell link and hands it to `links` as the last step. A failure on the way returns
// before that, so the array never holds a half-made link, and ComRef releases the one begun.
Outcome add_link(LinkArray& links, const std::wstring& program, const JumpTask& task) {
  const std::optional<std::wstring> arguments = to_wide(task.arguments);
  const std::optional<std::wstring> title = to_wide(task.title);
  const std::optional<std::wstring> description = to_wide(task.description);
  if (!arguments || !title || !description) return Failure{"a task's text is not UTF-8"};
  ComRef<IShellLinkW> link;
  if (const HRESULT made = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IShellLinkW, link.put());
      FAILED(made)) {
    return failed("CoCreateInstance(ShellLink)", made);
  }
  if (const HRESULT set = link->SetPath(program.c_str()); FAILED(set)) {
    return failed("IShellLinkW.SetPath", set);
  }
  if (const HRESULT set = link->SetArguments(arguments->c_str()); FAILED(set)) {
    return failed("IShellLinkW.SetArguments", set);
  }
  if (const HRESULT set = link->SetIconLocation(program.c_str(), 0); FAILED(set)) {
    return failed("IShellLinkW.SetIconLocation", set);
  }
  if (const HRESULT set = link->SetDescription(description->c_str()); FAILED(set)) {
    return failed("IShellLinkW.SetDescription", set);
  }
  // The list shows the title of the property store, not a file name.
  ComRef<IPropertyStore> properties;
  if (const HRESULT got = link->QueryInterface(IID_IPropertyStore, properties.put()); FAILED(got)) {
    return failed("IShellLinkW.QueryInterface(IPropertyStore)", got);
  }
  const StringValue value(*title);
  if (!value.made()) return failed("CoTaskMemAlloc", E_OUTOFMEMORY);
  if (const HRESULT set = properties->SetValue(kTitleProperty, value.get()); FAILED(set)) {
    return failed("IPropertyStore.SetValue(System.Title)", set);
  }
  // A property store keeps what SetValue was given as pending until Commit, so without this the
  // link would have no title.
  if (const HRESULT committed = properties->Commit(); FAILED(committed)) {
    return failed("IPropertyStore.Commit", committed);
  }
  // The array takes over one reference and `link` gives up another when it leaves scope. Without
  // this extra one the array would be left with a released link.
  link->AddRef();
  links.add(link.get());
  return Done{};
}

// COM for this thread, for as long as the list is set; a thread that has it already keeps it.
class ComForThisThread {
 public:
  ComForThisThread()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForThisThread() {
    // Each successful CoInitializeEx needs its own CoUninitialize, also when it answers S_FALSE
    // because COM was there already. RPC_E_CHANGED_MODE added nothing, so undoing it would take
    // COM away from the code that set it up.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;
  // Set up here, or already there in the other model, which serves as well.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

class ShellJumpList final : public JumpList {
 public:
  Outcome set_tasks(const std::string& app_id, const std::string& program,
                    const std::vector<JumpTask>& tasks) override {
    // Declared before `list`, so it is destroyed after it: the interface is released while COM is
    // still up.
    const ComForThisThread com;
    if (!com.usable()) return failed("CoInitializeEx", com.result());
    ComRef<ICustomDestinationList> list;
    if (const HRESULT made = CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_ICustomDestinationList, list.put());
        FAILED(made)) {
      return failed("CoCreateInstance(DestinationList)", made);
    }
    return set_jump_tasks(*list.get(), app_id, program, tasks);
  }
};

}  // namespace

// Works in two stages. Whatever can be refused without the shell, such as missing arguments or bad
// UTF-8 in the two names, is refused first and leaves the list untouched. From BeginList on, each
// failure goes through `abort`.
Outcome set_jump_tasks(ICustomDestinationList& list, const std::string& app_id,
                       const std::string& program, const std::vector<JumpTask>& tasks) {
  for (const JumpTask& task : tasks) {
    if (task.arguments.empty()) return Failure{"the task \"" + task.title + "\" has no arguments"};
  }
  const std::optional<std::wstring> wide_app_id = to_wide(app_id);
  const std::optional<std::wstring> wide_program = to_wide(program);
  if (!wide_app_id || !wide_program) return Failure{"the application or program is not UTF-8"};

  // The list of a program with an AppUserModelID of its own is found only by it, and only
  // before BeginList.
  if (const HRESULT set = list.SetAppID(wide_app_id->c_str()); FAILED(set)) {
    return failed("ICustomDestinationList.SetAppID", set);
  }
  UINT slots = 0;
  ComRef<IObjectArray> removed;
  if (const HRESULT begun = list.BeginList(&slots, IID_IObjectArray, removed.put());
      FAILED(begun)) {
    return failed("ICustomDestinationList.BeginList", begun);
  }
  // The result of AbortList is dropped on purpose, so the caller learns of the step that failed
  // first.
  const auto abort = [&list](Failure failure) -> Outcome {
    list.AbortList();
    return failure;
  };
  // Owns the reference the array starts with and gives it back through Release, as the destructor
  // is private. A list that takes a reference of its own can keep the array past this function.
  const std::unique_ptr<LinkArray, void (*)(LinkArray*)> array(
      new LinkArray, [](LinkArray* links) { links->Release(); });
  for (const JumpTask& task : tasks) {
    if (Outcome added = add_link(*array, *wide_program, task); !added) {
      return abort(Failure{added.error()});
    }
  }
  if (const HRESULT added = list.AddUserTasks(array.get()); FAILED(added)) {
    return abort(failed("ICustomDestinationList.AddUserTasks", added));
  }
  if (const HRESULT committed = list.CommitList(); FAILED(committed)) {
    return abort(failed("ICustomDestinationList.CommitList", committed));
  }
  return Done{};
}

}  // namespace win32

std::unique_ptr<JumpList> make_system_jump_list() {
  return std::make_unique<win32::ShellJumpList>();
}

// Asks again with a buffer twice as large until the path fits: 260 characters, then 520, then
// 1040. A length equal to the buffer's size means the path was cut, so only a smaller one is
// accepted.
Expected<std::string> own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return win32::last_error_failure();
    // A buffer that is too small holds a cut path and the count of the whole buffer.
    if (length < path.size()) {
      // Drops the unused zeros behind the path, which would otherwise become part of the string.
      path.resize(length);
      const std::optional<std::string> text = win32::to_utf8(path);
      if (!text) return Failure{"the program's path is not valid Unicode"};
      return *text;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace velmora
