// Secret: bytes or text that must not outlive their use (passwords, keys,
// tokens). Not copyable; the memory is overwritten with zeros when the value
// is destroyed, cleared or moved from. Never formatted or logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane {

// Overwrite memory with zeros in a way the optimiser cannot drop.
void secure_wipe(void* data, std::size_t size);

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::size_t size);
  static Secret from_bytes(std::span<const std::uint8_t> bytes);
  static Secret from_text(std::string_view text);
  // Takes the text and wipes the caller's copy.
  static Secret take(std::string& text);

  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::span<std::uint8_t> mutable_bytes() { return {data_, size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
  Secret clone() const;
  void clear();

  friend bool operator==(const Secret& a, const Secret& b);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orvane
