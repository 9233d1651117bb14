/*
 * Translates between error names and TLS alert numbers by linear search through two constant
 * tables. One table serves failures found on this side, in both directions; the other names alerts
 * that came from the peer. The peer's alerts have error names of their own, so a failure reported
 * by the other end stays distinguishable from one detected here.
 */
#include "tls/alerts.h"

#include <array>
#include <utility>

namespace korvane::tls {
namespace {

// Errors with an alert of their own; the order decides errorForSentAlert.
constexpr std::array<std::pair<Error, std::uint8_t>, 25> kAlertOfError = {{
    {Error::TlsUnexpectedMessage, 10},      {Error::TlsBadRecordMac, 20},
    {Error::TlsRecordOverflow, 22},         {Error::TlsHandshakeFailure, 40},
    {Error::TlsBadCertificate, 42},         {Error::TlsUnsupportedCertificate, 43},
    {Error::TlsCertificateRevoked, 44},     {Error::TlsCertificateExpired, 45},
    {Error::TlsCertificateUnknown, 46},     {Error::TlsIllegalParameter, 47},
    {Error::TlsNoSupportedCiphers, 47},     {Error::TlsUnknownCa, 48},
    {Error::TlsAccessDenied, 49},           {Error::TlsDecodeError, 50},
    {Error::TlsDecryptError, 51},           {Error::TlsProtocolVersion, 70},
    {Error::TlsInsufficientSecurity, 71},   {Error::TlsInappropriateFallback, 86},
    {Error::TlsMissingExtension, 109},      {Error::TlsUnsupportedExtension, 110},
    {Error::TlsUnrecognizedName, 112},      {Error::TlsBadCertificateStatusResponse, 113},
    {Error::TlsUnknownPskIdentity, 115},    {Error::TlsCertificateRequired, 116},
    {Error::TlsNoApplicationProtocol, 120},
}};

// Not the mirror of the table above: it has an entry for 80, which alertForError reaches only as
// its fallback, and one entry for 47, which two errors share there.
constexpr std::array<std::pair<std::uint8_t, Error>, 25> kErrorOfAlert = {{
    {10, Error::TlsAlertUnexpectedMessage},
    {20, Error::TlsAlertBadRecordMac},
    {22, Error::TlsAlertRecordOverflow},
    {40, Error::TlsAlertHandshakeFailure},
    {42, Error::TlsAlertBadCertificate},
    {43, Error::TlsAlertUnsupportedCertificate},
    {44, Error::TlsAlertCertificateRevoked},
    {45, Error::TlsAlertCertificateExpired},
    {46, Error::TlsAlertCertificateUnknown},
    {47, Error::TlsAlertIllegalParameter},
    {48, Error::TlsAlertUnknownCa},
    {49, Error::TlsAlertAccessDenied},
    {50, Error::TlsAlertDecodeError},
    {51, Error::TlsAlertDecryptError},
    {70, Error::TlsAlertProtocolVersion},
    {71, Error::TlsAlertInsufficientSecurity},
    {80, Error::TlsAlertInternalError},
    {86, Error::TlsAlertInappropriateFallback},
    {109, Error::TlsAlertMissingExtension},
    {110, Error::TlsAlertUnsupportedExtension},
    {112, Error::TlsAlertUnrecognizedName},
    {113, Error::TlsAlertBadCertificateStatusResponse},
    {115, Error::TlsAlertUnknownPskIdentity},
    {116, Error::TlsAlertCertificateRequired},
    {120, Error::TlsAlertNoApplicationProtocol},
}};

}  // namespace

std::uint8_t alertForError(Error error) {
  for (const auto& [known, description] : kAlertOfError) {
    if (known == error) return description;
  }
  // Also the answer for errors that have nothing to do with TLS, so a caller gets a number to send
  // whatever went wrong.
  return kAlertInternalError;
}

std::optional<Error> errorForAlert(std::uint8_t description) {
  // Both mean that the peer is ending its side, not that something failed. Tested before the
  // search, since otherwise they would come out as TlsAlertUnknown.
  if (description == kAlertCloseNotify || description == kAlertUserCanceled) return std::nullopt;
  for (const auto& [known, error] : kErrorOfAlert) {
    if (known == description) return error;
  }
  return Error::TlsAlertUnknown;
}

Error errorForSentAlert(std::uint8_t description) {
  // The first match wins: 47 belongs to TlsIllegalParameter and TlsNoSupportedCiphers and gives
  // the former. Reordering the table would change that.
  for (const auto& [error, known] : kAlertOfError) {
    if (known == description) return error;
  }
  return Error::TlsInternalError;
}

}  // namespace korvane::tls
