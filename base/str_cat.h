#pragma once
// Builds a std::string from texts and numbers, for log lines and messages
// (g++ 12 has no std::format).

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvane {

namespace detail {
inline void appendPiece(std::string& out, std::string_view text) { out.append(text); }
inline void appendPiece(std::string& out, const char* text) { out.append(text ? text : ""); }
inline void appendPiece(std::string& out, const std::string& text) { out.append(text); }
inline void appendPiece(std::string& out, char c) { out.push_back(c); }
inline void appendPiece(std::string& out, bool b) { out.append(b ? "true" : "false"); }
template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
void appendPiece(std::string& out, T value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}
template <class T>
  requires std::floating_point<T>
void appendPiece(std::string& out, T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}
template <class T>
  requires std::is_enum_v<T>
void appendPiece(std::string& out, T value) {
  appendPiece(out, static_cast<std::underlying_type_t<T>>(value));
}
}  // namespace detail

template <class... Args>
std::string strCat(const Args&... args) {
  std::string out;
  (detail::appendPiece(out, args), ...);
  return out;
}

}  // namespace korvane
