/*
 * Drives one pass over a file of JSON lines. Each line is read, parsed, offered to the subclass
 * through pick and, if chosen, written inside the transaction of the batch cycle. A bad record is
 * counted and the pass goes on; failures of the reader, the memory or the cycle end it.
 */
#include "import/json_line_pass.h"

#include "base/line_reader.h"
#include "base/log.h"
#include "import/csv_fields.h"
#include "import/progress.h"

namespace korvane::import {

// The loader and the path are kept as references and must outlive the pass. The cycle is given
// counts_, which is declared before it and so already exists.
JsonLinePass::JsonLinePass(const Loader& loader, const std::string& path, ReaderKind kind,
                           std::string_view scope, bool refusesBadLines)
    : loader_(loader),
      path_(path),
      scope_(scope),
      refusesBadLines_(refusesBadLines),
      cycle_(loader, kind, counts_) {}

Result<LoadResult> JsonLinePass::run() {
  auto reader = LineReader::open(path_, loader_.bufferSize, loader_.openInput);
  if (!reader) return fail(reader.error());
  if (loader_.meter) loader_.meter->begin(path_, reader->fileSize());
  for (;;) {
    auto next = reader->next();
    if (!next) {
      cycle_.abort();
      return fail(next.error());
    }
    if (next->event == LineReader::Event::kEnd) break;
    if (next->event == LineReader::Event::kTooLong) {
      log::warn(scope_, "line too long for buffer — skipping (increase buffer_size)");
      // Only the counting depends on the pass; the warning appears each time the line is met.
      if (refusesBadLines_) counts_.reject(path_, next->number, Error::StreamTooLong);
      continue;
    }
    std::string_view line = trimCarriageReturn(next->line);
    if (line.empty()) continue;
    auto document = readJsonLine(line);
    if (!document) {
      // Running out of memory says nothing about the line, so it stops the load instead of
      // counting a refusal.
      if (document.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
      if (refusesBadLines_) counts_.reject(path_, next->number, document.error());
      continue;
    }
    auto kind = pick(*document);
    if (!kind) continue;
    // Asked for only after pick has chosen the record, so skipped lines never need a transaction.
    auto txn = cycle_.transaction();
    if (!txn) return fail(txn.error());
    auto written = write(*txn, *document, *kind);
    if (!written) {
      log::debug(scope_, *kind, " load error: ", errorName(written.error()));
      // Counted whatever refusesBadLines_ says, because only the pass that picked the record can
      // meet this error.
      counts_.reject(path_, next->number, written.error());
      continue;
    }
    KORVANE_TRY_VOID(cycle_.recordWritten());
    if (loader_.meter) loader_.meter->update(counts_.totalRecords, reader->bytesConsumed());
  }
  KORVANE_TRY_VOID(cycle_.finish());
  return counts_;
}

Result<JsonValue> readJsonLine(std::string_view line) {
  auto value = readJson(line, kJsonLineRules);
  if (!value && value.error() != Error::NestingTooDeep && value.error() != Error::OutOfMemory) {
    return fail(Error::MalformedJson);
  }
  return value;
}

std::optional<storage::PropertyValue> readJsonScalar(const JsonValue& value) {
  using storage::PropertyValue;
  switch (value.kind()) {
    case JsonValue::Kind::kNull: return PropertyValue::ofNull();
    case JsonValue::Kind::kBoolean: return PropertyValue::ofBoolean(value.asBoolean());
    case JsonValue::Kind::kInteger: return PropertyValue::ofInteger(value.asInteger());
    case JsonValue::Kind::kFloat: return PropertyValue::ofDouble(value.asFloat());
    case JsonValue::Kind::kNumberText:
      // The order matters: the integer reading is exact and goes first, the double may round, and
      // the text is the last resort, so no number is lost.
      if (auto integer = readSignedInteger(value.numberText())) {
        return PropertyValue::ofInteger(*integer);
      }
      if (auto real = readFloat(value.numberText())) return PropertyValue::ofDouble(*real);
      return PropertyValue::ofString(value.numberText());
    case JsonValue::Kind::kString: return PropertyValue::ofString(value.asString());
    case JsonValue::Kind::kArray:
    case JsonValue::Kind::kObject: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korvane::import
