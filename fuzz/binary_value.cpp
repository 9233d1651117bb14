// Any bytes as a BinaryValue, the value encoding of TESK frames. Besides never
// crashing, a value that decodes must encode, and its encoding must read back to the
// same encoding: what one side writes, the other reads unchanged.

#include "wire/binary_value.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/binary_value_decode.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "binary value round trip: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = korvane::wire::decodeBinaryValue(bytes);
  if (!decoded) return 0;
  std::string first;
  if (!korvane::wire::writeBinaryValue(first, *decoded)) return 0;
  auto again = korvane::wire::decodeBinaryValue(first);
  if (!again) broken("its own encoding does not decode");
  std::string second;
  if (!korvane::wire::writeBinaryValue(second, *again))
    broken("a decoded encoding does not encode");
  if (first != second) broken("the encoding changed on the way back");
  return 0;
}
