// The jump list through a stand-in for the shell's ICustomDestinationList, which refuses what
// the shell documents it refuses, and the shell's own list as this system has it.

#include <windows.h>

#include <objbase.h>
#include <propsys.h>
#include <shobjidl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/jump_list.h"
#include "platform/win32/jump_list_win32.h"
#include "platform/win32/test_support_win32.h"

namespace velmora::win32 {
namespace {

using test_support::utf8;

// The removed destinations that BeginList hands out: none.
class NoObjects final : public IObjectArray {
 public:
  // Hands out a new reference for the two interfaces it has and clears `out` for others, so a
  // caller that ignores the result does not keep a stale pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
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
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  // With a count of zero no index is valid, so each one is refused.
  HRESULT STDMETHODCALLTYPE GetAt(UINT, REFIID, void** out) override {
    *out = nullptr;
    return E_INVALIDARG;
  }

 private:
  // The first reference belongs to the code that made the object; BeginList below gives it back.
  ULONG references_ = 1;
};

// What a task's shell link holds, read back through its own interfaces.
struct ReadTask {
  std::string path, arguments, icon, description, title;
  // Starts at -1, so an index that could not be read is not taken for 0, the value the tests
  // expect.
  int icon_index = -1;
  bool operator==(const ReadTask&) const = default;
};

std::string text_of(const wchar_t* buffer) {
  return utf8(buffer);
}

// A getter that fails leaves its field at the default. The failure then shows in the test as a
// field that does not match, not as an error here.
ReadTask read_task(IShellLinkW& link) {
  ReadTask task;
  wchar_t buffer[INFOTIPSIZE] = {};
  // The raw path is the text the link was given, without environment variables filled in, so it
  // can be compared with the program's path as it stands.
  if (SUCCEEDED(link.GetPath(buffer, INFOTIPSIZE, nullptr, SLGP_RAWPATH)))
    task.path = text_of(buffer);
  // The buffer serves one getter after another. Emptying it keeps the path from being read as the
  // arguments if the next call succeeds without writing.
  buffer[0] = L'\0';
  if (SUCCEEDED(link.GetArguments(buffer, INFOTIPSIZE))) task.arguments = text_of(buffer);
  buffer[0] = L'\0';
  if (SUCCEEDED(link.GetIconLocation(buffer, INFOTIPSIZE, &task.icon_index)))
    task.icon = text_of(buffer);
  buffer[0] = L'\0';
  if (SUCCEEDED(link.GetDescription(buffer, INFOTIPSIZE))) task.description = text_of(buffer);
  ComRef<IPropertyStore> properties;
  if (SUCCEEDED(link.QueryInterface(IID_IPropertyStore, properties.put()))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // pwszVal is a valid member only for VT_LPWSTR; a link without a title can answer with success
    // and an empty value.
    if (SUCCEEDED(properties->GetValue(kTitleProperty, &value)) && value.vt == VT_LPWSTR) {
      task.title = text_of(value.pwszVal);
    }
    // Frees the string, which text_of has copied into the title by now.
    PropVariantClear(&value);
  }
  return task;
}

// Records its calls in order. As the shell documents: SetAppID only before BeginList (after
// it, E_UNEXPECTED), and the tasks and the commit only inside a list that has begun.
class RecordingList final : public ICustomDestinationList {
 public:
  // Holds each call by its name; SetAppID also carries the ID, so that one comparison checks both
  // order and argument.
  std::vector<std::string> calls;
  std::vector<ReadTask> tasks;
  // A call that fails, by name, with its result.
  std::map<std::string, HRESULT> failing;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_ICustomDestinationList) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ICustomDestinationList*>(this);
    AddRef();
    return S_OK;
  }
  // Owned by the test.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  // The object lives on the test's stack, so the counts are fixed and releasing it must not delete
  // it.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE SetAppID(LPCWSTR id) override {
    // The call is recorded before it can be refused, so `calls` also shows the step that failed.
    if (HRESULT result = called("SetAppID " + utf8(id)); FAILED(result)) return result;
    return begun_ ? E_UNEXPECTED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginList(UINT* slots, REFIID iid, void** removed) override {
    if (HRESULT result = called("BeginList"); FAILED(result)) return result;
    begun_ = true;
    *slots = 10;
    // The new object starts with one reference and QueryInterface adds the caller's. Release then
    // drops the first, leaving the caller as sole owner, or deletes the object if the interface
    // was refused.
    NoObjects* none = new NoObjects;
    const HRESULT got = none->QueryInterface(iid, removed);
    none->Release();
    return got;
  }
  HRESULT STDMETHODCALLTYPE AppendCategory(LPCWSTR, IObjectArray*) override {
    return called("AppendCategory");
  }
  HRESULT STDMETHODCALLTYPE AppendKnownCategory(KNOWNDESTCATEGORY) override {
    return called("AppendKnownCategory");
  }
  // Reads the links through the same IObjectArray calls a real list has to use, and at once, so
  // `tasks` stays valid after the caller has released its array.
  HRESULT STDMETHODCALLTYPE AddUserTasks(IObjectArray* array) override {
    if (HRESULT result = called("AddUserTasks"); FAILED(result)) return result;
    if (!begun_) return E_UNEXPECTED;
    UINT count = 0;
    array->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      ComRef<IShellLinkW> link;
      // A link that cannot be fetched is left out, which is why the tests check the number of
      // tasks before they look at one.
      if (SUCCEEDED(array->GetAt(i, IID_IShellLinkW, link.put())))
        tasks.push_back(read_task(*link.get()));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CommitList() override {
    // A commit told to fail leaves the list begun, so it takes an AbortList to end it.
    if (HRESULT result = called("CommitList"); FAILED(result)) return result;
    if (!begun_) return E_UNEXPECTED;
    begun_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRemovedDestinations(REFIID, void** out) override {
    *out = nullptr;
    return called("GetRemovedDestinations");
  }
  HRESULT STDMETHODCALLTYPE DeleteList(LPCWSTR) override { return called("DeleteList"); }
  HRESULT STDMETHODCALLTYPE AbortList() override {
    begun_ = false;
    return called("AbortList");
  }

 private:
  // Looks up the outcome by the part before the first space: "SetAppID some.id" is found as
  // "SetAppID". In a call without a space find gives npos, and substr then takes the whole name.
  HRESULT called(const std::string& call) {
    calls.push_back(call);
    const auto found = failing.find(call.substr(0, call.find(' ')));
    return found == failing.end() ? S_OK : found->second;
  }
  bool begun_ = false;
};

// set_jump_tasks expects COM on the calling thread and does not set it up, so the fixture does so
// around each test.
class Win32JumpList : public ::testing::Test {
 protected:
  void SetUp() override {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(result));
  }
  void TearDown() override { CoUninitialize(); }

  const std::string program = "C:\\Programs\\Velmora Switch\\velmora-switch.exe";
  // The ellipsis in the second title is not ASCII, so the way from UTF-8 to wide text and back is
  // tried too.
  const std::vector<JumpTask> tasks{
      {"Open Velmora", "--open-desktop", "Open the Velmora desktop"},
      {"Restart into Velmora\u2026", "--restart", "Restart this PC into Velmora"},
  };
};

TEST_F(Win32JumpList, NamesTheApplicationFirstAndCommitsTheTasksAsShellLinks) {
  RecordingList list;
  const Outcome set = set_jump_tasks(list, "dev.jb31orlen.velmoraswitch", program, tasks);
  ASSERT_TRUE(set) << set.error();
  // The whole sequence is compared, so a stray AbortList after a good commit would fail as well.
  EXPECT_EQ(list.calls, (std::vector<std::string>{"SetAppID dev.jb31orlen.velmoraswitch",
                                                  "BeginList", "AddUserTasks", "CommitList"}));
  ASSERT_EQ(list.tasks.size(), 2u);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(list.tasks[i].path, program) << i;
    EXPECT_EQ(list.tasks[i].arguments, tasks[i].arguments) << i;
    EXPECT_EQ(list.tasks[i].description, tasks[i].description) << i;
    // The program's own icon, the first of its file.
    EXPECT_EQ(list.tasks[i].icon, program) << i;
    EXPECT_EQ(list.tasks[i].icon_index, 0) << i;
  }
}

