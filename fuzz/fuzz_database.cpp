/*
 * Builds one small graph database on first use and keeps it until the process exits. Two
 * function-local statics carry this: the scratch folder, and a holder that opens a registry inside
 * it, runs the graph scripts and hands out references to its own members. The holder's constructor
 * asks for the folder, so the folder is finished first and destroyed last, after the registry has
 * been shut down.
 */
#include "fuzz/fuzz_database.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "support/script_runner.h"

namespace korvane::fuzz {
namespace {

// Vertices come before edges, because each edge script finds its two ends by name among the
// vertices already stored.
constexpr std::string_view kGraph[] = {
    "g.addV('person').property('name','marko').property('age',29)",
    "g.addV('person').property('name','vadas').property('age',27)",
    "g.addV('software').property('name','lop').property('lang','java')",
    "g.addV('person').property('name','josh').property('age',32)",
    "g.V().has('name','marko').addE('knows').to(V().has('name','vadas')).property('weight',0.5)",
    "g.V().has('name','marko').addE('knows').to(V().has('name','josh')).property('weight',1.0)",
    "g.V().has('name','josh').addE('created').to(V().has('name','lop')).property('weight',0.4)",
};

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so the pattern has
    // to be a writable string and is copied to path_ only afterwards.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvane-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) giveUp("no temporary folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports file system errors without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Holder {
 public:
  Holder() {
    // The fuzzer's own output stays readable: the engine's lines are for faults only.
    log::setLevel(log::Level::kError);
    auto made = storage::Registry::init(scratchFolder() + "/graph", 64ull << 20, std::nullopt);
    if (!made) giveUp(errorName(made.error()));
    registry_ = std::move(*made);
    tuning_.values = {{std::string(query::kTraversalTimeoutVariable), "200"},
                      {std::string(query::kMaxPendingStatesVariable), "10000"},
                      {std::string(query::kResultBudgetVariable), "1048576"}};
    testing::ScriptSession session(*registry_, "graph");
    session.environment = &tuning_;
    for (std::string_view script : kGraph) {
      auto ran = session.run(script);
      if (!ran) giveUp(errorName(ran.error()));
    }
    // Made last: its reference members bind to the open registry and the filled tuning_, both
    // owned by this holder.
    database_.emplace(FuzzDatabase{*registry_, "graph", tuning_});
  }
  ~Holder() {
    registry_->deinit();
    registry_.reset();
  }

  FuzzDatabase& database() { return *database_; }

 private:
  std::unique_ptr<storage::Registry> registry_;
  query::MapEnvironment tuning_;
  std::optional<FuzzDatabase> database_;
};

}  // namespace

void giveUp(std::string_view what) {
  std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::string& scratchFolder() {
  static ScratchFolder folder;
  return folder.path();
}

FuzzDatabase& fuzzDatabase() {
  static Holder holder;
  return holder.database();
}

}  // namespace korvane::fuzz
