#pragma once
// Fixed-width integers to and from bytes in a stated order. Storage keys are
// big-endian so that byte order is numeric order; log records are little-endian.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvane {

template <class T>
inline T loadBe(const void* data) {
  const auto* p = static_cast<const unsigned char*>(data);
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

template <class T>
inline T loadLe(const void* data) {
  const auto* p = static_cast<const unsigned char*>(data);
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

template <class T>
inline void storeBe(void* data, T value) {
  auto* p = static_cast<unsigned char*>(data);
  for (std::size_t i = sizeof(T); i-- > 0;) {
    p[i] = static_cast<unsigned char>(value & 0xff);
    value = static_cast<T>(value >> 8);
  }
}

template <class T>
inline void storeLe(void* data, T value) {
  auto* p = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    p[i] = static_cast<unsigned char>(value & 0xff);
    value = static_cast<T>(value >> 8);
  }
}

inline std::uint16_t loadBe16(const void* d) { return loadBe<std::uint16_t>(d); }
inline std::uint32_t loadBe32(const void* d) { return loadBe<std::uint32_t>(d); }
inline std::uint64_t loadBe64(const void* d) { return loadBe<std::uint64_t>(d); }
inline std::uint16_t loadLe16(const void* d) { return loadLe<std::uint16_t>(d); }
inline std::uint32_t loadLe32(const void* d) { return loadLe<std::uint32_t>(d); }
inline std::uint64_t loadLe64(const void* d) { return loadLe<std::uint64_t>(d); }

// Appends the bytes of `value` to `out`.
template <class T>
inline void appendBe(std::string& out, T value) {
  char bytes[sizeof(T)];
  storeBe(bytes, value);
  out.append(bytes, sizeof(T));
}
template <class T>
inline void appendLe(std::string& out, T value) {
  char bytes[sizeof(T)];
  storeLe(bytes, value);
  out.append(bytes, sizeof(T));
}

inline void appendBe16(std::string& out, std::uint16_t v) { appendBe(out, v); }
inline void appendBe32(std::string& out, std::uint32_t v) { appendBe(out, v); }
inline void appendBe64(std::string& out, std::uint64_t v) { appendBe(out, v); }
inline void appendLe16(std::string& out, std::uint16_t v) { appendLe(out, v); }
inline void appendLe32(std::string& out, std::uint32_t v) { appendLe(out, v); }
inline void appendLe64(std::string& out, std::uint64_t v) { appendLe(out, v); }

// A key part of its own: the big-endian bytes of one integer.
inline std::string be32Bytes(std::uint32_t v) {
  std::string out;
  appendBe32(out, v);
  return out;
}
inline std::string be64Bytes(std::uint64_t v) {
  std::string out;
  appendBe64(out, v);
  return out;
}

// The bit pattern of a double, and back.
inline std::uint64_t doubleBits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline double doubleFromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace korvane
