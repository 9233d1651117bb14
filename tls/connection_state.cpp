/*
 * Collects what happens on a TLS connection through OpenSSL callbacks and turns it into one error
 * name when a call fails. The callbacks find their ConnectionState through a slot in the SSL
 * object, so attachState has to run before the handshake. They only record facts; failureName
 * later weighs those against the socket's flags and OpenSSL's error queue.
 */
#include "tls/connection_state.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "tls/alerts.h"
#include "tls/host_check.h"

namespace korvane::tls {
namespace {

constexpr int kAlertContentType = 21;
constexpr unsigned char kAlertLevelFatal = 2;

// The slot is reserved once per process, on first use, and C++ makes that initialisation
// thread-safe. Storing and looking up must share the index.
int stateIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A verify callback receives only the store context; OpenSSL keeps the SSL it belongs to in this
// slot.
SSL* sslOfStore(X509_STORE_CTX* store) {
  return static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
}

// The name for a library reason code of OpenSSL's TLS layer, if it has one.
std::optional<Error> reasonName(int reason) {
  // OpenSSL reports a received alert as 1000 plus its number: 1040 is alert 40 and becomes
  // TlsAlertHandshakeFailure. 1000 and 1090 yield no name.
  if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
    return errorForAlert(static_cast<std::uint8_t>(reason - SSL_AD_REASON_OFFSET));
  }
  switch (reason) {
    case SSL_R_NO_SHARED_CIPHER: return Error::TlsNoSupportedCiphers;
    case SSL_R_DIGEST_CHECK_FAILED:
    case SSL_R_BAD_SIGNATURE: return Error::TlsDecryptError;
    // The peer's first bytes were not a usable TLS record, for example plain HTTP. That is kept
    // apart from TlsProtocolVersion, where the two sides speak TLS but share no version.
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST: return Error::TlsBadVersion;
    case SSL_R_DECRYPTION_FAILED:
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC: return Error::TlsBadRecordMac;
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
    case SSL_R_DATA_LENGTH_TOO_LONG:
    case SSL_R_EXCESSIVE_MESSAGE_SIZE: return Error::TlsRecordOverflow;
    case SSL_R_UNEXPECTED_MESSAGE:
    case SSL_R_UNEXPECTED_RECORD:
    case SSL_R_UNEXPECTED_CCS_MESSAGE:
    case SSL_R_BAD_RECORD_TYPE: return Error::TlsUnexpectedMessage;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_UNSUPPORTED_SSL_VERSION:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_VERSION_TOO_LOW: return Error::TlsProtocolVersion;
    case SSL_R_NO_SHARED_GROUPS:
    case SSL_R_NO_SUITABLE_KEY_SHARE:
    case SSL_R_BAD_KEY_SHARE:
    case SSL_R_BAD_ECPOINT:
    case SSL_R_BAD_KEY_UPDATE:
    case SSL_R_WRONG_CIPHER_RETURNED: return Error::TlsIllegalParameter;
    case SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS:
    case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
    case SSL_R_SSL_HANDSHAKE_FAILURE: return Error::TlsHandshakeFailure;
    case SSL_R_MISSING_SIGALGS_EXTENSION: return Error::TlsMissingExtension;
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE: return Error::TlsCertificateRequired;
    case SSL_R_LENGTH_MISMATCH:
    case SSL_R_BAD_PACKET_LENGTH:
    case SSL_R_LENGTH_TOO_SHORT:
    case SSL_R_BAD_LENGTH:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_CERT_LENGTH_MISMATCH:
    case SSL_R_BAD_EXTENSION: return Error::TlsDecodeError;
    case SSL_R_INAPPROPRIATE_FALLBACK: return Error::TlsInappropriateFallback;
    case SSL_R_NO_APPLICATION_PROTOCOL: return Error::TlsNoApplicationProtocol;
    case SSL_R_CERTIFICATE_VERIFY_FAILED: return Error::TlsBadCertificate;
    case SSL_R_UNEXPECTED_EOF_WHILE_READING: return Error::EndOfStream;
    default: return std::nullopt;
  }
}

// The first error of OpenSSL's queue that names a TLS failure; the queue is emptied.
std::optional<Error> queuedReason() {
  std::optional<Error> found;
  // The loop runs on after a match, because entries left behind would be blamed on a later call.
  // Entries come oldest first, and those of other OpenSSL libraries are skipped.
  while (unsigned long code = ERR_get_error()) {
    if (found || ERR_GET_LIB(code) != ERR_LIB_SSL) continue;
    found = reasonName(ERR_GET_REASON(code));
  }
  return found;
}

}  // namespace

// The SSL holds a bare pointer and no free function is registered, so the caller keeps ownership
// and the state must outlive the use of the SSL.
bool attachState(SSL* ssl, ConnectionState* state) {
  return SSL_set_ex_data(ssl, stateIndex(), state) == 1;
}

ConnectionState* stateOf(const SSL* ssl) {
  return static_cast<ConnectionState*>(SSL_get_ex_data(ssl, stateIndex()));
}

