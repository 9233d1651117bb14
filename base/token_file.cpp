#include "base/token_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/log.h"
#include "base/posix.h"

namespace korvane {
namespace {
constexpr std::string_view kScope = "token_file";
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kLongestTokenFile = 4096;

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

Result<std::string> newBearerToken() {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(Error::Unexpected);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0x0f];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

bool isBearerToken(std::string_view text) {
  if (text.size() != kTokenBytes * 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string tokenFilePath(std::string_view folder, std::uint16_t port) {
  std::string path(folder);
  if (path.empty()) path = ".";
  if (path.back() != '/') path += '/';
  return path + "mcp_http_" + std::to_string(port) + ".token";
}

std::string serveTokenPath(std::string_view folder) {
  std::string path(folder);
  if (path.empty()) path = ".";
  if (path.back() != '/') path += '/';
  return path + std::string(kServeTokenFile);
}

Result<void> writeTokenFile(const std::string& path, std::string_view token) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(fileError(errno, "mkdir", folder));
    }
  }
  // A new file rather than an old one truncated: an old file keeps its mode, and a
  // link planted at the name would be followed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(fileError(errno, "unlink", path));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(fileError(errno, "open", path));
  // A umask may have taken bits off 0600; the owner must still read it.
  if (::fchmod(fd.get(), 0600) != 0) return fail(fileError(errno, "chmod", path));
  std::string line(token);
  line += '\n';
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t wrote = ::write(fd.get(), left.data(), left.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int code = wrote < 0 ? errno : ENOSPC;
      OPENSSL_cleanse(line.data(), line.size());
      ::unlink(path.c_str());
      return fail(fileError(code, "write", path));
    }
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  OPENSSL_cleanse(line.data(), line.size());
  return fd.close();
}

Result<std::string> readTokenFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(fileError(errno, "open", path));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(fileError(errno, "fstat", path));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    log::error(kScope, "the token file ", path,
               " is not a private file of this user; make it so with chmod 600, or remove it "
               "for a new token: error.",
               errorName(Error::TokenFileNotPrivate));
    return fail(Error::TokenFileNotPrivate);
  }
  if (st.st_size > static_cast<off_t>(kLongestTokenFile)) return fail(Error::TokenFileMalformed);
  std::string text(kLongestTokenFile + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      wipe(text);
      return fail(fileError(code, "read", path));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > kLongestTokenFile) {
      wipe(text);
      return fail(Error::TokenFileMalformed);
    }
  }
  text.resize(filled);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

Result<std::string> loadOrMakeTokenFile(const std::string& path) {
  auto found = readTokenFile(path);
  if (found && isBearerToken(*found)) return found;
  if (found) {
    wipe(*found);
    log::warn(kScope, "the token file ", path,
              " does not hold a token of this program; a new one replaces it");
  } else if (found.error() != Error::FileNotFound && found.error() != Error::TokenFileMalformed) {
    return fail(found.error());
  }
  auto token = newBearerToken();
  if (!token) return fail(token.error());
  if (auto written = writeTokenFile(path, *token); !written) {
    wipe(*token);
    return fail(written.error());
  }
  return token;
}

}  // namespace korvane
