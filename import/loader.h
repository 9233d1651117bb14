#pragma once
// What every bulk import shares: the `Loader` a caller fills for one load, the
// `LoadResult` every reader returns, and the list of the rows it refused.
//
// Nothing of a load is lost silently: a line or record a reader cannot load is
// refused, counted in `errors` and named (file and line) in `rejected`, and the
// import commands end with ImportRecordsSkipped when any was refused.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/line_reader.h"

namespace korvane::storage {
class Service;
}

namespace korvane::import {

class ProgressMeter;

// Called after every committed batch (not after the final commit at the end of an
// input) with the records and batches so far, on the loading thread.
using ProgressCallback = std::function<void(std::uint64_t records, std::uint64_t batches)>;

struct Loader {
  // The open database that receives the records (its graph and its write lock).
  storage::Service* service = nullptr;
  // Records per write transaction; at least 1 (the commands refuse 0).
  std::uint64_t batchSize = 10000;
  // Bytes of the line buffer; a line has to fit in it with its newline.
  std::uint64_t bufferSize = 262144;
  // Records between progress lines; 0: none.
  std::uint64_t progressInterval = 0;
  ProgressCallback progressCallback;
  // Suppresses the committed-batch and progress lines of the CSV and GraphSON readers.
  bool silent = false;
  // GraphSON: one pass over the file instead of two.
  bool singlePass = false;
  // The field delimiter of the dataset loaders (the CSV reader takes its own from the
  // schema).
  char delimiter = ',';
  // Shows a rate and an estimated end on a terminal; absent: nothing is shown.
  ProgressMeter* meter = nullptr;
  // Opens the input files by name; absent: they are opened as paths.
  InputOpener openInput;
};

// One refused line or record: where it was and why.
struct RejectedRow {
  std::string location;  // "<path>:<line>"
  std::string reason;    // an error name
};

struct LoadResult {
  // At most this many refused rows are kept by name; all are counted.
  static constexpr std::size_t kListedRejects = 20;

  std::uint64_t totalRecords = 0;  // vertices and edges written
  std::uint64_t errors = 0;        // lines or records refused
  std::uint64_t batches = 0;       // committed write transactions
  std::uint64_t elapsedNs = 0;     // the whole load, measured by the file drivers
  std::vector<RejectedRow> rejected;
  // Input files passed over as a whole (an edge file naming an unknown vertex type).
  std::vector<std::string> skippedFiles;

  // Adds the counters and the lists (not the elapsed time).
  void add(const LoadResult& other);
  // Counts and names one refused row.
  void reject(std::string_view path, std::uint64_t line, Error reason);
  void reject(std::string_view path, std::uint64_t line, std::string_view reason);
};

}  // namespace korvane::import
