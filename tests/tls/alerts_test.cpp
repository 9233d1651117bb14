// The two alert tables.

#include "tls/alerts.h"

#include <gtest/gtest.h>

namespace korvane::tls {
namespace {

TEST(AlertsTest, ErrorsBecomeTheirAlertsAndEverythingElseInternalError) {
  EXPECT_EQ(alertForError(Error::TlsUnexpectedMessage), 10);
  EXPECT_EQ(alertForError(Error::TlsBadRecordMac), 20);
  EXPECT_EQ(alertForError(Error::TlsRecordOverflow), 22);
  EXPECT_EQ(alertForError(Error::TlsNoSupportedCiphers), 47);  // not handshake_failure
  EXPECT_EQ(alertForError(Error::TlsDecryptError), 51);
  EXPECT_EQ(alertForError(Error::TlsProtocolVersion), 70);
  EXPECT_EQ(alertForError(Error::TlsCertificateRequired), 116);
  EXPECT_EQ(alertForError(Error::TlsNoApplicationProtocol), 120);
  // Received alerts and errors without an alert of their own are internal errors.
  EXPECT_EQ(alertForError(Error::TlsAlertBadCertificate), 80);
  EXPECT_EQ(alertForError(Error::TlsBadVersion), 80);
  EXPECT_EQ(alertForError(Error::CertificateExpired), 80);
}

TEST(AlertsTest, ReceivedAlertsBecomeTheirErrors) {
  EXPECT_EQ(errorForAlert(0), std::nullopt);   // close_notify
  EXPECT_EQ(errorForAlert(90), std::nullopt);  // user_canceled
  EXPECT_EQ(errorForAlert(40), Error::TlsAlertHandshakeFailure);
  EXPECT_EQ(errorForAlert(48), Error::TlsAlertUnknownCa);
  EXPECT_EQ(errorForAlert(80), Error::TlsAlertInternalError);
  EXPECT_EQ(errorForAlert(116), Error::TlsAlertCertificateRequired);
  EXPECT_EQ(errorForAlert(21), Error::TlsAlertUnknown);  // decryption_failed: not in use
  EXPECT_EQ(errorForAlert(255), Error::TlsAlertUnknown);
}

TEST(AlertsTest, EveryAlertOfTheTableMapsBackToAnAlertError) {
  for (int description = 1; description < 256; ++description) {
    if (description == 90) continue;
    auto error = errorForAlert(static_cast<std::uint8_t>(description));
    ASSERT_TRUE(error);
    EXPECT_TRUE(errorName(*error).starts_with("TlsAlert")) << description;
  }
  // A sent alert names the first error that sends it.
  EXPECT_EQ(errorForSentAlert(47), Error::TlsIllegalParameter);
  EXPECT_EQ(errorForSentAlert(70), Error::TlsProtocolVersion);
  EXPECT_EQ(errorForSentAlert(80), Error::TlsInternalError);
}

}  // namespace
}  // namespace korvane::tls
