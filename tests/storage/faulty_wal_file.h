#pragma once
// A log file whose operations a test can make fail, over the real file system.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/wal_file.h"
#include "engine/storage/wal_format.h"

namespace korvane::storage::testing {

// Faults a test arms on the file operations; each fires on every call while set.
struct Faults {
  std::optional<Error> write;
  bool partialWrite = false;  // write half of the bytes before failing
  std::optional<Error> sync;
  std::optional<Error> setLength;
  std::optional<Error> read;
  bool shortRead = false;
  std::optional<Error> lock;
  int writes = 0;
  int syncs = 0;  // syncs asked for, failed ones too
};

class FaultyFile final : public WalFile {
 public:
  FaultyFile(std::unique_ptr<WalFile> inner, std::shared_ptr<Faults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}

  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> out) override {
    if (faults_->read) return fail(*faults_->read);
    // Header reads stay whole so that the short read hits the read of the records.
    if (faults_->shortRead && out.size() > kWalHeaderSize) out = out.first(out.size() - 1);
    return inner_->readAt(offset, out);
  }
  Result<void> writeAt(std::uint64_t offset, std::string_view data) override {
    ++faults_->writes;
    if (faults_->write) {
      if (faults_->partialWrite) (void)inner_->writeAt(offset, data.substr(0, data.size() / 2));
      return fail(*faults_->write);
    }
    return inner_->writeAt(offset, data);
  }
  Result<std::uint64_t> size() override { return inner_->size(); }
  Result<void> setLength(std::uint64_t length) override {
    if (faults_->setLength) return fail(*faults_->setLength);
    return inner_->setLength(length);
  }
  Result<void> sync() override {
    ++faults_->syncs;
    if (faults_->sync) return fail(*faults_->sync);
    return inner_->sync();
  }
  Result<void> lock() override {
    if (faults_->lock) return fail(*faults_->lock);
    return inner_->lock();
  }
  void unlock() override { inner_->unlock(); }

 private:
  std::unique_ptr<WalFile> inner_;
  std::shared_ptr<Faults> faults_;
};

class FaultyFileSystem final : public WalFileSystem {
 public:
  std::shared_ptr<Faults> faults = std::make_shared<Faults>();
  Result<std::unique_ptr<WalFile>> openReadWrite(const std::string& path) override {
    auto file = posixWalFileSystem().openReadWrite(path);
    if (!file) return fail(file.error());
    return std::unique_ptr<WalFile>(std::make_unique<FaultyFile>(std::move(*file), faults));
  }
};

}  // namespace korvane::storage::testing
