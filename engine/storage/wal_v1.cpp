/*
 * Replays a v1 log into the graph store and holds the byte codec for its instructions. Control
 * starts in the hook from v1ReplayFor, which loads the file and passes it to replayV1Log; that
 * walks the framing, groups WRITE records by transaction id and notes the ids that have a COMMIT.
 * A transaction without one is decoded in full by decodeTransaction and then run by
 * replayTransaction inside one store write transaction. The grouped records are views into the
 * loaded log, so its buffer has to outlive the replay. Content errors drop one transaction, while
 * storage errors end the replay.
 */
#include "engine/storage/wal_v1.h"

#include <bit>
#include <map>
#include <set>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/wal_file.h"

namespace korvane::storage {

namespace {
constexpr std::uint8_t kWriteRecord = 1;
constexpr std::uint8_t kCommitRecord = 2;
// 1 + 8 + 4 + 8 = 21: the instructions start at this offset of a WRITE body. The length test in
// replayV1Log (more than 20) has to agree with it, as substr throws for a start past the end.
constexpr std::size_t kWriteHeadSize = 21;  // type, tx id, count, 8 unread bytes

// Reads fields off the front of a byte string; every read checks what remains.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  Result<std::uint8_t> u8() {
    KORVANE_TRY_VOID(need(1));
    const auto value = static_cast<std::uint8_t>(bytes_[0]);
    bytes_.remove_prefix(1);
    return value;
  }
  Result<std::uint64_t> u64() {
    KORVANE_TRY_VOID(need(8));
    const std::uint64_t value = loadLe64(bytes_.data());
    bytes_.remove_prefix(8);
    return value;
  }
  // Copies the text, so a decoded instruction does not depend on the log's buffer. The length is
  // checked against what follows its own four bytes: for 05 00 00 00 'a' 'b' it reads 5, finds 2
  // bytes left and returns UnexpectedEndOfStream. An empty text is valid and takes four bytes.
  Result<std::string> text() {
    KORVANE_TRY_VOID(need(4));
    const std::uint32_t length = loadLe32(bytes_.data());
    bytes_.remove_prefix(4);
    KORVANE_TRY_VOID(need(length));
    std::string value(bytes_.substr(0, length));
    bytes_.remove_prefix(length);
    return value;
  }

 private:
  // Has to run before bytes_ is touched, since indexing, the raw loads and remove_prefix do no
  // bounds check of their own.
  Result<void> need(std::size_t n) const {
    if (bytes_.size() < n) return fail(Error::UnexpectedEndOfStream);
    return {};
  }
  std::string_view bytes_;
};

// Reads the tag byte and then the payload that the tag implies, mirroring appendValue; the two
// must change together. No payload size is stored, so an unknown tag cannot be skipped and fails
// the decoding.
Result<PropertyValue> readValue(FieldReader& reader) {
  auto tag = reader.u8();
  if (!tag) return fail(tag.error());
  auto fixed = [&]() { return reader.u64(); };
  switch (*tag) {
    case 0: return PropertyValue::ofNull();
    case 1:
    case 9: {
      auto bytes = reader.text();
      if (!bytes) return fail(bytes.error());
      return *tag == 1 ? PropertyValue::ofString(std::move(*bytes))
                       : PropertyValue::ofSymbolic(std::move(*bytes));
    }
    case 2:
    case 3: {
      auto v = fixed();
      if (!v) return fail(v.error());
      const auto signedValue = static_cast<std::int64_t>(*v);
      return *tag == 2 ? PropertyValue::ofInteger(signedValue) : PropertyValue::ofLong(signedValue);
    }
    case 4:
    case 5: {
      auto v = fixed();
      if (!v) return fail(v.error());
      // Tag 4 carries the eight bytes of a double just as tag 5 does; the two differ in the kind
      // given to the value, not in width.
      const double real = std::bit_cast<double>(*v);
      return *tag == 4 ? PropertyValue::ofFloat(real) : PropertyValue::ofDouble(real);
    }
    case 6: {
      auto v = reader.u8();
      if (!v) return fail(v.error());
      return PropertyValue::ofBoolean(*v != 0);
    }
    case 7:
    case 8: {
      auto v = fixed();
      if (!v) return fail(v.error());
      return *tag == 7 ? PropertyValue::ofVertexId(*v) : PropertyValue::ofEdgeId(*v);
    }
    default: return fail(Error::InvalidWalValueTag);
  }
}

