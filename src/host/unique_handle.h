// Inside the host layer: sole ownership of a handle of a C database library (a connection, a
// prepared statement, a query result).
#pragma once

#include <utility>

namespace kolva::host::detail {

// Owns a `T*` and hands it to `Release` exactly once: when the owner is destroyed, or when another
// handle is moved into it. Move-only; a moved-from or default-constructed owner holds nullptr and
// releases nothing.
//
//   using Statement = UniqueHandle<sqlite3_stmt, sqlite3_finalize>;
template <class T, auto Release>
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(T* handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { release(); }

    T* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    void release() {
        if (handle_ != nullptr) Release(handle_);
    }

    T* handle_ = nullptr;
};

}  // namespace kolva::host::detail
