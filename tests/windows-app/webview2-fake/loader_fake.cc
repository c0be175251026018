// A stand-in for the WebView2 loader, for the Wine tests only (Wine has no WebView2 runtime):
// built as WebView2Loader.dll from the SDK's own header, it hands the program an environment,
// a controller and a web view that keep no browser behind them. It records what the program
// asks of them, fails any call on request and plays the page's events. Never shipped: a test
// puts it beside a copy of the program.
//
// Environment variables, all optional (paths as Windows paths, e.g. Z:\tmp\log):
//   VELMORA_FAKE_WEBVIEW2_LOG=FILE     one line per call, appended: "NAME ARGS", strings as
//                                      JSON; a failed call ends in " -> 0xHRESULT"; what the
//                                      fake did itself starts with "event", "response",
//                                      "navigation" or "unimplemented"
//   VELMORA_FAKE_WEBVIEW2_FAIL=LIST    calls to fail, ";"-separated: NAME=0xHRESULT fails every
//                                      call, NAME@N=0xHRESULT only the Nth. NAME as logged; an
//                                      asynchronous result is NAME.completed (the HRESULT
//                                      handed to the completion handler)
//   VELMORA_FAKE_WEBVIEW2_LACKS=LIST   interface names, ","-separated, that QueryInterface
//                                      refuses, as an older runtime would
//   VELMORA_FAKE_WEBVIEW2_EVENTS=FILE  the control channel: lines of commands, read as they
//                                      are appended, run one after another on the UI thread
//   VELMORA_FAKE_WEBVIEW2_BODIES=DIR   each answered page request's body saved there under the
//                                      last segment of its path
//   VELMORA_FAKE_WEBVIEW2_VERSION=TEXT the runtime's version (default 131.0.2903.40)
//   VELMORA_FAKE_WEBVIEW2_HOLD=LIST    calls that wait, ";"-separated NAME=FILE: once logged,
//                                      the call returns only when FILE exists, as a runtime
//                                      that takes its time (NAME as logged)
//
// Commands of the control channel:
//   wait MS                    pauses the commands after it
//   await TEXT                 waits until a line of this process's log holds TEXT
//   request URI [CONTEXT [SOURCE]]   a page request (CONTEXT: document, stylesheet, script,
//                              image, fetch, xhr, other; SOURCE: document, shared-worker,
//                              service-worker), answered as the program's filters decide
//   navigate URI|null          a navigation that the page starts (a link, location.href)
//   reload                     the page loads itself again (location.reload())
//   new-window URI             the page asks for a new window
//   message TEXT               a web message from the page's address: TEXT as the page
//                              posted it as a string, with @KEY@ replaced by the key that the
//                              document-created script holds (the text after `key = "`)
//   message-from SOURCE|null TEXT   the same from another address
//   message-padded BYTES TEXT  the same as message, with @PAD@ in TEXT replaced by as many
//                              blanks as make the message BYTES characters long
//   process-failed KIND [REASON [EXIT_CODE]]   KIND: browser-exited, render-exited,
//                              render-unresponsive, frame-render-exited, gpu-exited,
//                              utility-exited; REASON: unexpected, unresponsive, terminated,
//                              crashed, launch-failed, out-of-memory
//   rasterization-scale X      the web view's scale changes to X and it says so

#define CINTERFACE
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WebView2.h"
#include "json_text.h"
#include "wide_text.h"

namespace {

// ---- text ----

std::string json(std::string_view text) {
  return json_string(text);
}

// A null pointer is logged as the bare word null, while a string that happens to hold those four
// letters comes out quoted, so a test can tell a missing argument from a real one.
std::string json(const wchar_t* text) {
  return text == nullptr ? "null" : json(utf8(text));
}

// HRESULT is a signed type, so it goes through unsigned long to print as eight hexadecimal digits.
// E_POINTER, for example, becomes 0x80004003. The text needs 11 characters with its terminator,
// which the buffer of 16 holds.
std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// %g drops trailing zeros and keeps six significant digits, so a factor of 1.0 is logged as "1"
// and 1.25 as "1.25". Tests that compare log lines depend on this form.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A copy the caller frees with CoTaskMemFree, as the runtime hands out strings.
LPWSTR task_string(std::wstring_view text) {
  // One character more than the view holds, because a string_view carries no terminator and the
  // receiver expects one. Three characters of text take four wchar_t.
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

// Asks twice: the first call, without a buffer, returns the size with the terminator, the second
// the length without it, and the resize cuts the value to that. For "131" these are 4 and 3. An
// unset variable gives size 0, a variable set to nothing gives 1, so `present` can be true while
// the value returned is empty.
std::wstring variable(const wchar_t* name, bool* present = nullptr) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (present != nullptr) *present = size != 0;
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Empty parts are dropped, so "a;;b;" yields "a" and "b", and an empty text yields nothing. When
// no separator is left, `end` becomes the text's length and `start` moves one past it, which ends
// the loop after the last part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A filter pattern of the runtime: '*' stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  // The pattern has to cover the whole text: once it is used up, a remaining character means no
  // match. Upper and lower case count as equal, and apart from '*' each character stands for
  // itself, a question mark too.
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    // The star is tried against each possible length, beginning with none. For "a*c" and "abbc",
    // the star sees "bbc" and fails with skip 0 and 1, then with skip 2 the rest "c" meets the
    // pattern's "c" and the match holds.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  // The test for an empty text has to come first, since front() and substr(1) need at least one
  // character. After that one character is taken off both sides and the rest is matched in the
  // same way.
  return !text.empty() && towlower(pattern.front()) == towlower(text.front()) &&
         matches(pattern.substr(1), text.substr(1));
}

// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): what the runtime answers once a web view is closed.
constexpr HRESULT kInvalidState = static_cast<HRESULT>(0x8007139FL);

// ---- objects ----

struct Object;

// One kind of object: its table of methods and the interfaces it answers to.
struct Family {
  // The first interface's name. It begins the log lines for QueryInterface and for unimplemented
  // methods, and query() compares it with a requested name to leave out the log line for that
  // first interface.
  const char* name;
  // Points at a table with static lifetime. The constructor of Object copies this address into the
  // object, so the table must stay valid as long as an object of the family lives.
  const void* vtable;
  // Each interface identifier with the name under which the LACKS list can refuse it. The
  // different versions listed here are answered with the same pointer, because a later version's
  // method table begins with the methods of the earlier ones.
  std::vector<std::pair<const IID*, const char*>> interfaces;
  // Object has no virtual destructor, so the code that drops the last reference can't simply
  // delete an Object pointer. This function knows the real type and runs its destructor.
  void (*destroy)(Object*);
};

// One registration for an event. The pointer stands for one counted reference, taken by
// add_handler and given back either by remove_handler or by the destructor of the object that
// holds the registration.
struct Handler {
  INT64 token;
  IUnknown* handler;
};

// What every object shares. The first member is the method table's address, as COM lays
// out an interface pointer; nothing here is virtual.
struct Object {
  const void* vtable;
  // A new object already counts one reference, the one of whoever created it. Ref's pointer
  // constructor takes that one over without counting again, and code that hands a new object
  // straight to the program passes it on.
  std::atomic<ULONG> references{1};
  const Family* family;
  // Registrations by event name, such as "NavigationStarting", in the order in which they were
  // added. raise() looks up the same name, so the text passed there has to match the one that
  // FAKE_EVENT registers under.
  std::map<std::string, std::vector<Handler>> handlers;

