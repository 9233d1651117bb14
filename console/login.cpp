#include "console/login.h"

#include <openssl/crypto.h>

#include <limits>

#include "base/byte_order.h"
#include "base/str_cat.h"
#include "console/console_log.h"
#include "wire/binary_value_decode.h"
#include "wire/tesk_frame.h"

namespace korvane::console {

namespace {

using wire::TeskMessageType;

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

Result<void> sendAuth(ConsoleConnection& connection, const Credentials& credentials) {
  // SASL PLAIN with an empty authorization identity: NUL user NUL password.
  const std::size_t length = 2 + credentials.user.size() + credentials.password.size();
  if (length > wire::kMaxTeskPayload) return fail(Error::ScriptTooLarge);
  std::string frame;
  frame.reserve(wire::kTeskHeaderSize + length);
  wire::TeskFrameHeader header;
  header.messageType = static_cast<std::uint8_t>(TeskMessageType::kAuth);
  header.payloadLength = static_cast<std::uint32_t>(length);
  wire::appendTeskHeader(frame, header);
  frame.push_back('\0');
  frame.append(credentials.user);
  frame.push_back('\0');
  frame.append(credentials.password);
  auto sent = connection.writeAll(frame);
  wipe(frame);
  return sent;
}

}  // namespace

Credentials::~Credentials() { wipe(password); }

Credentials::Credentials(Credentials&& other) noexcept
    : user(std::move(other.user)), password(std::move(other.password)) {
  other.password.clear();
}

Credentials& Credentials::operator=(Credentials&& other) noexcept {
  if (this != &other) {
    wipe(password);
    user = std::move(other.user);
    password = std::move(other.password);
    other.password.clear();
  }
  return *this;
}

Result<Credentials> obtainCredentials(cli::Io& io, const ConsoleEnvironment& env,
                                      std::string_view user) {
  if (io.inputIsTerminal() && env.readSecret) {
    std::optional<std::string> typed = env.readSecret(strCat("Password for ", user, ": "));
    if (typed) return Credentials(std::string(user), std::move(*typed));
    logError(io, "no password was typed");
    return fail(Error::PasswordRequired);
  }
  std::optional<std::string> variable = env.getEnv ? env.getEnv(kPasswordVariable) : std::nullopt;
  if (variable) return Credentials(std::string(user), std::move(*variable));
  logError(io, strCat("--user needs a password: standard input is not a terminal to type it "
                      "at, so set ",
                      kPasswordVariable));
  return fail(Error::PasswordRequired);
}

Result<void> login(ConsoleConnection& connection, const Credentials& credentials, ErrWriter& out) {
  if (credentials.user.find('\0') != std::string::npos) return fail(Error::InvalidUsername);
  KORVANE_TRY_VOID(sendAuth(connection, credentials));
  for (;;) {
    char header[wire::kTeskHeaderSize];
    KORVANE_TRY_VOID(connection.read(header, sizeof header));
    if (std::string_view(header, 4) != wire::kTeskMagic) return fail(Error::BadMagic);
    const auto type = static_cast<TeskMessageType>(static_cast<std::uint8_t>(header[5]));
    const std::uint32_t length = loadBe32(header + 24);
    if (length > wire::kMaxTeskPayload) return fail(Error::MessageTooLarge);
    std::string payload(length, '\0');
    KORVANE_TRY_VOID(connection.read(payload.data(), payload.size()));
    if (type == TeskMessageType::kEnd) return {};
    if (type != TeskMessageType::kError) continue;
    // A refused login ends the exchange at its error; nothing more is read.
    auto value = wire::decodeBinaryValue(payload);
    std::string name = value && value->is(query::ValueKind::kString)
                           ? std::string(value->asString())
                           : std::string("Unauthorized");
    out.write("ERROR: ");
    out.writeRemote(name);
    out.put('\n');
    out.flush();
    return fail(errorFromName(name).value_or(Error::Unauthorized));
  }
}

}  // namespace korvane::console