// Writes the form that FieldReader::text reads: "ab" becomes 02 00 00 00 'a' 'b'.
void appendText(std::string& out, std::string_view text) {
  appendLe32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// tag() supplies the byte that readValue switches on, so the payload written for a kind has to be
// the one read for its tag. Numbers go out as their raw 64 bits: the integer -1 becomes eight FF
// bytes and reads back as -1.
void appendValue(std::string& out, const PropertyValue& value) {
  out.push_back(static_cast<char>(value.tag()));
  switch (value.kind()) {
    case PropertyKind::kNull: break;
    case PropertyKind::kString:
    case PropertyKind::kSymbolic: appendText(out, value.bytes()); break;
    case PropertyKind::kInteger:
    case PropertyKind::kLong: appendLe64(out, static_cast<std::uint64_t>(value.asInt())); break;
    case PropertyKind::kFloat:
    case PropertyKind::kDouble:
      appendLe64(out, std::bit_cast<std::uint64_t>(value.asDouble()));
      break;
    case PropertyKind::kBoolean: out.push_back(value.asBool() ? '\x01' : '\x00'); break;
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: appendLe64(out, value.asId()); break;
  }
}

// A failure of the storage underneath, not of the transaction's content.
bool isStorageFailure(Error error) {
  // The prefix test goes by name, so an Error whose name starts with "Lmdb" counts here without
  // being listed. An error that this does not match makes replayV1Log drop the transaction and go
  // on to the next.
  return errorName(error).starts_with("Lmdb") || error == Error::OutOfMemory ||
         error == Error::InputOutput || error == Error::NoSpaceLeft || error == Error::EnvClosed ||
         error == Error::DbGetFailed || error == Error::WalRecordTooLarge;
}

// One v1 transaction: its WRITE records in file order.
struct V1Transaction {
  std::uint64_t txId = 0;
  // The count belongs to the bytes of its own record, so the records of one transaction stay
  // separate pairs instead of being joined.
  std::vector<std::pair<std::string_view, std::uint32_t>> writes;  // instructions, count
};

// Applies one instruction inside the caller's write transaction and neither commits nor aborts it;
// after an error that is up to replayTransaction. A skipped instruction returns success, so the
// rest of its transaction still runs.
Result<void> runInstruction(GraphStore& graph, Transaction txn, const V1Instruction& ins) {
  switch (ins.op) {
    case V1Op::kAddVertex: {
      auto id = graph.addVertex(txn, ins.text);
      if (!id) return fail(id.error());
      log::debug(log_scope::kWal, "WAL replay: addV(", ins.text, ")");
      return {};
    }
    case V1Op::kAddEdge: {
      // An id of 0 stands for an endpoint that was not resolved. With out=7 and in=0 there is no
      // edge to add, and the instruction is passed over.
      if (ins.id == 0 || ins.inId == 0) {
        log::debug(log_scope::kWal, "WAL replay: skipping addE with unresolved id (out=", ins.id,
                   ", in=", ins.inId, ")");
        return {};
      }
      auto id = graph.addEdge(txn, ins.id, ins.inId, ins.text, {});
      if (!id) return fail(id.error());
      log::debug(log_scope::kWal, "WAL replay: addE(", ins.id, "->", ins.inId, ", ", ins.text, ")");
      return {};
    }
    case V1Op::kSetProperty:
      KORVANE_TRY_VOID(graph.setProperty(txn, ins.id, ins.text, ins.value));
      log::debug(log_scope::kWal, "WAL replay: setProperty(", ins.id, ", ", ins.text, ")");
      return {};
    case V1Op::kSetEdgeProperty:
      KORVANE_TRY_VOID(graph.setEdgeProperty(txn, ins.id, ins.text, ins.value));
      log::debug(log_scope::kWal, "WAL replay: setEdgeProperty(", ins.id, ", ", ins.text, ")");
      return {};
    case V1Op::kDeleteVertex:
      KORVANE_TRY_VOID(graph.deleteVertex(txn, ins.id));
      log::debug(log_scope::kWal, "WAL replay: deleteVertex(", ins.id, ")");
      return {};
    case V1Op::kRelabelVertex:
      // As with addE, an id of 0 is passed over without an error, here without a log line.
      if (ins.id == 0) return {};
      KORVANE_TRY_VOID(graph.relabelVertex(txn, ins.id, ins.text));
      log::debug(log_scope::kWal, "WAL replay: relabelVertex(", ins.id, ", ", ins.text, ")");
      return {};
    case V1Op::kDeleteEdge:
      if (ins.id == 0) return {};
      KORVANE_TRY_VOID(graph.deleteEdge(txn, ins.id));
      log::debug(log_scope::kWal, "WAL replay: deleteEdge(", ins.id, ")");
      return {};
  }
  // The cases above return for the seven opcodes that decodeV1Instructions lets through; this
  // covers a value outside V1Op, which the enum's type permits.
  return fail(Error::InvalidWalOpcode);
}

// Decodes every record of a transaction first: nothing of it runs unless all of it
// can be read.
Result<std::vector<V1Instruction>> decodeTransaction(const V1Transaction& tx) {
  std::vector<V1Instruction> all;
  // Decoding starts afresh for each record, so an instruction cannot run over from one WRITE
  // record into the next. The results are joined in file order, which is the order they run in.
  for (const auto& [bytes, count] : tx.writes) {
    auto decoded = decodeV1Instructions(bytes, count);
    if (!decoded) return fail(decoded.error());
    for (V1Instruction& ins : *decoded) all.push_back(std::move(ins));
  }
  return all;
}

// Runs a transaction in one write transaction; an error of the graph or of the
// commit is returned after the transaction was aborted.
Result<void> replayTransaction(GraphStore& graph, const std::vector<V1Instruction>& instructions) {
  auto txn = graph.beginWrite();
  if (!txn) return fail(txn.error());
  for (const V1Instruction& ins : instructions) {
    if (auto ran = runInstruction(graph, *txn, ins); !ran) {
      // Aborting before the return closes the write transaction and undoes the instructions that
      // already ran: if the third of five fails, the first two leave nothing behind.
      graph.abort(*txn);
      return fail(ran.error());
    }
  }
  return graph.commit(*txn);
}

}  // namespace