// Where this system's shell link keeps its properties, the title is in System.Title.
TEST_F(Win32JumpList, EachTaskCarriesItsTitleInItsProperties) {
  // Makes a link on its own first, so a system that cannot create one fails here and is not
  // mistaken for one that loses titles.
  ComRef<IShellLinkW> probe;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, probe.put())));
  RecordingList list;
  ASSERT_TRUE(set_jump_tasks(list, "dev.jb31orlen.velmoraswitch", program, tasks));
  ASSERT_EQ(list.tasks.size(), 2u);
  if (list.tasks[0].title.empty()) {
    GTEST_SKIP() << "this system's shell link does not keep the properties it is given";
  }
  EXPECT_EQ(list.tasks[0].title, "Open Velmora");
  EXPECT_EQ(list.tasks[1].title, "Restart into Velmora\u2026");
}

// AbortList is expected only where BeginList has succeeded: a refused SetAppID or BeginList leaves
// nothing to abort, while a failed AddUserTasks or CommitList does.
TEST_F(Win32JumpList, AStepThatFailsAfterTheListBeganAbortsIt) {
  const struct {
    const char* failing;
    HRESULT result;
    std::vector<std::string> calls;
    std::string error;
  } cases[] = {
      {"SetAppID",
       E_INVALIDARG,
       {"SetAppID dev.jb31orlen.velmoraswitch"},
       "ICustomDestinationList.SetAppID: "},
      // A policy that turns jump lists off.
      {"BeginList",
       E_ACCESSDENIED,
       {"SetAppID dev.jb31orlen.velmoraswitch", "BeginList"},
       "ICustomDestinationList.BeginList: "},
      {"AddUserTasks",
       E_ACCESSDENIED,
       {"SetAppID dev.jb31orlen.velmoraswitch", "BeginList", "AddUserTasks", "AbortList"},
       "ICustomDestinationList.AddUserTasks: "},
      {"CommitList",
       E_FAIL,
       {"SetAppID dev.jb31orlen.velmoraswitch", "BeginList", "AddUserTasks", "CommitList",
        "AbortList"},
       "ICustomDestinationList.CommitList: "},
  };
  for (const auto& test : cases) {
    // A fresh list for each case, so neither recorded calls nor a begun state carry over.
    RecordingList list;
    list.failing[test.failing] = test.result;
    const Outcome set = set_jump_tasks(list, "dev.jb31orlen.velmoraswitch", program, tasks);
    ASSERT_FALSE(set) << test.failing;
    // Only the start and the end are compared, because the text between them is the system's own
    // and depends on its language.
    EXPECT_TRUE(set.error().starts_with(test.error)) << set.error();
    char code[16];
    std::snprintf(code, sizeof code, "(0x%08lX)", static_cast<unsigned long>(test.result));
    EXPECT_TRUE(set.error().ends_with(code)) << set.error();
    EXPECT_EQ(list.calls, test.calls) << test.failing;
  }
}

