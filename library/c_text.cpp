#include "library/c_text.h"

#include <cstdlib>
#include <cstring>

namespace korvane::library {

char* cHeapCopy(std::string_view text) {
  const std::size_t size = text.size() + 1 < 16 ? 16 : text.size() + 1;
  char* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace korvane::library
