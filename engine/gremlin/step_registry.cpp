#include "engine/gremlin/step_registry.h"

#include <array>
#include <bit>
#include <cstdint>

namespace korvane::gremlin {
namespace {

// Shorthands for the facts of the rows below.
constexpr StepFacts kPlain{};

constexpr StepFacts writing(std::uint16_t modulators = 0) {
  StepFacts f;
  f.writes = true;
  f.modulators = modulators;
  return f;
}

constexpr StepFacts keeping() {
  StepFacts f;
  f.keepsElement = true;
  return f;
}

constexpr StepFacts pathReading(std::uint16_t modulators = 0) {
  StepFacts f;
  f.needsPath = true;
  f.modulators = modulators;
  return f;
}

constexpr StepFacts modulated(std::uint16_t modulators) {
  StepFacts f;
  f.modulators = modulators;
  return f;
}

// Facts of a step the planner compiles to `kind`.
constexpr StepFacts planned(StepFacts f, OperatorKind kind) {
  f.plannerOperator = kind;
  return f;
}

constexpr StepFacts modulator() {
  StepFacts f;
  f.modulator = true;
  return f;
}

// A reducing step: parks in `slot`; `aggregate` when a traversal ending in it is one
// value.
constexpr StepFacts reducing(FlushSlot slot, bool aggregate, std::uint16_t modulators = 0) {
  StepFacts f;
  f.reduces = true;
  f.barrier = true;
  f.aggregate = aggregate;
  f.slot = slot;
  f.modulators = modulators;
  return f;
}

// A step that buffers its whole input in `slot` and releases it reordered or cut.
constexpr StepFacts buffering(FlushSlot slot, std::uint16_t modulators = 0) {
  StepFacts f;
  f.barrier = true;
  f.slot = slot;
  f.modulators = modulators;
  return f;
}

constexpr StepFacts barrierFacts() {
  StepFacts f;
  f.barrier = true;
  return f;
}

constexpr StepFacts dropping() {
  StepFacts f;
  f.writes = true;
  f.drops = true;
  return f;
}

// `f` reading the traverser's path too, and consuming `modulators` besides.
constexpr StepFacts withPath(StepFacts f, std::uint16_t modulators = 0) {
  f.needsPath = true;
  f.modulators |= modulators;
  return f;
}

// A repeat: parks the traversers waiting at its loop.
constexpr StepFacts looping(std::uint16_t modulators) {
  StepFacts f = modulated(modulators);
  f.slot = FlushSlot::kLoop;
  return f;
}

constexpr StepInfo kSteps[] = {
#define KORVANE_STEP(name, id, handler, compiler, ...) {name, StepId::id, __VA_ARGS__},
#include "engine/gremlin/steps.def"
#undef KORVANE_STEP
};

// The id column as written, to hold it to the names.
constexpr std::string_view kIdSpellings[] = {
#define KORVANE_STEP(name, id, ...) #id,
#include "engine/gremlin/steps.def"
#undef KORVANE_STEP
};

// An id is k and its step's name with the first letter raised (kOutE for outE), so a
// reader finds the step of an id, and the id of a step, without looking either up.
// "__" has no letter to raise.
consteval bool idSpellsName(std::string_view id, std::string_view name) {
  if (name == "__") return id == "kAnonymous";
  if (name.empty() || id.size() != name.size() + 1 || id[0] != 'k') return false;
  const char first = name[0];
  const char raised = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  return id[1] == raised && id.substr(2) == name.substr(1);
}

consteval bool rowsFollowTheNames() {
  if (std::size(kSteps) != kStepCount) return false;
  if (static_cast<std::size_t>(StepId::kUnknown) != kStepCount) return false;
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (kSteps[i].name != kStepNames[i]) return false;
    if (static_cast<std::size_t>(kSteps[i].id) != i) return false;
    if (!idSpellsName(kIdSpellings[i], kStepNames[i])) return false;
  }
  return true;
}
static_assert(rowsFollowTheNames(),
              "every row of the list of steps has its id, spelled after its name, in its order");

// The rows by name, open-addressed: every step of every request is looked up here,
// several times on its way through the compiler, so a lookup is one short hash and
// mostly one compare, without the bucket walk and modulo of a general hash map.
class NameIndex {
 public:
  NameIndex() {
    for (const auto& row : kSteps) {
      std::size_t slot = slotOf(row.name);
      while (slots_[slot] != nullptr && slots_[slot]->name != row.name) slot = next(slot);
      // A name listed twice keeps its first row.
      if (slots_[slot] == nullptr) slots_[slot] = &row;
    }
  }

  const StepInfo* find(std::string_view name) const {
    for (std::size_t slot = slotOf(name);; slot = next(slot)) {
      const StepInfo* row = slots_[slot];
      if (row == nullptr || row->name == name) return row;
    }
  }

 private:
  // A power of two, at least four times the rows, so probes stay short and an empty
  // slot always ends one.
  static constexpr std::size_t kSlots = std::bit_ceil(kStepCount * 4);

  // FNV-1a over the name's bytes, its high half folded in.
  static std::size_t slotOf(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash ^ (hash >> 32)) & (kSlots - 1);
  }
  static std::size_t next(std::size_t slot) { return (slot + 1) & (kSlots - 1); }

  std::array<const StepInfo*, kSlots> slots_{};
};

}  // namespace

const StepInfo* findStep(std::string_view name) {
  static const NameIndex index;
  return index.find(name);
}

std::span<const StepInfo> allSteps() { return kSteps; }

std::size_t stepPosition(const StepInfo& row) { return static_cast<std::size_t>(&row - kSteps); }

bool stepWrites(std::string_view name) {
  const StepInfo* row = findStep(name);
  return row != nullptr && row->facts.writes;
}

bool stepNeedsPath(std::string_view name) {
  const StepInfo* row = findStep(name);
  return row != nullptr && row->facts.needsPath;
}

}  // namespace korvane::gremlin
