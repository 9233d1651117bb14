#pragma once
// The log lines of the source scans, the identifier walks and the edge steps
// (scope "interpreter"). Property keys come from the client; the logger escapes
// their control bytes as it escapes every line.

#include <cstdint>
#include <string_view>

namespace korvane::exec {

// Whether KORVANEDB_TRACE_SOURCE_SCAN is set (to anything, the empty text too);
// read each time, so a scan traces exactly when the variable is set as it starts.
bool sourceScanTraceOn();

// "has('<key>', ...): no index on this property -- falling back to a label/full scan.
// Register an index if it's queried often."
void warnNoPropertyIndex(std::string_view key);

// "source_scan path=single|multi label=<label> candidates=<n> property_checks=<n>
// matched=<n> elapsed_ms=<ms>".
void logSourceScanSingle(std::string_view label, std::uint64_t candidates,
                         std::uint64_t propertyChecks, std::uint64_t matched,
                         std::int64_t elapsedMs);
void logSourceScanMulti(std::string_view label, std::uint64_t candidates,
                        std::uint64_t propertyChecks, std::uint64_t matched,
                        std::int64_t elapsedMs);

// "id_adjacency kind=<kind> scanned=<n> elapsed_ms=<ms>".
void logIdAdjacency(std::string_view kind, std::uint64_t scanned, std::int64_t elapsedMs);
// "id_adjacency kind=count scanned=<n> result=<count> elapsed_ms=<ms>".
void logIdAdjacencyCount(std::uint64_t scanned, std::uint64_t result, std::int64_t elapsedMs);

// "otherV(): path history does not contain a previous vertex".
void warnOtherVNoPath();

}  // namespace korvane::exec
