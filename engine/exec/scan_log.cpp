#include "engine/exec/scan_log.h"

#include <cstdlib>

#include "base/log.h"
#include "engine/exec/executor_log.h"

namespace korvane::exec {

bool sourceScanTraceOn() { return std::getenv("KORVANEDB_TRACE_SOURCE_SCAN") != nullptr; }

void warnNoPropertyIndex(std::string_view key) {
  log::warn("interpreter", "has('", key,
            "', ...): no index on this property -- falling back to a label/full scan. Register "
            "an index if it's queried often.");
}

namespace {

void logSourceScan(std::string_view path, std::string_view label, std::uint64_t candidates,
                   std::uint64_t propertyChecks, std::uint64_t matched, std::int64_t elapsedMs) {
  log::info("interpreter", "source_scan path=", path, " label=", label, " candidates=", candidates,
            " property_checks=", propertyChecks, " matched=", matched, " elapsed_ms=", elapsedMs);
}

}  // namespace

void logSourceScanSingle(std::string_view label, std::uint64_t candidates,
                         std::uint64_t propertyChecks, std::uint64_t matched,
                         std::int64_t elapsedMs) {
  logSourceScan("single", label, candidates, propertyChecks, matched, elapsedMs);
}

void logSourceScanMulti(std::string_view label, std::uint64_t candidates,
                        std::uint64_t propertyChecks, std::uint64_t matched,
                        std::int64_t elapsedMs) {
  logSourceScan("multi", label, candidates, propertyChecks, matched, elapsedMs);
}

void logIdAdjacency(std::string_view kind, std::uint64_t scanned, std::int64_t elapsedMs) {
  log::info("interpreter", "id_adjacency kind=", kind, " scanned=", scanned,
            " elapsed_ms=", elapsedMs);
}

void logIdAdjacencyCount(std::uint64_t scanned, std::uint64_t result, std::int64_t elapsedMs) {
  log::info("interpreter", "id_adjacency kind=count scanned=", scanned, " result=", result,
            " elapsed_ms=", elapsedMs);
}

void warnOtherVNoPath() {
  log::warn("interpreter", "otherV(): path history does not contain a previous vertex");
}

}  // namespace korvane::exec
