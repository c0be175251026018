#pragma once
// The shell's jump list through ICustomDestinationList, apart from where the list comes from,
// so that a test can hand in a list of its own.

#include <windows.h>

#include <shobjidl.h>

#include <string>
#include <vector>

#include "base/expected.h"
#include "platform/jump_list.h"

namespace velmora::win32 {

// Replaces the list's tasks with shell links made of `tasks`: the application named first,
// then BeginList, the links, AddUserTasks and CommitList, as the shell requires; AbortList
// when a step after BeginList fails. COM must be set up on the calling thread.
Outcome set_jump_tasks(ICustomDestinationList& list, const std::string& app_id,
                       const std::string& program, const std::vector<JumpTask>& tasks);

// The property that holds a shell link's title in a jump list (System.Title).
inline constexpr PROPERTYKEY kTitleProperty{
    {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}, 2};

// A COM interface pointer that this code owns one reference of.
template <class Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For a call that hands out a reference.
  void** put() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
    return reinterpret_cast<void**>(&pointer_);
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace velmora::win32
