// Wiping key material: private numbers, decrypted secrets and the buffers
// that held them are overwritten when their scope ends, whichever way it
// ends. The stores are volatile so that no compiler drops them as dead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

inline void crypto_wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// Wipes the records it was given (at most 12) when it leaves scope.
class wipe_on_exit {
 public:
  template <typename... T>
  explicit wipe_on_exit(T&... records) : parts_{{&records, sizeof(T)}...}, count_(sizeof...(T)) {
    static_assert(sizeof...(T) <= 12);
  }
  wipe_on_exit(const wipe_on_exit&) = delete;
  wipe_on_exit& operator=(const wipe_on_exit&) = delete;
  ~wipe_on_exit() {
    for (size_t i = 0; i < count_; ++i) crypto_wipe(parts_[i].first, parts_[i].second);
  }

 private:
  std::pair<void*, size_t> parts_[12];
  size_t count_;
};
