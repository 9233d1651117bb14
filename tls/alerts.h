#pragma once
// TLS failures are error names here and alert messages on the wire. These two
// tables translate between them (alert descriptions as numbered by RFC 8446).

#include <cstdint>
#include <optional>

#include "base/error.h"

namespace korvane::tls {

inline constexpr std::uint8_t kAlertCloseNotify = 0;
inline constexpr std::uint8_t kAlertInternalError = 80;
inline constexpr std::uint8_t kAlertUserCanceled = 90;

// The description of the fatal alert sent for `error`: internal_error (80) for every
// error without an entry of its own, the TlsAlert errors included.
std::uint8_t alertForError(Error error);

// The error a received alert becomes: none for close_notify and user_canceled,
// TlsAlertUnknown for a description without an entry.
std::optional<Error> errorForAlert(std::uint8_t description);

// The first error whose alert is `description`, for naming a failure by the alert
// that was sent for it; TlsInternalError when none has it.
Error errorForSentAlert(std::uint8_t description);

}  // namespace korvane::tls
