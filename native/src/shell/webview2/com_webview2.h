#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <objbase.h>
#include <windows.h>

// Small owners for COM objects and memory, and callback objects around functions: mingw-w64
// has no __uuidof for the WebView2 interfaces, so every query names its IID.
namespace velmora::shell::webview2 {

// Owns one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  // Takes over a reference that the caller owns already.
  static ComPtr adopt(T* object) {
    ComPtr owner;
    owner.object_ = object;
    return owner;
  }
  // Adds a reference of its own; for objects lent to a callback.
  static ComPtr share(T* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // For out parameters: releases what it held and lends its slot.
  T** put() {
    reset();
    return &object_;
  }

  // Another interface of the same object, or empty when it has none.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> other;
    if (object_ != nullptr) object_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* object_ = nullptr;
};

struct TaskMemoryFree {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
// A string that a COM call allocated for its caller.
using TaskString = std::unique_ptr<wchar_t, TaskMemoryFree>;

// One COM apartment for the thread, for as long as this lives.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

template <class Interface, const IID& kIid, class Invoke = decltype(&Interface::Invoke)>
class Callback;

// A handler interface implemented by a function; the web view holds its own references.
template <class Interface, const IID& kIid, class... Args>
class Callback<Interface, kIid, HRESULT (Interface::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(Function function) {
    return ComPtr<Interface>::adopt(new Callback(std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, kIid) || IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // No C++ exception may unwind into the web view's own frames.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    try {
      return function_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  explicit Callback(Function function) : function_(std::move(function)) {}
  ~Callback() = default;

  std::atomic<ULONG> references_{1};
  Function function_;
};

}  // namespace velmora::shell::webview2