// Walks the bytes once with a single reader, so the start of an instruction depends on the one
// before it being read in full. A count of 0 gives an empty list, and bytes left over after the
// last instruction are ignored. On an error the instructions decoded so far are discarded.
Result<std::vector<V1Instruction>> decodeV1Instructions(std::string_view bytes,
                                                        std::uint32_t count) {
  FieldReader reader(bytes);
  std::vector<V1Instruction> instructions;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto op = reader.u8();
    if (!op) return fail(op.error());
    V1Instruction ins;
    // Checked before the cast, so that the switch below meets one of its cases and the fields of
    // ins get filled.
    if (*op < 1 || *op > 7) return fail(Error::InvalidWalOpcode);
    ins.op = static_cast<V1Op>(*op);
    auto readId = [&](std::uint64_t& into) -> Result<void> {
      auto v = reader.u64();
      if (!v) return fail(v.error());
      into = *v;
      return {};
    };
    auto readText = [&]() -> Result<void> {
      auto t = reader.text();
      if (!t) return fail(t.error());
      ins.text = std::move(*t);
      return {};
    };
    switch (ins.op) {
      case V1Op::kAddVertex: KORVANE_TRY_VOID(readText()); break;
      case V1Op::kAddEdge:
        // The order of the reads is the layout. An addE labelled "knows" takes 1 + 8 + 8 + 4 + 5 =
        // 26 bytes.
        KORVANE_TRY_VOID(readId(ins.id));
        KORVANE_TRY_VOID(readId(ins.inId));
        KORVANE_TRY_VOID(readText());
        break;
      case V1Op::kSetProperty:
      case V1Op::kSetEdgeProperty: {
        KORVANE_TRY_VOID(readId(ins.id));
        KORVANE_TRY_VOID(readText());
        auto value = readValue(reader);
        if (!value) return fail(value.error());
        ins.value = std::move(*value);
        break;
      }
      case V1Op::kDeleteVertex:
      case V1Op::kDeleteEdge: KORVANE_TRY_VOID(readId(ins.id)); break;
      case V1Op::kRelabelVertex:
        KORVANE_TRY_VOID(readId(ins.id));
        KORVANE_TRY_VOID(readText());
        break;
    }
    instructions.push_back(std::move(ins));
  }
  return instructions;
}

