#include "base/error_detail.h"

namespace korvane {

namespace {

constexpr std::size_t kMaxDetailBytes = 512;

thread_local std::string lastDetail;

}  // namespace

void setErrorDetail(std::string_view detail) {
  if (detail.size() > kMaxDetailBytes) {
    std::size_t cut = kMaxDetailBytes;
    // Never half a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
    detail = detail.substr(0, cut);
  }
  lastDetail.assign(detail);
}

std::string takeErrorDetail() {
  std::string out = std::move(lastDetail);
  lastDetail.clear();
  return out;
}

void clearErrorDetail() { lastDetail.clear(); }

}  // namespace korvane