void recordAlerts(int writeP, int, int contentType, const void* buffer, std::size_t length,
                  SSL* ssl, void*) {
  // An alert is two bytes, the level and then the description; other record types and shorter
  // pieces are ignored.
  if (contentType != kAlertContentType || length < 2) return;
  ConnectionState* state = stateOf(ssl);
  if (state == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint8_t description = bytes[1];
  if (writeP != 0) {
    // Warnings sent from here, such as close_notify, are no failure and must not become the reason
    // for one.
    if (bytes[0] == kAlertLevelFatal) state->sentAlert = description;
    return;
  }
  if (description == kAlertCloseNotify) {
    state->receivedCloseNotify = true;
  } else if (description == kAlertUserCanceled) {
    // OpenSSL reads on past user_canceled; the peer has ended its side all the same.
    state->receivedUserCanceled = true;
    state->bio.stopReading = true;
  } else if (!state->receivedAlert) {
    // The level is not looked at. The two closing alerts never get here, which failureName relies
    // on.
    state->receivedAlert = description;
  }
}

// OpenSSL calls this for the certificates of the chain, with ok telling whether its own check
// passed; returning 0 ends the handshake.
int verifyAsClient(int ok, X509_STORE_CTX* store) {
  ConnectionState* state = stateOf(sslOfStore(store));
  if (state == nullptr) return 0;
  if (ok == 0) {
    if (!state->verifyError) state->verifyError = X509_STORE_CTX_get_error(store);
    return 0;
  }
  // Depth 0 is the peer's own certificate; the names of the issuers above it are not compared with
  // the host.
  if (X509_STORE_CTX_get_error_depth(store) == 0 && !state->host.empty() &&
      !certificateNamesHost(X509_STORE_CTX_get_current_cert(store), state->host)) {
    int error =
        isIpLiteral(state->host) ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    state->verifyError = error;
    // Returning 0 alone would leave the context's error unchanged, so the mismatch is stored for
    // OpenSSL to report.
    X509_STORE_CTX_set_error(store, error);
    return 0;
  }
  return 1;
}

int verifyAsServer(int ok, X509_STORE_CTX* store) {
  if (ok != 0) return 1;
  ConnectionState* state = stateOf(sslOfStore(store));
  if (state != nullptr && !state->verifyError) {
    // Has to be read before the code is overwritten below, or the real cause would be lost.
    state->verifyError = X509_STORE_CTX_get_error(store);
  }
  // OpenSSL answers X509_V_ERR_UNSPECIFIED with internal_error.
  X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
  return 0;
}

// Groups related codes under one name: a self-signed certificate and a missing issuer both mean
// that no trusted issuer was found. Codes not listed become CertificateInvalid.
Error certificateError(int x509Error) {
  switch (x509Error) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return Error::CertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return Error::CertificateNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return Error::CertificateIssuerNotFound;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE: return Error::CertificateSignatureInvalid;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: return Error::CertificatePublicKeyInvalid;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return Error::CertificateTimeInvalid;
    case X509_V_ERR_CA_MD_TOO_WEAK: return Error::CertificateSignatureAlgorithmUnsupported;
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL: return Error::CertificateSignatureUnsupportedBitCount;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return Error::CertificateHostMismatch;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN: return Error::CertificateNotForSigning;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG: return Error::CertificateChainTooLong;
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return Error::CertificateUnsupportedExtension;
    default: return Error::CertificateInvalid;
  }
}

// The order is the rule here: one failure often leaves several traces, and the first test that
// matches names it. What the peer said comes first, then the certificate, the socket, the queue
// and last the alert sent.
Error failureName(const ConnectionState& state) {
  // Read before any return, so that the queue is emptied whichever branch decides.
  std::optional<Error> reason = queuedReason();
  // The dereference holds because recordAlerts never stores close_notify or user_canceled here,
  // the only two descriptions without an error.
  if (state.receivedAlert) return *errorForAlert(*state.receivedAlert);
  // Only during the handshake does a closing alert name the failure; afterwards the later tests
  // decide.
  if (state.handshaking && (state.receivedCloseNotify || state.receivedUserCanceled)) {
    return Error::TlsAlertCloseNotify;
  }
  // A refused certificate also queues a general verify failure, which would come out as the vaguer
  // TlsBadCertificate if the queue were asked first.
  if (state.verifyError) return certificateError(*state.verifyError);
  if (state.bio.timedOut) return Error::Timeout;
  if (state.bio.readFailed) return Error::ReadFailed;
  if (state.bio.writeFailed) return Error::WriteFailed;
  if (state.bio.endOfStream) return Error::EndOfStream;
  // Ahead of the alert because it can be more exact: a missing shared cipher is named as such,
  // while alert 40 reads back only as TlsHandshakeFailure.
  if (reason) return *reason;
  if (state.sentAlert) return errorForSentAlert(*state.sentAlert);
  return Error::TlsInternalError;
}

}  // namespace korvane::tls