// The inverse of decodeV1Instructions for one instruction: n results joined together are read back
// with a count of n. Fields that the opcode does not use are left out, and decoding gives them
// their defaults.
std::string encodeV1Instruction(const V1Instruction& ins) {
  std::string out(1, static_cast<char>(ins.op));
  switch (ins.op) {
    case V1Op::kAddVertex: appendText(out, ins.text); break;
    case V1Op::kAddEdge:
      appendLe64(out, ins.id);
      appendLe64(out, ins.inId);
      appendText(out, ins.text);
      break;
    case V1Op::kSetProperty:
    case V1Op::kSetEdgeProperty:
      appendLe64(out, ins.id);
      appendText(out, ins.text);
      appendValue(out, ins.value);
      break;
    case V1Op::kDeleteVertex:
    case V1Op::kDeleteEdge: appendLe64(out, ins.id); break;
    case V1Op::kRelabelVertex:
      appendLe64(out, ins.id);
      appendText(out, ins.text);
      break;
  }
  return out;
}

// Works in two passes. The first has to finish before a transaction is run, because a COMMIT
// stands after the WRITE records it belongs to. The second runs the uncommitted transactions in
// the order of their first WRITE record.
Result<V1ReplayReport> replayV1Log(std::string_view log, GraphStore& graph) {
  std::set<std::uint64_t> committed;
  std::vector<V1Transaction> transactions;
  // Maps a transaction id to its position in transactions, so that interleaved records are
  // gathered while the vector keeps the order of first appearance. WRITE records for ids 9, 4, 9
  // give 9 with two records, then 4 with one.
  std::map<std::uint64_t, std::size_t> byId;
  std::size_t offset = 0;
  while (offset < log.size()) {
    if (log.size() - offset < 4) {
      log::warn(log_scope::kWal, "WAL: partial record at offset ", offset, ", truncating");
      break;
    }
    const std::uint32_t length = loadLe32(log.data() + offset);
    // Going on with a zero length would read body[0] of an empty view.
    if (length == 0) {
      log::warn(log_scope::kWal, "WAL: zero-length record at offset ", offset,
                ", treating as end of log");
      break;
    }
    // Subtracting avoids a sum that could wrap where size_t has 32 bits, and the check for 4 bytes
    // above keeps the difference from going below zero. With a 30-byte log and a record at offset
    // 10, 16 bytes follow the length field: a length of 16 is accepted, 17 ends the scan.
    if (length > log.size() - offset - 4) {
      log::warn(log_scope::kWal, "WAL: partial record at offset ", offset, ", truncating");
      break;
    }
    const std::string_view body = log.substr(offset + 4, length);
    const auto type = static_cast<std::uint8_t>(body[0]);
    if (type == kCommitRecord) {
      if (length > 8) {
        committed.insert(loadLe64(body.data() + 1));
      } else {
        log::warn(log_scope::kWal, "WAL: malformed COMMIT record at offset ", offset, ", skipping");
      }
    } else if (type == kWriteRecord) {
      if (length > 20) {
        const std::uint64_t txId = loadLe64(body.data() + 1);
        const std::uint32_t count = loadLe32(body.data() + 9);
        // try_emplace leaves an existing entry alone. For a new id the size passed here is the
        // index that the push_back below fills.
        auto [it, added] = byId.try_emplace(txId, transactions.size());
        if (added) transactions.push_back(V1Transaction{txId, {}});
        transactions[it->second].writes.emplace_back(body.substr(kWriteHeadSize), count);
      } else {
        log::warn(log_scope::kWal, "WAL: malformed WRITE record at offset ", offset, ", skipping");
      }
    } else if (type != static_cast<std::uint8_t>(WalRecordType::kTransaction)) {
      // Current records are applied after the migration.
      log::warn(log_scope::kWal, "WAL: unknown record type ", type, " at offset ", offset,
                ", skipping");
    }
    // Skipped records move the offset too, since the framing does not depend on the type. A COMMIT
    // with a 9-byte body advances it by 13.
    offset += 4 + static_cast<std::size_t>(length);
  }

  V1ReplayReport report;
  for (const V1Transaction& tx : transactions) {
    if (committed.contains(tx.txId)) continue;
    auto decoded = decodeTransaction(tx);
    // A decoding error becomes the outcome directly, so such a transaction is counted as dropped
    // without a write transaction being opened.
    Result<void> outcome = decoded ? Result<void>() : fail(decoded.error());
    if (decoded) {
      log::info(log_scope::kWal, "WAL: replaying uncommitted transaction tx_id=", tx.txId, " (",
                decoded->size(), " instructions)");
      outcome = replayTransaction(graph, *decoded);
      if (!outcome && isStorageFailure(outcome.error())) return fail(outcome.error());
    }
    if (!outcome) {
      log::warn(log_scope::kWal, "WAL: replay of uncommitted tx_id=", tx.txId, " failed (",
                errorName(outcome.error()),
                "); dropping it (it was never committed, so the DB stays consistent)");
      ++report.dropped;
      continue;
    }
    ++report.replayed;
  }
  if (report.dropped > 0) {
    log::warn(log_scope::kWal, "WAL: recovery complete — replayed ", report.replayed,
              " transactions, dropped ", report.dropped, " that failed to replay");
  } else {
    log::info(log_scope::kWal, "WAL: recovery complete — replayed ", report.replayed,
              " transactions");
  }
  return report;
}

// The returned hook keeps a reference to graph, so the store must outlive it.
Wal::V1Replay v1ReplayFor(GraphStore& graph) {
  return [&graph](Wal& wal) -> Result<void> {
    log::info(log_scope::kWal, "WAL: starting recovery replay from ", wal.path());
    auto file = posixWalFileSystem().openReadWrite(wal.path());
    if (!file) return fail(file.error());
    auto size = (*file)->size();
    if (!size) return fail(size.error());
    if (*size == 0) {
      log::debug(log_scope::kWal, "WAL: file empty, nothing to recover");
      return {};
    }
    std::string bytes;
    // The size comes from the file, so a failed allocation is turned into an Error instead of
    // leaving the hook as an exception.
    try {
      bytes.resize(static_cast<std::size_t>(*size));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
    auto got = (*file)->readAt(0, bytes);
    if (!got) return fail(got.error());
    // A short read fails instead of replaying what arrived: a COMMIT in the missing tail would go
    // unseen, and its transaction would be run a second time.
    if (*got != bytes.size()) return fail(Error::EndOfStream);
    auto replayed = replayV1Log(bytes, graph);
    if (!replayed) return fail(replayed.error());
    return {};
  };
}

}  // namespace korvane::storage