  explicit Object(const Family* of) : vtable(of->vtable), family(of) {}
  // Handlers that the program didn't remove are released here. Without this, a handler registered
  // on a web view would outlive the view and whatever it holds on to would stay too.
  ~Object() {
    for (auto& [name, list] : handlers) {
      for (const Handler& handler : list) handler.handler->lpVtbl->Release(handler.handler);
    }
  }
  // A copied object would hold the same handler pointers without having counted them, and both
  // destructors would then release them.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
};

// Instantiated once per object type and stored in its Family. The cast down to T is what makes the
// derived destructor run, for example the one that releases a response's stream.
template <class T>
void destroy(Object* object) {
  delete static_cast<T*>(object);
}

// Turns the pointer a method was called on back into the fake's object. This works because as()
// hands out the object's own address. T is not checked, so it must be the type whose family the
// method table belongs to; a pointer that the program passes as an argument needs a check first,
// as put_Response makes.
template <class T, class Interface>
T* self(Interface* pointer) {
  return static_cast<T*>(reinterpret_cast<Object*>(pointer));
}

// Only reinterprets the address and counts no reference. Whoever hands the result to the program
// has to see to the count, as give_object does with add_ref.
template <class Interface>
Interface* as(Object* object) {
  return reinterpret_cast<Interface*>(object);
}

void add_ref(Object* object) {
  ++object->references;
}
// Accepts null, so that an empty Ref can be destroyed without a test of its own; add_ref has no
// such check. When the count reaches zero the family's function deletes the object, and the
// pointer is dead from then on.
void release(Object* object) {
  if (object != nullptr && --object->references == 0) object->family->destroy(object);
}

// Owns one reference to an object of the fake.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference that already exists instead of adding one. It fits `new T` directly;
  // for a pointer that somebody else owns, such as `This` in a method, add_ref must come first, or
  // the destructor would give back a reference that was never taken.
  explicit Ref(T* adopted) : object_(adopted) {}
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) add_ref(object_);
  }
  // The argument is a copy with its own reference. After the swap it carries the former object,
  // which is released when the argument goes. Assigning a Ref to itself therefore can't drop the
  // object halfway.
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { release(object_); }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Owns one reference to a COM object of the program's, such as a handler.
class Borrowed {
 public:
  Borrowed() = default;
  // Unlike Ref, this adds a reference of its own, because the pointer comes from the program as an
  // argument and the program keeps its own reference. It lets posted work call a handler after the
  // call that supplied it has returned.
  explicit Borrowed(IUnknown* shared) : object_(shared) {
    if (object_ != nullptr) object_->lpVtbl->AddRef(object_);
  }
  Borrowed(const Borrowed& other) : Borrowed(other.object_) {}
  Borrowed& operator=(Borrowed other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Borrowed() {
    if (object_ != nullptr) object_->lpVtbl->Release(object_);
  }
  // Gives the typed view of the pointer that the caller knows it stored; no QueryInterface is made
  // and no reference is added. The result is good only as long as this Borrowed or another
  // reference lives.
  template <class Interface>
  Interface* as() const {
    return reinterpret_cast<Interface*>(object_);
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  IUnknown* object_ = nullptr;
};

// Every event handler and completion handler is IUnknown and one Invoke with two arguments.
struct AnyHandler;
// The order of the members is the order of the slots in a COM method table: the three of IUnknown,
// then Invoke. raise() calls event handlers of different types through this one layout, passing
// sender and arguments as plain pointers.
struct AnyHandlerMethods {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(AnyHandler*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(AnyHandler*);
  ULONG(STDMETHODCALLTYPE* Release)(AnyHandler*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(AnyHandler*, void*, void*);
};
struct AnyHandler {
  const AnyHandlerMethods* lpVtbl;
};

// ---- the process's fake runtime ----

class Runtime {
 public:
  // Built on first use, by whichever entry point the program calls first. The constructor reads
  // the VELMORA_ variables at that moment, so a change made to them later in the process has no
  // effect.
  static Runtime& get() {
    static Runtime runtime;
    return runtime;
  }

  // Logs a call of the program's and says how it ends: S_OK, or the failure asked for.
  HRESULT call(const std::string& name, const std::string& arguments = {}) {
    std::string line = name;
    if (!arguments.empty()) line += ' ' + arguments;
    HRESULT result = S_OK;
    // Until an environment has been asked for, ui_thread_ is 0 and calls from any thread pass.
    // Afterwards another thread gets RPC_E_WRONG_THREAD. Such a call doesn't reach planned(), so
    // it doesn't use up a number of a NAME@N entry.
    if (ui_thread_ != 0 && GetCurrentThreadId() != ui_thread_) {
      result = RPC_E_WRONG_THREAD;
      line += " on another thread";
    } else {
      result = planned(name);
    }
    if (FAILED(result)) line += " -> " + hex(result);
    log(line);
    // The wait comes after the log line, so a test can see that the call has arrived before it
    // creates the file. It sleeps in steps of 20 ms and handles no messages meanwhile, so the
    // calling thread stands still. A call that is planned to fail is held as well.
    if (const auto held = holds_.find(name); held != holds_.end()) {
      while (GetFileAttributesW(held->second.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    }
    return result;
  }

  // The result for a completion handler: S_OK unless NAME.completed is to fail.
  HRESULT completion(const std::string& name) {
    // Completions are counted under their own name, apart from the call that led to them.
    // "X.completed@2" means the second result handed out for X, whatever number the call itself
    // had. The outcome is chosen when the posted work runs, and a success leaves no line.
    const HRESULT result = planned(name + ".completed");
    if (FAILED(result)) log(name + ".completed -> " + hex(result));
    return result;
  }

  void log(const std::string& line) {
    // The line is kept in memory even when no log file was asked for or could be opened, because
    // the `await` command searches these lines and not the file.
    lines_.push_back(line);
    if (log_ == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(log_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  // Whole names are compared: listing "ICoreWebView2_2" does not also refuse "ICoreWebView2_22".
  bool lacks(const char* interface_name) const {
    return std::find(lacking_.begin(), lacking_.end(), interface_name) != lacking_.end();
  }

  // On the UI thread, after the current call, as the runtime calls back.
  void post(std::function<void()> work) {
    // The work has to be in the queue before the message is posted. One message may run several
    // entries, since run_queue goes on until the queue is empty, and the messages left over then
    // find nothing to do. Work posted from a callback is run by the same loop.
    queue_.push_back(std::move(work));
    if (window_ != nullptr) PostMessageW(window_, WM_APP, 0, 0);
  }

  // Called by the first entry point: that thread is the UI thread from now on.
  void begin_on_this_thread() {
    // Only the first call sets the thread. A program that creates a second environment keeps the
    // window, the timer and the queue of the first.
    if (ui_thread_ != 0) return;
    ui_thread_ = GetCurrentThreadId();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VelmoraFakeWebView2";
    RegisterClassW(&window_class);
    // A message-only window: it is never shown and isn't listed among the top-level windows. Its
    // messages arrive through the program's own message loop, so posted callbacks and commands run
    // only while the program's UI thread handles messages.
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, window_class.hInstance, nullptr);
    // Without a control file no timer is started, and no commands are read at all. With one, the
    // file is looked at about every 20 ms.
    if (!events_path_.empty()) SetTimer(window_, 1, 20, nullptr);
  }

  std::wstring version() const { return version_; }
  const std::wstring& bodies() const { return bodies_; }

  // Stays empty until a script with a key has been added, and a later script without one leaves it
  // alone. The commands that post messages put it in place of @KEY@.
  std::string key;                     // from the latest document-created script
  // A plain pointer that owns nothing; the destructor of WebView resets it if it still points at
  // the view being destroyed. Code that calls handlers through it must take a reference first, as
  // run_command does.
  struct WebView* web_view = nullptr;  // the latest, for the control channel's commands

 private:
  Runtime() {
    bool present = false;
    const std::wstring log_path = variable(L"VELMORA_FAKE_WEBVIEW2_LOG", &present);
    if (present && !log_path.empty()) {
      // FILE_APPEND_DATA makes writes go to the end of the file, and OPEN_ALWAYS keeps what an
      // earlier process wrote there. The sharing flags let a test read or even delete the log
      // while the program still has it open.
      log_ = CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    for (const std::string& entry : split(utf8(variable(L"VELMORA_FAKE_WEBVIEW2_FAIL")), ';')) {
      // An entry without '=' is passed over. "X.add_Y@2=0x80004005" becomes a plan for the name
      // "X.add_Y" with `only` 2 and the result 0x80004005; without "@2" the plan would apply to
      // each call of that name.
      const std::size_t equals = entry.rfind('=');
      if (equals == std::string::npos) continue;
      Plan plan;
      std::string name = entry.substr(0, equals);
      if (const std::size_t at = name.rfind('@'); at != std::string::npos) {
        plan.only = std::stoi(name.substr(at + 1));
        name.resize(at);
      }
      // Failure codes have the top bit set, so they don't fit a signed 32-bit long. They are read
      // as unsigned, with or without the 0x prefix, and then cast.
      plan.result = static_cast<HRESULT>(std::stoul(entry.substr(equals + 1), nullptr, 16));
      plans_[name].push_back(plan);
    }
    for (const std::string& entry : split(utf8(variable(L"VELMORA_FAKE_WEBVIEW2_HOLD")), ';')) {
      // Split at the first '=', not the last as above, since here the right-hand side is a path
      // and may contain that character itself.
      const std::size_t equals = entry.find('=');
      if (equals != std::string::npos)
        holds_[entry.substr(0, equals)] = wide(entry.substr(equals + 1));
    }
    lacking_ = split(utf8(variable(L"VELMORA_FAKE_WEBVIEW2_LACKS")), ',');
    events_path_ = variable(L"VELMORA_FAKE_WEBVIEW2_EVENTS");
    bodies_ = variable(L"VELMORA_FAKE_WEBVIEW2_BODIES");
    version_ = variable(L"VELMORA_FAKE_WEBVIEW2_VERSION", &present);
    // The default applies only when the variable is missing. A variable that is set but empty
    // gives an empty version, so a test can ask for that case too.
    if (!present) version_ = L"131.0.2903.40";
  }
  ~Runtime() {
    if (log_ != INVALID_HANDLE_VALUE) CloseHandle(log_);
  }

  struct Plan {
    int only = 0;  // 0: every call
    HRESULT result = E_FAIL;
  };

  // Each call is counted, with or without a plan for it, so N in NAME@N is the number of the call
  // since the process began. Plans are tried in the order they were written and the first that
  // fits decides: with "X@1=A;X=B" the first call gives A and later ones B, but with "X=B" in
  // front, B hides the other.
  HRESULT planned(const std::string& name) {
    const int count = ++calls_[name];
    const auto found = plans_.find(name);
    if (found == plans_.end()) return S_OK;
    for (const Plan& plan : found->second) {
      if (plan.only == 0 || plan.only == count) return plan.result;
    }
    return S_OK;
  }

  // The two messages that drive the fake: WM_APP runs what post() queued, WM_TIMER reads new
  // commands and then carries them out. Both can arrive again while a handler shows a message box,
  // whose own loop dispatches them, so run_queue and run_commands have to bear being entered
  // twice.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Runtime& runtime = get();
    if (message == WM_APP) {
      runtime.run_queue();
      return 0;
    }
    if (message == WM_TIMER) {
      runtime.read_events();
      runtime.run_commands();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void run_queue() {
    // One at a time: a callback may post more, or open a message box that runs this again.
    while (!queue_.empty()) {
      // The entry leaves the queue before it runs. A nested run during work() therefore begins
      // with the next entry and can't run this one a second time.
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      work();
    }
  }

  void read_events() {
    // Opened afresh on each tick, with full sharing, so that a test can append to the file between
    // ticks or create it after the program has started. While it doesn't exist the tick simply
    // reads nothing.
    const HANDLE file = CreateFileW(events_path_.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER offset{};
    // events_read_ counts the bytes taken so far, so each one is read once. This needs a file that
    // only grows: if it is replaced by a shorter one, reading at the old offset finds nothing.
    offset.QuadPart = events_read_;
    SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      events_read_ += got;
      partial_.append(buffer, got);
    }
    CloseHandle(file);
    std::size_t end = 0;
    // Only whole lines become commands. If a read ends in the middle, as in "reload\nmess",
    // "reload" is queued and "mess" stays in partial_ until the rest and its line feed arrive. A
    // last line without a line feed is not run.
    while ((end = partial_.find('\n')) != std::string::npos) {
      std::string line = partial_.substr(0, end);
      partial_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Blank lines and lines that begin with '#' are left out, so a command file can hold
      // remarks.
      if (!line.empty() && line.front() != '#') commands_.push_back(line);
    }
  }

  void run_commands();

  HANDLE log_ = INVALID_HANDLE_VALUE;
  std::vector<std::string> lines_;
  std::map<std::string, std::vector<Plan>> plans_;
  std::map<std::string, std::wstring> holds_;  // call name -> the file it waits for
  std::map<std::string, int> calls_;
  std::vector<std::string> lacking_;
  std::wstring events_path_;
  std::wstring bodies_;
  std::wstring version_;
  DWORD ui_thread_ = 0;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> queue_;
  LONGLONG events_read_ = 0;
  std::string partial_;
  std::deque<std::string> commands_;
  // The tick count at which the current `wait` ends. Zero means that no wait has begun, which is
  // how run_commands tells the first look at a wait from the later ones.
  ULONGLONG resume_at_ = 0;
  // True while commands are being carried out. It keeps a timer tick that arrives inside a
  // handler's message loop from starting the next command before the current one has ended.
  bool running_commands_ = false;

  friend bool awaited(const std::string& text);
};

Runtime& runtime() {
  return Runtime::get();
}

// Looks the identifier up in the family's list. On success the caller owns one more reference, and
// on failure the result is null. The same address is returned for each interface, as the single
// method table serves them all.
HRESULT query(Object* object, REFIID iid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  // Answered before the list is searched, so the LACKS variable can't take it away. The pointer is
  // the object's own address each time, which COM callers rely on when they compare two objects
  // for identity.
  if (IsEqualIID(iid, IID_IUnknown)) {
    add_ref(object);
    *result = object;
    return S_OK;
  }
  for (const auto& [known, name] : object->family->interfaces) {
    if (!IsEqualIID(iid, *known)) continue;
    if (runtime().lacks(name)) {
      runtime().log(std::string(object->family->name) + ".QueryInterface " + name + " -> lacking");
      return E_NOINTERFACE;
    }
    // Asking for the first interface of the family leaves no line. A question for a newer one
    // does, so the log shows which later versions the program looks for.
    if (std::string_view(name) != object->family->name) {
      runtime().log(std::string(object->family->name) + ".QueryInterface " + name);
    }
    add_ref(object);
    *result = object;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Methods the fake has no use for: said in the log, so that a test sees what it would need.
template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE unimplemented(Object* object) {
  // Slot counts from 0 and includes IUnknown's three methods, so an interface's first own method
  // is number 3. The line goes straight to log(), without the thread check, the call count or a
  // planned failure.
  runtime().log("unimplemented " + std::string(object->family->name) + " method " +
                std::to_string(Slot));
  return E_NOTIMPL;
}

// Makes one stub per slot, each compiled with its own number, and lays them over the table. The
// members of a table have different function types, so the stubs are copied as bytes; the
// assertion makes sure that there are exactly as many as the table has room for.
template <class Table, std::size_t... Slots>
void fill(Table& table, std::index_sequence<Slots...>) {
  using Stub = HRESULT(STDMETHODCALLTYPE*)(Object*);
  const Stub stubs[] = {&unimplemented<Slots>...};
  static_assert(sizeof stubs == sizeof table);
  std::memcpy(static_cast<void*>(&table), stubs, sizeof table);
}

// A method table of the latest version of an interface: IUnknown, and every other method
// logged as unimplemented until the fake fills it in.
template <class Table>
Table methods() {
  // A table is nothing but function pointers, so its size divided by the size of one pointer is
  // the number of slots: 40 bytes make 5 slots in a 64-bit build. The assertion would stop a type
  // for which that doesn't come out even.
  static_assert(sizeof(Table) % sizeof(void*) == 0);
  Table table;
  fill(table, std::make_index_sequence<sizeof(Table) / sizeof(void*)>());
  // The first three slots are replaced with working versions at once, and the family functions
  // then assign the methods they support. The generic lambdas take `This` as whatever interface
  // type the slot declares and convert to its function pointer.
  table.QueryInterface = [](auto* This, REFIID iid, void** result) -> HRESULT {
    return query(reinterpret_cast<Object*>(This), iid, result);
  };
  table.AddRef = [](auto* This) -> ULONG { return ++reinterpret_cast<Object*>(This)->references; };
  table.Release = [](auto* This) -> ULONG {
    Object* object = reinterpret_cast<Object*>(This);
    // The new count is kept in a local variable because the object may no longer exist when it is
    // returned.
    const ULONG left = --object->references;
    if (left == 0) object->family->destroy(object);
    return left;
  };
  return table;
}

// Event registrations: a token each, released when removed or when the object goes.
HRESULT add_handler(Object* object, const char* event, const std::string& call, IUnknown* handler,
                    EventRegistrationToken* token) {
  // The call is logged, and may be failed on request, before the pointers are looked at. A null
  // handler or token is therefore still seen in the log, and only then refused.
  if (const HRESULT result = runtime().call(call); FAILED(result)) return result;
  if (handler == nullptr || token == nullptr) return E_POINTER;
  // One counter for all objects and events, starting at 1. Tokens therefore don't repeat within
  // the process, and 0 is never a valid one, so a variable the program initialised to zero matches
  // no registration.
  static INT64 next = 0;
  token->value = ++next;
  handler->lpVtbl->AddRef(handler);
  object->handlers[event].push_back(Handler{token->value, handler});
  return S_OK;
}

HRESULT remove_handler(Object* object, const char* event, const std::string& call,
                       EventRegistrationToken token) {
  if (const HRESULT result = runtime().call(call, std::to_string(token.value)); FAILED(result)) {
    return result;
  }
  auto& list = object->handlers[event];
  const auto found = std::find_if(list.begin(), list.end(), [&](const Handler& handler) {
    return handler.token == token.value;
  });
  // A token that isn't registered for this event, or was already removed, changes nothing and
  // still gives S_OK. Otherwise the reference is given back before the entry goes, since erasing a
  // Handler does not release anything.
  if (found != list.end()) {
    found->handler->lpVtbl->Release(found->handler);
    list.erase(found);
  }
  return S_OK;
}

// Calls each handler of `event` with the sender and the event's arguments.
void raise(Object* sender, const char* event, Object* arguments, const std::string& what) {
  runtime().log("event " + std::string(event) + (what.empty() ? "" : " " + what));
  // Works on a copy in which each handler is held by a reference. A handler may remove itself or
  // add another while it runs, which changes the object's list; the copy keeps the loop valid and
  // the running handler alive.
  std::vector<Borrowed> list;
  for (const Handler& handler : sender->handlers[event]) list.emplace_back(handler.handler);
  for (const Borrowed& handler : list) {
    auto* any = handler.as<AnyHandler>();
    const HRESULT result = any->lpVtbl->Invoke(any, sender, arguments);
    // A handler that fails is noted and the next one is still called.
    if (FAILED(result)) runtime().log("event " + std::string(event) + " handler -> " + hex(result));
  }
}

// Defines the add_ and remove_ methods of one event. FAKE_EVENT(t, "ICoreWebView2", ProcessFailed)
// registers under "ProcessFailed" and logs as "ICoreWebView2.add_ProcessFailed". The interface
// name is given by hand because a table contains methods from several versions, and the log names
// the version that introduced the event.
#define FAKE_EVENT(table, interface_name, Event)                                                \
  table.add_##Event = [](auto* This, auto* handler, EventRegistrationToken* token) -> HRESULT { \
    return add_handler(reinterpret_cast<Object*>(This), #Event, interface_name ".add_" #Event,  \
                       reinterpret_cast<IUnknown*>(handler), token);                            \
  };                                                                                            \
  table.remove_##Event = [](auto* This, EventRegistrationToken token) -> HRESULT {              \
    return remove_handler(reinterpret_cast<Object*>(This), #Event,                              \
                          interface_name ".remove_" #Event, token);                             \
  }

// Out-parameter checks shared by the getters.
template <class T>
HRESULT give(T* out, T value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// A null `value` hands the program a null string and still succeeds; the getters use that for an
// address that is absent. Otherwise the program gets its own copy, which it must free.
HRESULT give_string(LPWSTR* out, const std::wstring* value) {
  if (out == nullptr) return E_POINTER;
  *out = value == nullptr ? nullptr : task_string(*value);
  return S_OK;
}

// Adds a reference for the receiver, next to the one the fake keeps. It is meant for objects that
// stay with their owner, such as a view's settings. A null object is handed out as null with S_OK.
template <class T>
HRESULT give_object(T** out, Object* object) {
  if (out == nullptr) return E_POINTER;
  if (object != nullptr) add_ref(object);
  *out = as<T>(object);
  return S_OK;
}

// ---- settings ----

struct Settings : Object {
  static const Family* family();
  Settings() : Object(family()) {}
  // Holds only what the program has put. A setting that is not in here reads as the default given
  // in its FAKE_SETTING line.
  std::map<std::string, BOOL> values;
  std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/131.0.0.0";
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS hidden_pdf_items = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;

  HRESULT get(const std::string& name, BOOL fallback, BOOL* value) {
    if (const HRESULT result = runtime().call(name); FAILED(result)) return result;
    // The key is the part of the call's name after "get_", so
    // "ICoreWebView2Settings4.get_IsGeneralAutofillEnabled" looks up "IsGeneralAutofillEnabled".
    // put() cuts its name in the same way, which is what makes a getter find the value that was
    // put.
    const auto found = values.find(name.substr(name.find("get_") + 4));
    return give(value, found == values.end() ? fallback : found->second);
  }
  HRESULT put(const std::string& name, BOOL value) {
    if (const HRESULT result = runtime().call(name, std::to_string(value)); FAILED(result)) {
      return result;
    }
    values[name.substr(name.find("put_") + 4)] = value;
    return S_OK;
  }
};

// One boolean setting as a pair of methods on the shared map. `fallback` is what the getter
// returns until the program has put a value.
#define FAKE_SETTING(table, interface_name, Name, fallback)                          \
  table.get_##Name = [](auto* This, BOOL* value) -> HRESULT {                        \
    return self<Settings>(This)->get(interface_name ".get_" #Name, fallback, value); \
  };                                                                                 \
  table.put_##Name = [](auto* This, BOOL value) -> HRESULT {                         \
    return self<Settings>(This)->put(interface_name ".put_" #Name, value);           \
  }

const Family* Settings::family() {
  // Built once, by a lambda that starts from the unimplemented stubs and replaces those in use.
  // Table and family are both static because each object keeps pointers into them. The other
  // object types follow the same pattern.
  static const ICoreWebView2Settings9Vtbl table = [] {
    auto t = methods<ICoreWebView2Settings9Vtbl>();
    FAKE_SETTING(t, "ICoreWebView2Settings", IsScriptEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", IsWebMessageEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", AreDefaultScriptDialogsEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", IsStatusBarEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", AreDevToolsEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", AreDefaultContextMenusEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", AreHostObjectsAllowed, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", IsZoomControlEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings", IsBuiltInErrorPageEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings3", AreBrowserAcceleratorKeysEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings4", IsPasswordAutosaveEnabled, FALSE);
    FAKE_SETTING(t, "ICoreWebView2Settings4", IsGeneralAutofillEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings5", IsPinchZoomEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings6", IsSwipeNavigationEnabled, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings8", IsReputationCheckingRequired, TRUE);
    FAKE_SETTING(t, "ICoreWebView2Settings9", IsNonClientRegionSupportEnabled, FALSE);
    t.get_UserAgent = [](auto* This, LPWSTR* value) -> HRESULT {
      if (const HRESULT result = runtime().call("ICoreWebView2Settings2.get_UserAgent");
          FAILED(result)) {
        return result;
      }
      return give_string(value, &self<Settings>(This)->user_agent);
    };
    t.put_UserAgent = [](auto* This, LPCWSTR value) -> HRESULT {
      if (const HRESULT result =
              runtime().call("ICoreWebView2Settings2.put_UserAgent", json(value));
          FAILED(result)) {
        return result;
      }
      // A null string is stored as an empty one, since a std::wstring can't be made from null. The
      // log line above still shows it as null.
      self<Settings>(This)->user_agent = value == nullptr ? L"" : value;
      return S_OK;
    };
    t.get_HiddenPdfToolbarItems = [](auto* This, COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) -> HRESULT {
      if (const HRESULT result = runtime().call("ICoreWebView2Settings7.get_HiddenPdfToolbarItems");
          FAILED(result)) {
        return result;
      }
      return give(value, self<Settings>(This)->hidden_pdf_items);
    };
    t.put_HiddenPdfToolbarItems = [](auto* This, COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) -> HRESULT {
      if (const HRESULT result = runtime().call("ICoreWebView2Settings7.put_HiddenPdfToolbarItems",
                                                std::to_string(static_cast<int>(value)));
          FAILED(result)) {
        return result;
      }
      self<Settings>(This)->hidden_pdf_items = value;
      return S_OK;
    };
    return t;
  }();
  static const Family family{"ICoreWebView2Settings",
                             &table,
                             {{&IID_ICoreWebView2Settings, "ICoreWebView2Settings"},
                              {&IID_ICoreWebView2Settings2, "ICoreWebView2Settings2"},
                              {&IID_ICoreWebView2Settings3, "ICoreWebView2Settings3"},
                              {&IID_ICoreWebView2Settings4, "ICoreWebView2Settings4"},
                              {&IID_ICoreWebView2Settings5, "ICoreWebView2Settings5"},
                              {&IID_ICoreWebView2Settings6, "ICoreWebView2Settings6"},
                              {&IID_ICoreWebView2Settings7, "ICoreWebView2Settings7"},
                              {&IID_ICoreWebView2Settings8, "ICoreWebView2Settings8"},
                              {&IID_ICoreWebView2Settings9, "ICoreWebView2Settings9"}},
                             &destroy<Settings>};
  return &family;
}

// ---- responses, requests and the events' arguments ----

struct Response : Object {
  static const Family* family();
  Response() : Object(family()) {}
  ~Response() {
    if (content != nullptr) content->lpVtbl->Release(content);
  }
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  // Owned through one reference, which the destructor gives back. Null means a response without a
  // body.
  IStream* content = nullptr;
  int status = 200;
  std::wstring reason;
  std::wstring headers;

  std::string body() const {
    std::string bytes;
    if (content == nullptr) return bytes;
    // Starts at the beginning wherever the program left the stream's position, since the stream is
    // shared and not copied. Without this, a stream the program has just written would look empty.
    // Reading leaves the position at the end.
    const LARGE_INTEGER start{};
    content->lpVtbl->Seek(content, start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    // Read fills at most one buffer per turn, and the loop ends when it delivers nothing or fails.
    // A body of 10000 bytes arrives as 4096, 4096 and 1808.
    while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &got)) && got > 0) {
      bytes.append(buffer, got);
    }
    return bytes;
  }
};

const Family* Response::family() {
  static const ICoreWebView2WebResourceResponseVtbl table = [] {
    auto t = methods<ICoreWebView2WebResourceResponseVtbl>();
    t.get_StatusCode = [](auto* This, int* value) -> HRESULT {
      return give(value, self<Response>(This)->status);
    };
    t.put_StatusCode = [](auto* This, int value) -> HRESULT {
      runtime().call("ICoreWebView2WebResourceResponse.put_StatusCode", std::to_string(value));
      self<Response>(This)->status = value;
      return S_OK;
    };
    t.get_ReasonPhrase = [](auto* This, LPWSTR* value) -> HRESULT {
      return give_string(value, &self<Response>(This)->reason);
    };
    t.put_ReasonPhrase = [](auto* This, LPCWSTR value) -> HRESULT {
      runtime().call("ICoreWebView2WebResourceResponse.put_ReasonPhrase", json(value));
      self<Response>(This)->reason = value == nullptr ? L"" : value;
      return S_OK;
    };
    t.get_Content = [](auto* This, IStream** value) -> HRESULT {
      if (value == nullptr) return E_POINTER;
      IStream* content = self<Response>(This)->content;
      if (content != nullptr) content->lpVtbl->AddRef(content);
      *value = content;
      return S_OK;
    };
    t.put_Content = [](auto* This, IStream* value) -> HRESULT {
      runtime().call("ICoreWebView2WebResourceResponse.put_Content");
      Response* response = self<Response>(This);
      // The new stream is counted before the old one is released. If the program puts the same
      // stream again, the other order could destroy it in between.
      if (value != nullptr) value->lpVtbl->AddRef(value);
      if (response->content != nullptr) response->content->lpVtbl->Release(response->content);
      response->content = value;
      return S_OK;
    };
    return t;
  }();
  static const Family family{
      "ICoreWebView2WebResourceResponse",
      &table,
      {{&IID_ICoreWebView2WebResourceResponse, "ICoreWebView2WebResourceResponse"}},
      &destroy<Response>};
  return &family;
}

struct Request : Object {
  static const Family* family();
  Request() : Object(family()) {}
  std::wstring uri;
  std::wstring method = L"GET";
};

const Family* Request::family() {
  static const ICoreWebView2WebResourceRequestVtbl table = [] {
    auto t = methods<ICoreWebView2WebResourceRequestVtbl>();
    t.get_Uri = [](auto* This, LPWSTR* value) -> HRESULT {
      return give_string(value, &self<Request>(This)->uri);
    };
    t.get_Method = [](auto* This, LPWSTR* value) -> HRESULT {
      return give_string(value, &self<Request>(This)->method);
    };
    // A request of the fake has no body: its content reads as null, with success. The method reads
    // as GET, as nothing here changes it.
    t.get_Content = [](auto*, IStream** value) -> HRESULT {
      return give<IStream*>(value, nullptr);
    };
    return t;
  }();
  static const Family family{
      "ICoreWebView2WebResourceRequest",
      &table,
      {{&IID_ICoreWebView2WebResourceRequest, "ICoreWebView2WebResourceRequest"}},
      &destroy<Request>};
  return &family;
}

// A deferral runs its completion once, when completed or, if never, when released.
struct Deferral : Object {
  static const Family* family();
  explicit Deferral(std::function<void()> then) : Object(family()), complete(std::move(then)) {}
  ~Deferral() {
    if (complete) complete();
  }
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;
  std::function<void()> complete;
};

const Family* Deferral::family() {
  static const ICoreWebView2DeferralVtbl table = [] {
    auto t = methods<ICoreWebView2DeferralVtbl>();
    t.Complete = [](auto* This) -> HRESULT {
      runtime().call("ICoreWebView2Deferral.Complete");
      // The function is taken out before it is run, so a second Complete finds nothing and does
      // nothing, even when it comes from within the first. What the function holds, such as the
      // event's arguments, is let go when this statement ends.
      if (auto then = std::exchange(self<Deferral>(This)->complete, nullptr)) then();
      return S_OK;
    };
    return t;
  }();
  static const Family family{"ICoreWebView2Deferral",
                             &table,
                             {{&IID_ICoreWebView2Deferral, "ICoreWebView2Deferral"}},
                             &destroy<Deferral>};
  return &family;
}

// Carries one page request to the handlers of WebResourceRequested and their answer back.
// WebView::request fills in everything but the response, which stays empty unless a handler puts
// one.
struct RequestArgs : Object {
  static const Family* family();
  RequestArgs() : Object(family()) {}
  Ref<Request> request;
  Ref<Response> response;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source =
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  // Set by WebView::request before the event is raised and looked at again afterwards. If it is
  // still there, no handler took a deferral and the answer is recorded at once; if it has moved
  // into a Deferral, that object's Complete records it later.
  std::function<void()> answered;  // taken by a deferral
};

const Family* RequestArgs::family() {
  static const ICoreWebView2WebResourceRequestedEventArgs2Vtbl table = [] {
    auto t = methods<ICoreWebView2WebResourceRequestedEventArgs2Vtbl>();
    t.get_Request = [](auto* This, ICoreWebView2WebResourceRequest** value) -> HRESULT {
      return give_object(value, self<RequestArgs>(This)->request.get());
    };
    t.get_Response = [](auto* This, ICoreWebView2WebResourceResponse** value) -> HRESULT {
      return give_object(value, self<RequestArgs>(This)->response.get());
    };
    t.put_Response = [](auto* This, ICoreWebView2WebResourceResponse* value) -> HRESULT {
      if (const HRESULT result =
              runtime().call("ICoreWebView2WebResourceRequestedEventArgs.put_Response");
          FAILED(result)) {
        return result;
      }
      Object* response = reinterpret_cast<Object*>(value);
      // A response has to come from this fake, because record() reads its fields directly.
      // Comparing the family pointer tells the fake's object types apart. Null passes and takes
      // back an earlier answer.
      if (response != nullptr && response->family != Response::family()) return E_INVALIDARG;
      // The program keeps its own reference, so one is added for the Ref that adopts the pointer
      // below. Assigning to the member releases a response that was put before.
      if (response != nullptr) add_ref(response);
      self<RequestArgs>(This)->response = Ref<Response>(static_cast<Response*>(response));
      return S_OK;
    };
    t.GetDeferral = [](auto* This, ICoreWebView2Deferral** value) -> HRESULT {
      if (const HRESULT result =
              runtime().call("ICoreWebView2WebResourceRequestedEventArgs.GetDeferral");
          FAILED(result)) {
        return result;
      }
      return give_object(value, new Deferral(std::move(self<RequestArgs>(This)->answered)));
    };
    t.get_ResourceContext = [](auto* This, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) -> HRESULT {
      return give(value, self<RequestArgs>(This)->context);
    };
    t.get_RequestedSourceKind =
        [](auto* This, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) -> HRESULT {
      return give(value, self<RequestArgs>(This)->source);
    };
    return t;
  }();
  static const Family family{"ICoreWebView2WebResourceRequestedEventArgs",
                             &table,
                             {{&IID_ICoreWebView2WebResourceRequestedEventArgs,
                               "ICoreWebView2WebResourceRequestedEventArgs"},
                              {&IID_ICoreWebView2WebResourceRequestedEventArgs2,
                               "ICoreWebView2WebResourceRequestedEventArgs2"}},
                             &destroy<RequestArgs>};
  return &family;
}

struct NavigationStartingArgs : Object {
  static const Family* family();
  NavigationStartingArgs() : Object(family()) {}
  std::wstring uri;
  // When false, get_Uri gives a null string. That is the case that `navigate null` asks for, where
  // the program has to cope with an address it didn't get.
  bool has_uri = true;
  BOOL user_initiated = FALSE;
  // Written by the program through put_Cancel and read by WebView::navigate once the handlers have
  // returned. With several handlers the last value written counts.
  BOOL cancel = FALSE;
  UINT64 id = 0;
};

const Family* NavigationStartingArgs::family() {
  static const ICoreWebView2NavigationStartingEventArgs3Vtbl table = [] {
    auto t = methods<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
    t.get_Uri = [](auto* This, LPWSTR* value) -> HRESULT {
      NavigationStartingArgs* args = self<NavigationStartingArgs>(This);
      return give_string(value, args->has_uri ? &args->uri : nullptr);
    };
    t.get_IsUserInitiated = [](auto* This, BOOL* value) -> HRESULT {
      return give(value, self<NavigationStartingArgs>(This)->user_initiated);
    };
    t.get_IsRedirected = [](auto*, BOOL* value) -> HRESULT { return give<BOOL>(value, FALSE); };
    t.get_Cancel = [](auto* This, BOOL* value) -> HRESULT {
      return give(value, self<NavigationStartingArgs>(This)->cancel);
    };
    t.put_Cancel = [](auto* This, BOOL value) -> HRESULT {
      if (const HRESULT result = runtime().call(
              "ICoreWebView2NavigationStartingEventArgs.put_Cancel", std::to_string(value));
          FAILED(result)) {
        return result;
      }
      self<NavigationStartingArgs>(This)->cancel = value;
      return S_OK;
    };
    t.get_NavigationId = [](auto* This, UINT64* value) -> HRESULT {
      return give(value, self<NavigationStartingArgs>(This)->id);
    };
    t.get_NavigationKind = [](auto*, COREWEBVIEW2_NAVIGATION_KIND* value) -> HRESULT {
      return give(value, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    };
    return t;
  }();
  static const Family family{
      "ICoreWebView2NavigationStartingEventArgs",
      &table,
      {{&IID_ICoreWebView2NavigationStartingEventArgs, "ICoreWebView2NavigationStartingEventArgs"},
       {&IID_ICoreWebView2NavigationStartingEventArgs2,
        "ICoreWebView2NavigationStartingEventArgs2"},
       {&IID_ICoreWebView2NavigationStartingEventArgs3,
        "ICoreWebView2NavigationStartingEventArgs3"}},
      &destroy<NavigationStartingArgs>};
  return &family;
}

// The defaults describe a navigation that went well: success and HTTP status 200.
// WebView::navigate overwrites them only for one that was cancelled.
struct NavigationCompletedArgs : Object {
  static const Family* family();
  NavigationCompletedArgs() : Object(family()) {}
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  UINT64 id = 0;
  int http_status = 200;
};

const Family* NavigationCompletedArgs::family() {
  static const ICoreWebView2NavigationCompletedEventArgs2Vtbl table = [] {
    auto t = methods<ICoreWebView2NavigationCompletedEventArgs2Vtbl>();
    t.get_IsSuccess = [](auto* This, BOOL* value) -> HRESULT {
      return give(value, self<NavigationCompletedArgs>(This)->success);
    };
    t.get_WebErrorStatus = [](auto* This, COREWEBVIEW2_WEB_ERROR_STATUS* value) -> HRESULT {
      return give(value, self<NavigationCompletedArgs>(This)->status);
    };
    t.get_NavigationId = [](auto* This, UINT64* value) -> HRESULT {
      return give(value, self<NavigationCompletedArgs>(This)->id);
    };
    t.get_HttpStatusCode = [](auto* This, int* value) -> HRESULT {
      return give(value, self<NavigationCompletedArgs>(This)->http_status);
    };
    return t;
  }();
  static const Family family{"ICoreWebView2NavigationCompletedEventArgs",
                             &table,
                             {{&IID_ICoreWebView2NavigationCompletedEventArgs,
                               "ICoreWebView2NavigationCompletedEventArgs"},
                              {&IID_ICoreWebView2NavigationCompletedEventArgs2,
                               "ICoreWebView2NavigationCompletedEventArgs2"}},
                             &destroy<NavigationCompletedArgs>};
  return &family;
}

struct ContentLoadingArgs : Object {
  static const Family* family();
  ContentLoadingArgs() : Object(family()) {}
  // The number that the NavigationStarting event of the same navigation carried, so that the
  // program can match the two.
  UINT64 id = 0;
};

const Family* ContentLoadingArgs::family() {
  static const ICoreWebView2ContentLoadingEventArgsVtbl table = [] {
    auto t = methods<ICoreWebView2ContentLoadingEventArgsVtbl>();
    t.get_IsErrorPage = [](auto*, BOOL* value) -> HRESULT { return give<BOOL>(value, FALSE); };
    t.get_NavigationId = [](auto* This, UINT64* value) -> HRESULT {
      return give(value, self<ContentLoadingArgs>(This)->id);
    };
    return t;
  }();
  static const Family family{
      "ICoreWebView2ContentLoadingEventArgs",
      &table,
      {{&IID_ICoreWebView2ContentLoadingEventArgs, "ICoreWebView2ContentLoadingEventArgs"}},
      &destroy<ContentLoadingArgs>};
  return &family;
}

struct NewWindowArgs : Object {
  static const Family* family();
  NewWindowArgs() : Object(family()) {}
  std::wstring uri;
  // What the program answers through put_Handled. The fake opens no window in either case;
  // run_command only writes the final value to the log.
  BOOL handled = FALSE;
};

const Family* NewWindowArgs::family() {
  static const ICoreWebView2NewWindowRequestedEventArgs3Vtbl table = [] {
    auto t = methods<ICoreWebView2NewWindowRequestedEventArgs3Vtbl>();
    t.get_Uri = [](auto* This, LPWSTR* value) -> HRESULT {
      return give_string(value, &self<NewWindowArgs>(This)->uri);
    };
    t.put_Handled = [](auto* This, BOOL value) -> HRESULT {
      if (const HRESULT result = runtime().call(
              "ICoreWebView2NewWindowRequestedEventArgs.put_Handled", std::to_string(value));
          FAILED(result)) {
        return result;
      }
      self<NewWindowArgs>(This)->handled = value;
      return S_OK;
    };
    t.get_Handled = [](auto* This, BOOL* value) -> HRESULT {
      return give(value, self<NewWindowArgs>(This)->handled);
    };
    t.get_IsUserInitiated = [](auto*, BOOL* value) -> HRESULT { return give<BOOL>(value, TRUE); };
    return t;
  }();
  static const Family family{
      "ICoreWebView2NewWindowRequestedEventArgs",
      &table,
      {{&IID_ICoreWebView2NewWindowRequestedEventArgs, "ICoreWebView2NewWindowRequestedEventArgs"},
       {&IID_ICoreWebView2NewWindowRequestedEventArgs2,
        "ICoreWebView2NewWindowRequestedEventArgs2"},
       {&IID_ICoreWebView2NewWindowRequestedEventArgs3,
        "ICoreWebView2NewWindowRequestedEventArgs3"}},
      &destroy<NewWindowArgs>};
  return &family;
}

struct ProcessFailedArgs : Object {
  static const Family* family();
  ProcessFailedArgs() : Object(family()) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  int exit_code = 1;
};

const Family* ProcessFailedArgs::family() {
  static const ICoreWebView2ProcessFailedEventArgs3Vtbl table = [] {
    auto t = methods<ICoreWebView2ProcessFailedEventArgs3Vtbl>();
    t.get_ProcessFailedKind = [](auto* This, COREWEBVIEW2_PROCESS_FAILED_KIND* value) -> HRESULT {
      return give(value, self<ProcessFailedArgs>(This)->kind);
    };
    t.get_Reason = [](auto* This, COREWEBVIEW2_PROCESS_FAILED_REASON* value) -> HRESULT {
      return give(value, self<ProcessFailedArgs>(This)->reason);
    };
    t.get_ExitCode = [](auto* This, int* value) -> HRESULT {
      return give(value, self<ProcessFailedArgs>(This)->exit_code);
    };
    // This text and the module path below are null with a successful result, so a program that
    // shows them has to cope with null.
    t.get_ProcessDescription = [](auto*, LPWSTR* value) -> HRESULT {
      return give_string(value, nullptr);
    };
    t.get_FailureSourceModulePath = [](auto*, LPWSTR* value) -> HRESULT {
      return give_string(value, nullptr);
    };
    return t;
  }();
  static const Family family{
      "ICoreWebView2ProcessFailedEventArgs",
      &table,
      {{&IID_ICoreWebView2ProcessFailedEventArgs, "ICoreWebView2ProcessFailedEventArgs"},
       {&IID_ICoreWebView2ProcessFailedEventArgs2, "ICoreWebView2ProcessFailedEventArgs2"},
       {&IID_ICoreWebView2ProcessFailedEventArgs3, "ICoreWebView2ProcessFailedEventArgs3"}},
      &destroy<ProcessFailedArgs>};
  return &family;
}

struct MessageArgs : Object {
  static const Family* family();
  MessageArgs() : Object(family()) {}
  std::wstring source;
  bool has_source = true;
  std::wstring text;
};

const Family* MessageArgs::family() {
  static const ICoreWebView2WebMessageReceivedEventArgs2Vtbl table = [] {
    auto t = methods<ICoreWebView2WebMessageReceivedEventArgs2Vtbl>();
    t.get_Source = [](auto* This, LPWSTR* value) -> HRESULT {
      MessageArgs* args = self<MessageArgs>(This);
      return give_string(value, args->has_source ? &args->source : nullptr);
    };
    t.get_WebMessageAsJson = [](auto* This, LPWSTR* value) -> HRESULT {
      // The text is encoded as a JSON string, since the fake's page posts strings and not objects.
      // A message {"a":1} therefore reads here as a quoted string with its inner quotes escaped,
      // while TryGetWebMessageAsString gives the characters as they are.
      const std::wstring encoded = wide(json(utf8(self<MessageArgs>(This)->text)));
      return give_string(value, &encoded);
    };
    t.TryGetWebMessageAsString = [](auto* This, LPWSTR* value) -> HRESULT {
      return give_string(value, &self<MessageArgs>(This)->text);
    };
    return t;
  }();
  static const Family family{
      "ICoreWebView2WebMessageReceivedEventArgs",
      &table,
      {{&IID_ICoreWebView2WebMessageReceivedEventArgs, "ICoreWebView2WebMessageReceivedEventArgs"},
       {&IID_ICoreWebView2WebMessageReceivedEventArgs2,
        "ICoreWebView2WebMessageReceivedEventArgs2"}},
      &destroy<MessageArgs>};
  return &family;
}

// ---- environment, controller, web view ----

struct Environment : Object {
  static const Family* family();
  Environment() : Object(family()) {}
  std::wstring user_data_folder;
};

struct Controller;

// The object the control channel acts on. It holds a reference to its environment and is itself
// held by its controller; no reference leads back, so the chain is freed once the program lets go.
struct WebView : Object {
  static const Family* family();
  explicit WebView(Ref<Environment> of) : Object(family()), environment(std::move(of)) {}
  ~WebView() {
    // Only the latest view is registered there. If the program has already made a new one,
    // destroying the old one must leave the new pointer alone.
    if (runtime().web_view == this) runtime().web_view = nullptr;
  }
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  struct Filter {
    std::wstring pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources;
  };

  Ref<Environment> environment;
  // Made together with the view and kept for its whole life, so each get_Settings returns the same
  // object and a value put through one pointer is seen through another.
  Ref<Settings> settings{new Settings};
  std::wstring source = L"about:blank";
  std::vector<Filter> filters;
  std::vector<std::wstring> scripts;
  UINT64 navigations = 0;
  bool closed = false;  // the controller was closed or the browser process is gone

  // The check that methods of the view begin with. The call is logged and counted first, even on a
  // closed view, and a planned failure comes before the answer for a closed one. In the latter
  // case a second line tells the test that the program called too late.
  HRESULT alive(const std::string& name, const std::string& arguments = {}) {
    const HRESULT result = runtime().call(name, arguments);
    if (FAILED(result)) return result;
    if (closed) {
      runtime().log(name + " on a closed web view -> " + hex(kInvalidState));
      return kInvalidState;
    }
    return S_OK;
  }

  void navigate(const std::wstring& uri, bool has_uri, bool from_page);
  void request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind);
};

struct Controller;
// Every controller alive, for the commands that speak for the controller.
std::vector<Controller*>& controllers() {
  static std::vector<Controller*> all;
  return all;
}

struct Controller : Object {
  static const Family* family();
  Controller(HWND parent_window, Ref<WebView> view)
      : Object(family()), parent(parent_window), web_view(std::move(view)) {
    controllers().push_back(this);
  }
  ~Controller() { std::erase(controllers(), this); }
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  HWND parent;
  Ref<WebView> web_view;
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom = 1.0;
  double scale = 1.0;
  BOOL detect_scale_changes = TRUE;
  COREWEBVIEW2_BOUNDS_MODE bounds_mode = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  BOOL external_drop = TRUE;
  // Set by Close alone. When the browser process is reported as lost, only the view is marked, and
  // the controller still answers and can be closed by the program.
  bool closed = false;

  HRESULT alive(const std::string& name, const std::string& arguments = {}) {
    const HRESULT result = runtime().call(name, arguments);
    if (FAILED(result)) return result;
    if (closed) {
      runtime().log(name + " on a closed controller -> " + hex(kInvalidState));
      return kInvalidState;
    }
    return S_OK;
  }
};

// The runtime's default background, from the documented variable: AARRGGBB in hexadecimal.
COREWEBVIEW2_COLOR default_background() {
  bool present = false;
  std::wstring text = variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", &present);
  if (!present) return COREWEBVIEW2_COLOR{255, 255, 255, 255};
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    text = text.substr(2);
  }
  // "FF102030" gives alpha 255, red 16, green 32, blue 48. Six digits, as in "102030", leave the
  // top byte empty and so give alpha 0. Text that holds no hexadecimal number reads as 0 in all
  // four parts.
  const unsigned long value = std::wcstoul(text.c_str(), nullptr, 16);
  return COREWEBVIEW2_COLOR{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                            static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
}

// The monitor's scale times the user's text scale, as the runtime reports it.
double initial_scale(HWND parent) {
  // 96 dots per inch is Windows' scale of 100 %. A window at 144 gives 1.5, and a text scale of
  // 120 % makes that 1.8.
  double scale = parent != nullptr ? GetDpiForWindow(parent) / 96.0 : 1.0;
  DWORD percent = 0;
  DWORD size = sizeof percent;
  // The type filter and the range test leave the scale as it is when the value is missing, is no
  // DWORD or lies outside 100 to 225.
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                   RRF_RT_REG_DWORD, nullptr, &percent, &size) == ERROR_SUCCESS &&
      percent >= 100 && percent <= 225) {
    scale *= percent / 100.0;
  }
  return scale;
}

// The overloads let FAKE_CONTROLLER_PROPERTY log a value of whatever type the property has. BOOL
// is an int, so it comes here and is logged as 0 or 1.
std::string text_of(int value) {
  return std::to_string(value);
}
std::string text_of(double value) {
  return number(value);
}
std::string text_of(COREWEBVIEW2_BOUNDS_MODE value) {
  return std::to_string(static_cast<int>(value));
}

// Left, top, right, bottom, not width and height: a view of 800 by 600 placed at 10, 20 is logged
// as "10 20 810 620".
std::string text_of(const RECT& rect) {
  return std::to_string(rect.left) + ' ' + std::to_string(rect.top) + ' ' +
         std::to_string(rect.right) + ' ' + std::to_string(rect.bottom);
}

std::string text_of(const COREWEBVIEW2_COLOR& colour) {
  return std::to_string(colour.A) + ' ' + std::to_string(colour.R) + ' ' +
         std::to_string(colour.G) + ' ' + std::to_string(colour.B);
}

// Shows in the log which window the program passed, as a handle's value would differ from run to
// run. No window and a window without a title both give an empty quoted text, and a title longer
// than 255 characters is cut.
std::string window_title(HWND window) {
  wchar_t title[256]{};
  if (window != nullptr) GetWindowTextW(window, title, 256);
  return json(utf8(title));
}

const Family* Environment::family() {
  static const ICoreWebView2Environment14Vtbl table = [] {
    auto t = methods<ICoreWebView2Environment14Vtbl>();
    t.CreateCoreWebView2Controller =
        [](auto* This, HWND parent,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
      const std::string name = "ICoreWebView2Environment.CreateCoreWebView2Controller";
      if (const HRESULT result = runtime().call(name, window_title(parent)); FAILED(result)) {
        return result;
      }
      if (handler == nullptr) return E_POINTER;
      if (!IsWindow(parent)) return E_INVALIDARG;
      Environment* environment = self<Environment>(This);
      // The posted work needs the environment after this call has returned, when the program may
      // have released it. Ref adopts without counting, so the reference is added here.
      add_ref(environment);
      const Ref<Environment> owner(environment);
      const Borrowed keep(reinterpret_cast<IUnknown*>(handler));
      // The captured copies hold references to the environment and the handler until the queue
      // entry is gone. The method returns S_OK first and the handler learns the outcome later, so
      // the program must not expect a controller when this call returns.
      runtime().post([owner, keep, parent, name] {
        const HRESULT result = runtime().completion(name);
        auto* done = keep.as<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>();
        if (FAILED(result)) {
          done->lpVtbl->Invoke(done, result, nullptr);
          return;
        }
        Ref<WebView> view(new WebView(owner));
        // From here on the control channel's commands go to this view, even if an older one is
        // still open.
        runtime().web_view = view.get();
        // Owned by this function only until it ends. The program has to add a reference inside its
        // handler if it wants to keep the controller; otherwise controller and view are destroyed
        // right after Invoke.
        const Ref<Controller> controller(new Controller(parent, view));
        controller->scale = initial_scale(parent);
        controller->background = default_background();
        // Written before the handler runs, so the calls that the program makes on its new
        // controller stand after this line.
        runtime().log("event ControllerCreated background " + text_of(controller->background) +
                      " scale " + number(controller->scale));
        done->lpVtbl->Invoke(done, S_OK, as<ICoreWebView2Controller>(controller.get()));
      });
      return S_OK;
    };
    t.CreateWebResourceResponse = [](auto*, IStream* content, int status, LPCWSTR reason,
                                     LPCWSTR headers,
                                     ICoreWebView2WebResourceResponse** response) -> HRESULT {
      if (const HRESULT result =
              runtime().call("ICoreWebView2Environment.CreateWebResourceResponse",
                             std::to_string(status) + ' ' + json(reason) + ' ' + json(headers));
          FAILED(result)) {
        return result;
      }
      if (response == nullptr) return E_POINTER;
      // The reference the object is born with goes to the caller, so none is added. The stream
      // does get one, because the program may release its own as soon as this call returns.
      auto* made = new Response;
      made->status = status;
      made->reason = reason == nullptr ? L"" : reason;
      made->headers = headers == nullptr ? L"" : headers;
      made->content = content;
      if (content != nullptr) content->lpVtbl->AddRef(content);
      *response = as<ICoreWebView2WebResourceResponse>(made);
      return S_OK;
    };
    t.get_BrowserVersionString = [](auto*, LPWSTR* value) -> HRESULT {
      if (const HRESULT result =
              runtime().call("ICoreWebView2Environment.get_BrowserVersionString");
          FAILED(result)) {
        return result;
      }
      const std::wstring version = runtime().version();
      return give_string(value, &version);
    };
    // These three can be registered and removed, but nothing here raises them. Without the
    // entries, registering would end in E_NOTIMPL.
    FAKE_EVENT(t, "ICoreWebView2Environment", NewBrowserVersionAvailable);
    FAKE_EVENT(t, "ICoreWebView2Environment5", BrowserProcessExited);
    FAKE_EVENT(t, "ICoreWebView2Environment8", ProcessInfosChanged);
    t.get_UserDataFolder = [](auto* This, LPWSTR* value) -> HRESULT {
      if (const HRESULT result = runtime().call("ICoreWebView2Environment7.get_UserDataFolder");
          FAILED(result)) {
        return result;
      }
      return give_string(value, &self<Environment>(This)->user_data_folder);
    };
    return t;
  }();
  static const Family family{"ICoreWebView2Environment",
                             &table,
                             {{&IID_ICoreWebView2Environment, "ICoreWebView2Environment"},
                              {&IID_ICoreWebView2Environment2, "ICoreWebView2Environment2"},
                              {&IID_ICoreWebView2Environment3, "ICoreWebView2Environment3"},
                              {&IID_ICoreWebView2Environment4, "ICoreWebView2Environment4"},
                              {&IID_ICoreWebView2Environment5, "ICoreWebView2Environment5"},
                              {&IID_ICoreWebView2Environment6, "ICoreWebView2Environment6"},
                              {&IID_ICoreWebView2Environment7, "ICoreWebView2Environment7"},
                              {&IID_ICoreWebView2Environment8, "ICoreWebView2Environment8"},
                              {&IID_ICoreWebView2Environment9, "ICoreWebView2Environment9"},
                              {&IID_ICoreWebView2Environment10, "ICoreWebView2Environment10"},
                              {&IID_ICoreWebView2Environment11, "ICoreWebView2Environment11"},
                              {&IID_ICoreWebView2Environment12, "ICoreWebView2Environment12"},
                              {&IID_ICoreWebView2Environment13, "ICoreWebView2Environment13"},
                              {&IID_ICoreWebView2Environment14, "ICoreWebView2Environment14"}},
                             &destroy<Environment>};
  return &family;
}

// A property of the controller that it keeps as it was put; a closed controller refuses it.
#define FAKE_CONTROLLER_PROPERTY(table, interface_name, Name, member)                             \
  table.get_##Name = [](auto* This, auto* value) -> HRESULT {                                     \
    Controller* controller = self<Controller>(This);                                              \
    if (const HRESULT result = controller->alive(interface_name ".get_" #Name); FAILED(result)) { \
      return result;                                                                              \
    }                                                                                             \
    return give(value, controller->member);                                                       \
  };                                                                                              \
  table.put_##Name = [](auto* This, auto value) -> HRESULT {                                      \
    Controller* controller = self<Controller>(This);                                              \
    if (const HRESULT result = controller->alive(interface_name ".put_" #Name, text_of(value));   \
        FAILED(result)) {                                                                         \
      return result;                                                                              \
    }                                                                                             \
    controller->member = value;                                                                   \
    return S_OK;                                                                                  \
  }

const Family* Controller::family() {
  static const ICoreWebView2Controller4Vtbl table = [] {
    auto t = methods<ICoreWebView2Controller4Vtbl>();
    // Getter, setter and log text come from the macro; the last argument is the member that holds
    // the value. Putting IsVisible to FALSE logs "ICoreWebView2Controller.put_IsVisible 0", and
    // the next get returns it. The fake doesn't act on these values itself.
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller", IsVisible, visible);
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller", Bounds, bounds);
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller", ZoomFactor, zoom);
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller2", DefaultBackgroundColor, background);
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller3", RasterizationScale, scale);
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller3", ShouldDetectMonitorScaleChanges,
                             detect_scale_changes);
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller3", BoundsMode, bounds_mode);
    FAKE_CONTROLLER_PROPERTY(t, "ICoreWebView2Controller4", AllowExternalDrop, external_drop);
    t.SetBoundsAndZoomFactor = [](auto* This, RECT bounds, double zoom) -> HRESULT {
      // One call and one log line for both values, so the setters of Bounds and ZoomFactor don't
      // show up. The two members are written only after the check has passed and then read back
      // through their own getters.
      if (const HRESULT result =
              self<Controller>(This)->alive("ICoreWebView2Controller.SetBoundsAndZoomFactor",
                                            text_of(bounds) + ' ' + number(zoom));
          FAILED(result)) {
        return result;
      }
      self<Controller>(This)->bounds = bounds;
      self<Controller>(This)->zoom = zoom;
      return S_OK;
    };
    t.MoveFocus = [](auto* This, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
      return self<Controller>(This)->alive("ICoreWebView2Controller.MoveFocus",
                                           std::to_string(static_cast<int>(reason)));
    };
    FAKE_EVENT(t, "ICoreWebView2Controller", ZoomFactorChanged);
    FAKE_EVENT(t, "ICoreWebView2Controller", MoveFocusRequested);
    FAKE_EVENT(t, "ICoreWebView2Controller", GotFocus);
    FAKE_EVENT(t, "ICoreWebView2Controller", LostFocus);
    FAKE_EVENT(t, "ICoreWebView2Controller", AcceleratorKeyPressed);
    FAKE_EVENT(t, "ICoreWebView2Controller3", RasterizationScaleChanged);
    t.get_ParentWindow = [](auto* This, HWND* value) -> HRESULT {
      return give(value, self<Controller>(This)->parent);
    };
    t.put_ParentWindow = [](auto* This, HWND value) -> HRESULT {
      if (const HRESULT result = self<Controller>(This)->alive(
              "ICoreWebView2Controller.put_ParentWindow", window_title(value));
          FAILED(result)) {
        return result;
      }
      self<Controller>(This)->parent = value;
      return S_OK;
    };
    t.NotifyParentWindowPositionChanged = [](auto* This) -> HRESULT {
      return self<Controller>(This)->alive(
          "ICoreWebView2Controller.NotifyParentWindowPositionChanged");
    };
    t.Close = [](auto* This) -> HRESULT {
      Controller* controller = self<Controller>(This);
      // Goes to the runtime directly and not through alive(), so that a second Close still
      // succeeds.
      if (const HRESULT result = runtime().call("ICoreWebView2Controller.Close"); FAILED(result)) {
        return result;
      }
      controller->closed = true;
      // The view may live on in the program's hands after the controller is closed. Marking it
      // makes its methods answer with kInvalidState and lets navigations that are already posted
      // end without raising events.
      if (controller->web_view) controller->web_view->closed = true;
      return S_OK;
    };
    t.get_CoreWebView2 = [](auto* This, ICoreWebView2** value) -> HRESULT {
      if (const HRESULT result =
              self<Controller>(This)->alive("ICoreWebView2Controller.get_CoreWebView2");
          FAILED(result)) {
        return result;
      }
      return give_object(value, self<Controller>(This)->web_view.get());
    };
    return t;
  }();
  static const Family family{"ICoreWebView2Controller",
                             &table,
                             {{&IID_ICoreWebView2Controller, "ICoreWebView2Controller"},
                              {&IID_ICoreWebView2Controller2, "ICoreWebView2Controller2"},
                              {&IID_ICoreWebView2Controller3, "ICoreWebView2Controller3"},
                              {&IID_ICoreWebView2Controller4, "ICoreWebView2Controller4"}},
                             &destroy<Controller>};
  return &family;
}

// Hands a completion handler its result after the current call, as the runtime does.
template <class Interface>
void complete_later(const std::string& name, Interface* handler, std::wstring result_text) {
  // The program may pass no handler. Then nothing is posted and no ".completed" result is counted.
  if (handler == nullptr) return;
  const Borrowed keep(reinterpret_cast<IUnknown*>(handler));
  // The text is copied into the closure, so the pointer given to Invoke stays valid during the
  // call. A handler that needs it longer has to copy it. After a planned failure it gets null
  // instead of a text.
  runtime().post([keep, name, result_text] {
    auto* done = keep.as<Interface>();
    const HRESULT result = runtime().completion(name);
    done->lpVtbl->Invoke(done, result, SUCCEEDED(result) ? result_text.c_str() : nullptr);
  });
}

const Family* WebView::family() {
  static const ICoreWebView2_27Vtbl table = [] {
    auto t = methods<ICoreWebView2_27Vtbl>();
    t.get_Settings = [](auto* This, ICoreWebView2Settings** value) -> HRESULT {
      WebView* view = self<WebView>(This);
      if (const HRESULT result = view->alive("ICoreWebView2.get_Settings"); FAILED(result)) {
        return result;
      }
      return give_object(value, view->settings.get());
    };
    t.get_Source = [](auto* This, LPWSTR* value) -> HRESULT {
      WebView* view = self<WebView>(This);
      if (const HRESULT result = view->alive("ICoreWebView2.get_Source"); FAILED(result)) {
        return result;
      }
      return give_string(value, &view->source);
    };
    t.Navigate = [](auto* This, LPCWSTR uri) -> HRESULT {
      WebView* view = self<WebView>(This);
      if (const HRESULT result = view->alive("ICoreWebView2.Navigate", json(uri)); FAILED(result)) {
        return result;
      }
      if (uri == nullptr) return E_INVALIDARG;
      add_ref(view);
      const Ref<WebView> owner(view);
      // The caller's string is only good for the length of this call, while the navigation runs
      // later from the queue.
      const std::wstring target = uri;
      runtime().post([owner, target] { owner->navigate(target, true, false); });
      return S_OK;
    };
    t.NavigateToString = [](auto* This, LPCWSTR html) -> HRESULT {
      // Only the length is logged, as the document itself may be long. No navigation events follow
      // and the source stays as it was.
      return self<WebView>(This)->alive(
          "ICoreWebView2.NavigateToString",
          std::to_string(html == nullptr ? 0 : wcslen(html)) + " characters");
    };
    FAKE_EVENT(t, "ICoreWebView2", NavigationStarting);
    FAKE_EVENT(t, "ICoreWebView2", ContentLoading);
    FAKE_EVENT(t, "ICoreWebView2", SourceChanged);
    FAKE_EVENT(t, "ICoreWebView2", HistoryChanged);
    FAKE_EVENT(t, "ICoreWebView2", NavigationCompleted);
    FAKE_EVENT(t, "ICoreWebView2", FrameNavigationStarting);
    FAKE_EVENT(t, "ICoreWebView2", FrameNavigationCompleted);
    FAKE_EVENT(t, "ICoreWebView2", ScriptDialogOpening);
    FAKE_EVENT(t, "ICoreWebView2", PermissionRequested);
    FAKE_EVENT(t, "ICoreWebView2", ProcessFailed);
    t.AddScriptToExecuteOnDocumentCreated =
        [](auto* This, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
      WebView* view = self<WebView>(This);
      const std::string name = "ICoreWebView2.AddScriptToExecuteOnDocumentCreated";
      const std::wstring text = script == nullptr ? L"" : script;
      // The key and the language are string literals in the script: `key = "..."`.
      const std::string narrow = utf8(text);
      // Returns what stands between the quotes of the first `NAME = "..."` in the script, or
      // nothing if there is none. From `const key = "ab12";` it takes ab12. The literal ends at
      // the next quote character; escapes are not understood.
      const auto literal = [&narrow](const std::string& variable) {
        const std::string opening = variable + " = \"";
        const std::size_t at = narrow.find(opening);
        if (at == std::string::npos) return std::string();
        const std::size_t start = at + opening.size();
        return narrow.substr(start, narrow.find('"', start) - start);
      };
      const std::string key = literal("key");
      const std::string language = literal("language");
      // The key's length is logged, not the key. A script with both literals gives a line such as:
      // 812 characters, key of 32 characters, language "en".
      if (const HRESULT result = view->alive(
              name, std::to_string(text.size()) + " characters, " +
                        (key.empty() ? "no key"
                                     : "key of " + std::to_string(key.size()) + " characters") +
                        (language.empty() ? "" : ", language " + json(language)));
          FAILED(result)) {
        return result;
      }
      // Kept only once the call has succeeded. When a planned failure refuses the script, the
      // messages played later still carry the former key.
      if (!key.empty()) runtime().key = key;
      view->scripts.push_back(text);
      // The script's identifier is its position in the list as text: "1" for the first, "2" for
      // the second.
      complete_later(name, handler, std::to_wstring(view->scripts.size()));
      return S_OK;
    };
    t.RemoveScriptToExecuteOnDocumentCreated = [](auto* This, LPCWSTR id) -> HRESULT {
      return self<WebView>(This)->alive("ICoreWebView2.RemoveScriptToExecuteOnDocumentCreated",
                                        json(id));
    };
    t.ExecuteScript = [](auto* This, LPCWSTR script,
                         ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
      const std::string name = "ICoreWebView2.ExecuteScript";
      if (const HRESULT result = self<WebView>(This)->alive(name, json(script)); FAILED(result)) {
        return result;
      }
      // The script isn't run. The handler gets "null", the JSON text for a script without a
      // result.
      complete_later(name, handler, L"null");
      return S_OK;
    };
    t.Reload = [](auto* This) -> HRESULT {
      WebView* view = self<WebView>(This);
      if (const HRESULT result = view->alive("ICoreWebView2.Reload"); FAILED(result)) {
        return result;
      }
      add_ref(view);
      const Ref<WebView> owner(view);
      // The address is read when the posted work runs. If a navigation is queued ahead of this
      // one, the reload repeats that newer address. It doesn't count as started by the page,
      // unlike the `reload` command.
      runtime().post([owner] { owner->navigate(owner->source, true, false); });
      return S_OK;
    };
    t.PostWebMessageAsJson = [](auto* This, LPCWSTR message) -> HRESULT {
      return self<WebView>(This)->alive("ICoreWebView2.PostWebMessageAsJson", json(message));
    };
    t.PostWebMessageAsString = [](auto* This, LPCWSTR message) -> HRESULT {
      return self<WebView>(This)->alive("ICoreWebView2.PostWebMessageAsString", json(message));
    };
    FAKE_EVENT(t, "ICoreWebView2", WebMessageReceived);
    t.get_BrowserProcessId = [](auto*, UINT32* value) -> HRESULT {
      // There is no browser process, so the program's own process number stands in: a number that
      // belongs to a running process.
      return give<UINT32>(value, GetCurrentProcessId());
    };
    t.get_CanGoBack = [](auto*, BOOL* value) -> HRESULT { return give<BOOL>(value, FALSE); };
    t.get_CanGoForward = [](auto*, BOOL* value) -> HRESULT { return give<BOOL>(value, FALSE); };
    t.Stop = [](auto* This) -> HRESULT { return self<WebView>(This)->alive("ICoreWebView2.Stop"); };
    FAKE_EVENT(t, "ICoreWebView2", NewWindowRequested);
    FAKE_EVENT(t, "ICoreWebView2", DocumentTitleChanged);
    t.OpenDevToolsWindow = [](auto* This) -> HRESULT {
      return self<WebView>(This)->alive("ICoreWebView2.OpenDevToolsWindow");
    };
    FAKE_EVENT(t, "ICoreWebView2", ContainsFullScreenElementChanged);
    FAKE_EVENT(t, "ICoreWebView2", WebResourceRequested);
    t.AddWebResourceRequestedFilter = [](auto* This, LPCWSTR uri,
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
      WebView* view = self<WebView>(This);
      if (const HRESULT result =
              view->alive("ICoreWebView2.AddWebResourceRequestedFilter",
                          json(uri) + ' ' + std::to_string(static_cast<int>(context)));
          FAILED(result)) {
        return result;
      }
      // Tested after logging, so the log shows the call with null. Storing the pointer in a
      // std::wstring would not be possible.
      if (uri == nullptr) return E_INVALIDARG;
      // The older call filters the requests of documents only.
      view->filters.push_back(
          Filter{uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
      return S_OK;
    };
    t.AddWebResourceRequestedFilterWithRequestSourceKinds =
        [](auto* This, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) -> HRESULT {
      WebView* view = self<WebView>(This);
      if (const HRESULT result =
              view->alive("ICoreWebView2_22.AddWebResourceRequestedFilterWithRequestSourceKinds",
                          json(uri) + ' ' + std::to_string(static_cast<int>(context)) + ' ' +
                              std::to_string(static_cast<unsigned>(sources)));
          FAILED(result)) {
        return result;
      }
      if (uri == nullptr) return E_INVALIDARG;
      // `sources` is a set of bits, so one filter may cover documents and workers at once.
      // WebView::request tests it with a bitwise and.
      view->filters.push_back(Filter{uri, context, sources});
      return S_OK;
    };
    FAKE_EVENT(t, "ICoreWebView2", WindowCloseRequested);
    FAKE_EVENT(t, "ICoreWebView2_2", WebResourceResponseReceived);
    FAKE_EVENT(t, "ICoreWebView2_2", DOMContentLoaded);
    t.get_Environment = [](auto* This, ICoreWebView2Environment** value) -> HRESULT {
      return give_object(value, self<WebView>(This)->environment.get());
    };
    // The events from here to the end of the table can be registered and removed, with nothing in
    // the fake that raises them.
    FAKE_EVENT(t, "ICoreWebView2_4", FrameCreated);
    FAKE_EVENT(t, "ICoreWebView2_4", DownloadStarting);
    FAKE_EVENT(t, "ICoreWebView2_5", ClientCertificateRequested);
    FAKE_EVENT(t, "ICoreWebView2_8", IsMutedChanged);
    FAKE_EVENT(t, "ICoreWebView2_8", IsDocumentPlayingAudioChanged);
    FAKE_EVENT(t, "ICoreWebView2_9", IsDefaultDownloadDialogOpenChanged);
    FAKE_EVENT(t, "ICoreWebView2_10", BasicAuthenticationRequested);
    FAKE_EVENT(t, "ICoreWebView2_11", ContextMenuRequested);
    FAKE_EVENT(t, "ICoreWebView2_12", StatusBarTextChanged);
    FAKE_EVENT(t, "ICoreWebView2_14", ServerCertificateErrorDetected);
    FAKE_EVENT(t, "ICoreWebView2_15", FaviconChanged);
    FAKE_EVENT(t, "ICoreWebView2_18", LaunchingExternalUriScheme);
    FAKE_EVENT(t, "ICoreWebView2_24", NotificationReceived);
    FAKE_EVENT(t, "ICoreWebView2_25", SaveAsUIShowing);
    FAKE_EVENT(t, "ICoreWebView2_26", SaveFileSecurityCheckStarting);
    FAKE_EVENT(t, "ICoreWebView2_27", ScreenCaptureStarting);
    return t;
  }();
  static const Family family{
      "ICoreWebView2",
      &table,
      {{&IID_ICoreWebView2, "ICoreWebView2"},       {&IID_ICoreWebView2_2, "ICoreWebView2_2"},
       {&IID_ICoreWebView2_3, "ICoreWebView2_3"},   {&IID_ICoreWebView2_4, "ICoreWebView2_4"},
       {&IID_ICoreWebView2_5, "ICoreWebView2_5"},   {&IID_ICoreWebView2_6, "ICoreWebView2_6"},
       {&IID_ICoreWebView2_7, "ICoreWebView2_7"},   {&IID_ICoreWebView2_8, "ICoreWebView2_8"},
       {&IID_ICoreWebView2_9, "ICoreWebView2_9"},   {&IID_ICoreWebView2_10, "ICoreWebView2_10"},
       {&IID_ICoreWebView2_11, "ICoreWebView2_11"}, {&IID_ICoreWebView2_12, "ICoreWebView2_12"},
       {&IID_ICoreWebView2_13, "ICoreWebView2_13"}, {&IID_ICoreWebView2_14, "ICoreWebView2_14"},
       {&IID_ICoreWebView2_15, "ICoreWebView2_15"}, {&IID_ICoreWebView2_16, "ICoreWebView2_16"},
       {&IID_ICoreWebView2_17, "ICoreWebView2_17"}, {&IID_ICoreWebView2_18, "ICoreWebView2_18"},
       {&IID_ICoreWebView2_19, "ICoreWebView2_19"}, {&IID_ICoreWebView2_20, "ICoreWebView2_20"},
       {&IID_ICoreWebView2_21, "ICoreWebView2_21"}, {&IID_ICoreWebView2_22, "ICoreWebView2_22"},
       {&IID_ICoreWebView2_23, "ICoreWebView2_23"}, {&IID_ICoreWebView2_24, "ICoreWebView2_24"},
       {&IID_ICoreWebView2_25, "ICoreWebView2_25"}, {&IID_ICoreWebView2_26, "ICoreWebView2_26"},
       {&IID_ICoreWebView2_27, "ICoreWebView2_27"}},
      &destroy<WebView>};
  return &family;
}

// A navigation: starting (the program may cancel it), the document's request where a
// filter takes it, the new document's content loading, completed.
void WebView::navigate(const std::wstring& uri, bool has_uri, bool from_page) {
  // A posted navigation may come up after the program has closed the view. The caller must hold a
  // reference to the view for the whole call, because handlers run in here and may release the
  // program's last one.
  if (closed) return;
  Ref<NavigationStartingArgs> starting(new NavigationStartingArgs);
  starting->uri = uri;
  starting->has_uri = has_uri;
  starting->user_initiated = from_page ? TRUE : FALSE;
  // Numbers start at 1 and rise with each navigation of this view, cancelled ones included. The
  // starting, loading and completed events of one navigation share the number.
  starting->id = ++navigations;
  raise(this, "NavigationStarting", starting.get(), has_uri ? json(utf8(uri)) : "null");
  Ref<NavigationCompletedArgs> completed(new NavigationCompletedArgs);
  completed->id = starting->id;
  // A navigation without an address ends here even if no handler cancelled it. The program sees a
  // NavigationCompleted without success and with HTTP status 0, no request is made, and `source`
  // keeps the address of the page that was there before.
  if (starting->cancel || !has_uri) {
    runtime().log("navigation cancelled " + (has_uri ? json(utf8(uri)) : std::string("null")));
    completed->success = FALSE;
    completed->status = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    completed->http_status = 0;
    raise(this, "NavigationCompleted", completed.get(), "0");
    return;
  }
  // Set before the request goes out, so a handler that asks for the source already gets the new
  // address, and messages played later come from it.
  source = uri;
  request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
  // The handlers of the request may have closed the view. The check is repeated after each event,
  // so that no further one reaches a program that has already cleaned up.
  if (closed) return;
  // The new document, before any of its scripts, the document-created ones among them.
  Ref<ContentLoadingArgs> loading(new ContentLoadingArgs);
  loading->id = starting->id;
  raise(this, "ContentLoading", loading.get(), std::to_string(loading->id));
  if (closed) return;
  raise(this, "NavigationCompleted", completed.get(), "1");
}

// Writes the answer to a request into the log, with the body's size instead of its text, and saves
// the body if a directory was named. It runs right after the event, or from the Complete of a
// deferral.
void record(const std::wstring& uri, RequestArgs* args) {
  if (!args->response) {
    runtime().log("response " + json(utf8(uri)) + " none");
    return;
  }
  const Response& response = *args->response;
  const std::string body = response.body();
  runtime().log("response " + json(utf8(uri)) + ' ' + std::to_string(response.status) + ' ' +
                json(response.reason.c_str()) + ' ' + json(response.headers.c_str()) + ' ' +
                std::to_string(body.size()) + " bytes");
  if (runtime().bodies().empty()) return;
  std::wstring name = uri.substr(0, uri.find_first_of(L"?#"));
  name = name.substr(name.rfind(L'/') + 1);
  if (name.empty()) name = L"root";
  const std::wstring path = runtime().bodies() + L"\\" + name;
  // CREATE_ALWAYS replaces the file, so of several answers whose paths end in the same segment the
  // last one remains.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
  CloseHandle(file);
}

void WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind) {
  // One filter has to satisfy all three conditions: pattern, context and source. A filter for all
  // contexts but documents only doesn't catch a request from a service worker, and two filters
  // that each fit in part don't add up.
  const bool filtered = std::any_of(filters.begin(), filters.end(), [&](const Filter& filter) {
    return matches(filter.pattern, uri) &&
           (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
           (static_cast<unsigned>(filter.sources) & static_cast<unsigned>(kind)) != 0;
  });
  if (!filtered) {
    runtime().log("response " + json(utf8(uri)) + " not filtered");
    return;
  }
  Ref<RequestArgs> args(new RequestArgs);
  args->request = Ref<Request>(new Request);
  args->request->uri = uri;
  args->context = context;
  args->source = kind;
  // A deferral takes this over and records the answer when it completes; it holds the
  // arguments until then.
  args->answered = [uri, keep = args] { record(uri, keep.get()); };
  // The handlers run inside this call, so an answer that was put without a deferral is in `args`
  // when it returns.
  raise(this, "WebResourceRequested", args.get(),
        json(utf8(uri)) + ' ' + std::to_string(static_cast<int>(context)));
  if (args->answered) {
    // The stored function holds a reference to the very arguments it is stored in. Clearing it
    // breaks that circle; otherwise the arguments, with request and response, would never be
    // freed. The local `args` keeps them alive for the line below.
    args->answered = nullptr;
    record(uri, args.get());
  } else {
    runtime().log("response " + json(utf8(uri)) + " deferred");
  }
}

// ---- the control channel ----

bool awaited(const std::string& text) {
  // Searches the lines since the process began, not just those after the command was read. A text
  // that was logged earlier ends the waiting at once, so a test that waits for a second occurrence
  // needs a text that sets it apart.
  const auto& lines = runtime().lines_;
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_named(const std::string& name) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> names{
      {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"xhr", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"other", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER}};
  const auto found = names.find(name);
  // An unknown word counts as "other" and raises no complaint; the number logged with the event
  // shows which context was used.
  return found == names.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : found->second;
}

COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_named(const std::string& name) {
  if (name == "shared-worker") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
  if (name == "service-worker") {
    return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
  }
  return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
}

bool process_kind_named(const std::string& name, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> names{
      {"browser-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
      {"render-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
      {"render-unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
      {"frame-render-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
      {"utility-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
      {"gpu-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED}};
  const auto found = names.find(name);
  // Unlike the lookups of contexts and reasons, an unknown word is reported to the caller and
  // `kind` is left alone, so that a misspelt command doesn't play some other failure.
  if (found == names.end()) return false;
  *kind = found->second;
  return true;
}

COREWEBVIEW2_PROCESS_FAILED_REASON reason_named(const std::string& name) {
  static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_REASON> names{
      {"unexpected", COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED},
      {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE},
      {"terminated", COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED},
      {"crashed", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
      {"launch-failed", COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED},
      {"out-of-memory", COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY}};
  const auto found = names.find(name);
  return found == names.end() ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED : found->second;
}

// Carries out one command on the latest web view. `wait`, `await` and `rasterization-scale` don't
// get here, since run_commands deals with them itself. A number that can't be read throws, and
// run_commands catches that.
void run_command(const std::string& line) {
  runtime().log("command " + json(line));
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const std::vector<std::string> words = split(rest, ' ');
  WebView* view = runtime().web_view;
  if (view == nullptr || view->closed) {
    runtime().log("command " + verb + " without a web view");
    return;
  }
  // Handlers called below may close the controller and release it, and the view with it. This
  // reference keeps the view until the command has ended.
  add_ref(view);
  const Ref<WebView> keep(view);
  if (verb == "request" && !words.empty()) {
    view->request(
        wide(words[0]),
        words.size() > 1 ? context_named(words[1]) : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER,
        words.size() > 2 ? source_named(words[2])
                         : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
  } else if (verb == "navigate" && !words.empty()) {
    // The word "null" stands for a missing address, not for a page of that name. The last argument
    // marks the navigation as coming from the page, which the program sees as initiated by the
    // user.
    view->navigate(wide(words[0]), words[0] != "null", true);
  } else if (verb == "reload") {
    view->navigate(view->source, true, true);
  } else if (verb == "new-window" && !words.empty()) {
    Ref<NewWindowArgs> args(new NewWindowArgs);
    args->uri = wide(words[0]);
    raise(view, "NewWindowRequested", args.get(), json(words[0]));
    runtime().log(std::string("new window ") + (args->handled ? "handled" : "not handled"));
  } else if (verb == "message" || (verb == "message-from" && !words.empty()) ||
             (verb == "message-padded" && !words.empty())) {
    Ref<MessageArgs> args(new MessageArgs);
    // Taken from the rest of the line and not from the words, because splitting would lose
    // repeated blanks inside the message.
    std::string text = rest;
    if (verb == "message-from" || verb == "message-padded") {
      // Drops the first word and the blank after it: with "null hello" that is 5 characters, which
      // leaves "hello". The minimum covers a command without any text, where the position would
      // lie beyond the end.
      text = rest.substr(std::min(rest.size(), words[0].size() + 1));
    }
    if (verb == "message-from") {
      args->has_source = words[0] != "null";
      args->source = wide(words[0]);
    } else {
      args->source = view->source;
    }
    // The search goes on behind the inserted key, so the key's own text is not searched again.
    // With an empty key the marker is just removed.
    for (std::size_t at = text.find("@KEY@"); at != std::string::npos;
         at = text.find("@KEY@", at + runtime().key.size())) {
      text.replace(at, 5, runtime().key);
    }
    if (verb == "message-padded") {
      // Done after the key is in place, so the size includes it. For size 20 and {"a":"@PAD@"},
      // the text is 13 long and 8 without the marker, so 12 blanks go in. If the text is already
      // longer, the marker vanishes without a blank. Lengths are those of the UTF-8 text.
      const std::size_t size = std::stoull(words[0]);
      const std::size_t at = text.find("@PAD@");
      if (at != std::string::npos) {
        text.replace(at, 5,
                     std::string(size > text.size() - 5 ? size - (text.size() - 5) : 0, ' '));
      }
    }
    args->text = wide(text);
    text = std::string();
    raise(view, "WebMessageReceived", args.get(),
          args->has_source ? json(utf8(args->source)) : "null");
  } else if (verb == "process-failed" && !words.empty()) {
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs);
    if (!process_kind_named(words[0], &args->kind)) {
      runtime().log("command with an unknown process kind");
      return;
    }
    if (words.size() > 1) args->reason = reason_named(words[1]);
    if (words.size() > 2) args->exit_code = std::stoi(words[2]);
    // This kind has one fitting reason, which replaces one given in the command.
    if (args->kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      args->reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE;
    }
    // A lost browser takes the web view with it; the program must make a new one.
    if (args->kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) view->closed = true;
    raise(view, "ProcessFailed", args.get(), words[0]);
  } else {
    runtime().log("command not understood");
  }
}

void Runtime::run_commands() {
  // A handler may open a message box whose loop delivers timer ticks. Such a tick still reads new
  // lines but must not run them, or commands would overlap and lose their order.
  if (running_commands_) return;
  running_commands_ = true;
  while (!commands_.empty()) {
    const std::string& line = commands_.front();
    if (line.rfind("wait ", 0) == 0) {
      // On first sight the end time is set and the command logged. The line stays at the front, so
      // each tick comes back here until the time has passed; only then is it removed. With ticks
      // 20 ms apart, a wait lasts its time and up to about a tick more.
      if (resume_at_ == 0) {
        resume_at_ = GetTickCount64() + std::stoull(line.substr(5));
        log("command " + json(line));
      }
      if (GetTickCount64() < resume_at_) break;
      resume_at_ = 0;
      commands_.pop_front();
      continue;
    }
    if (line.rfind("await ", 0) == 0) {
      // The command is logged only after the text was found. Logged on arrival, it would contain
      // the text it waits for and so fulfil itself.
      if (!awaited(line.substr(6))) break;
      log("command " + json(line) + " done");
      commands_.pop_front();
      continue;
    }
    // Copied because `line` refers to the queue's front entry, which the next statement destroys.
    // The entry has to go before the command runs, so that it isn't there any more when the loop
    // continues.
    const std::string command = line;
    commands_.pop_front();
    // Handled here because the event belongs to controllers and not to the web view. The 20
    // characters skipped are the command's name and its blank.
    if (command.rfind("rasterization-scale ", 0) == 0) {
      const double scale = std::stod(command.substr(20));
      log("command " + json(command));
      for (Controller* controller : controllers()) {
        if (controller->closed) continue;
        controller->scale = scale;
        raise(controller, "RasterizationScaleChanged", nullptr, number(scale));
      }
      continue;
    }
    try {
      run_command(command);
    } catch (const std::exception&) {
      log("command not understood");
    }
  }
  running_commands_ = false;
}

}  // namespace

// ---- the loader's entry points ----

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  Runtime& fake = runtime();
  // Comes before the call is logged and checked, so the thread that asks for the first environment
  // passes the thread check, and even a call that is planned to fail fixes the UI thread.
  fake.begin_on_this_thread();
  bool present = false;
  // Read at the time of the call, so the log shows what the program had set when it asked for the
  // environment. The colour itself is read again when a controller is created.
  const std::wstring background = variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", &present);
  std::string options = "null";
  if (environmentOptions != nullptr) {
    // The options object hands out copies that the receiver must free. Both start as null, so if a
    // getter fails, null is logged and CoTaskMemFree gets a pointer it accepts.
    LPWSTR arguments = nullptr;
    environmentOptions->lpVtbl->get_AdditionalBrowserArguments(environmentOptions, &arguments);
    LPWSTR language = nullptr;
    environmentOptions->lpVtbl->get_Language(environmentOptions, &language);
    options = "{arguments " + json(arguments) + ", language " + json(language) + "}";
    CoTaskMemFree(arguments);
    CoTaskMemFree(language);
  }
  const std::string name = "CreateCoreWebView2EnvironmentWithOptions";
  if (const HRESULT result =
          fake.call(name, json(browserExecutableFolder) + ' ' + json(userDataFolder) + ' ' +
                              options + " WEBVIEW2_DEFAULT_BACKGROUND_COLOR=" +
                              (present ? json(utf8(background)) : std::string("null")));
      FAILED(result)) {
    return result;
  }
  if (environmentCreatedHandler == nullptr) return E_POINTER;
  const Borrowed keep(reinterpret_cast<IUnknown*>(environmentCreatedHandler));
  // The caller's string may be gone when the posted work runs, so the closure holds a copy. Null
  // becomes an empty folder here, while the log line keeps the difference.
  const std::wstring folder = userDataFolder == nullptr ? L"" : userDataFolder;
  fake.post([keep, name, folder] {
    auto* done = keep.as<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>();
    const HRESULT result = runtime().completion(name);
    if (FAILED(result)) {
      done->lpVtbl->Invoke(done, result, nullptr);
      return;
    }
    // Held by this function until the handler has returned. A program that wants to keep the
    // environment adds its own reference in the handler; a controller request also holds one until
    // its view exists.
    const Ref<Environment> environment(new Environment);
    environment->user_data_folder = folder;
    done->lpVtbl->Invoke(done, S_OK, as<ICoreWebView2Environment>(environment.get()));
  });
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  // Logged under the longer name, with null for each argument, so a plan or hold for this way in
  // has to use that name too.
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr,
                                                  environmentCreatedHandler);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                 LPWSTR* versionInfo) {
  Runtime& fake = runtime();
  // This can be the program's first call, before there is an environment. No thread is fixed by
  // it, so until then it may come from any thread.
  if (versionInfo == nullptr) return E_POINTER;
  *versionInfo = nullptr;
  // Since the result was set to null above, a planned failure looks to the program like a machine
  // without the runtime: an error code and no version.
  if (const HRESULT result =
          fake.call("GetAvailableCoreWebView2BrowserVersionString", json(browserExecutableFolder));
      FAILED(result)) {
    return result;
  }
  *versionInfo = task_string(fake.version());
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR browserExecutableFolder,
                                                            ICoreWebView2EnvironmentOptions*,
                                                            LPWSTR* versionInfo) {
  // The options play no part, and the call is logged under the shorter name.
  return GetAvailableCoreWebView2BrowserVersionString(browserExecutableFolder, versionInfo);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
  if (version1 == nullptr || version2 == nullptr || result == nullptr) return E_INVALIDARG;
  runtime().call("CompareBrowserVersions", json(version1) + ' ' + json(version2));
  // Compared part by part as numbers: "131.0.2903.40" is newer than "131.0.2903.5" because 40 is
  // more than 5, while a comparison of the texts would say the opposite.
  const std::vector<std::string> a = split(utf8(version1), '.');
  const std::vector<std::string> b = split(utf8(version2), '.');
  *result = 0;
  // Stops at the first difference. A part that one version lacks counts as 0, so "131" and "131.0"
  // are equal.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) && *result == 0; ++i) {
    const unsigned long x = i < a.size() ? std::stoul(a[i]) : 0;
    const unsigned long y = i < b.size() ? std::stoul(b[i]) : 0;
    *result = x < y ? -1 : (x > y ? 1 : 0);
  }
  return S_OK;
}

}  // extern "C"