// Windows keeps no task without arguments: such a list is refused before the shell sees it.
TEST_F(Win32JumpList, ATaskWithoutArgumentsIsRefusedBeforeTheListBegins) {
  // Nothing is set to fail here, so the refusal can come only from set_jump_tasks, and the empty
  // call list shows that even SetAppID was not reached.
  RecordingList list;
  const Outcome set = set_jump_tasks(list, "dev.jb31orlen.velmoraswitch", program,
                                     {{"Open Velmora", "", "Open the Velmora desktop"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "the task \"Open Velmora\" has no arguments");
  EXPECT_TRUE(list.calls.empty());
}

// Windows sets the list; Wine has no shell behind it, and the answer is a description. Either
// way the program goes on.
TEST(Win32SystemJumpList, SetsTheListOrSaysWhyNot) {
  // An ID apart from the one in the other tests, so that deleting this list at the end touches no
  // other.
  const std::string app_id = "dev.jb31orlen.velmoraswitch.test";
  const Outcome set = make_system_jump_list()->set_tasks(
      app_id, own_executable_path().value(),
      {{"Open Velmora", "--open-desktop", "Open the Velmora desktop"}});
  // Wine's ntdll exports this function and that of Windows does not. Under Wine both outcomes
  // pass, but a failure must come with a text.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    if (!set) {
      std::printf("the system's jump list under Wine: %s\n", set.error().c_str());
      EXPECT_FALSE(set.error().empty());
    }
    return;
  }
  ASSERT_TRUE(set) << set.error();
  // The test's own list goes again.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    // The block releases the list before CoUninitialize below. COM is set up anew for it because
    // set_tasks undid its own setup when it returned.
    ComRef<ICustomDestinationList> list;
    if (SUCCEEDED(CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICustomDestinationList, list.put()))) {
      list->DeleteList(test_support::wide(app_id).c_str());
    }
  }
  CoUninitialize();
}

TEST(Win32OwnExecutable, IsTheFullPathOfThisTestProgram) {
  const Expected<std::string> path = own_executable_path();
  ASSERT_TRUE(path) << path.error();
  // The name is what follows the last backslash; the next check wants ":\" after the first
  // character, as in a path that starts with a drive letter.
  EXPECT_EQ(path->substr(path->find_last_of('\\') + 1), "velmora_win32_tests.exe");
  EXPECT_EQ(path->substr(1, 2), ":\\") << *path;
  // Asks the file system for the path, which a cut or wrongly converted one would not pass.
  EXPECT_NE(::GetFileAttributesW(test_support::wide(*path).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace velmora::win32
