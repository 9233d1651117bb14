/*
 * Adds notes, lists them and marks one as done or open again, each as a tool call answered in
 * JSON. Each public function passes its worker to runNoteTool, which refuses arguments that are
 * not an object, gives the worker a fresh Call and turns an error it passes up into a reply. The
 * workers check their arguments before they query, then run their statements through
 * memory::runCheckedQuery with call.detail, so that a GraphError reply can carry that text.
 * Refusals that a worker words itself travel as ordinary replies, not as failed Results.
 */
#include "mcp/notes/note_tools.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/json_text.h"
#include "base/str_cat.h"
#include "mcp/documents/document_replies.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/text_codes.h"
#include "mcp/notes/note_statements.h"
#include "mcp/notes/note_targets.h"

namespace korvane::mcp::notes {

namespace {

using memory::memberAsInteger;
using memory::percentDecode;

// The text is limited in bytes but the title in code points, so a title of 80 four-byte characters
// takes 320 bytes.
constexpr std::size_t kTextBytes = 20000;
constexpr std::size_t kTitleCodePoints = 80;
constexpr std::int64_t kDefaultLimit = 50;
constexpr std::int64_t kMaxLimit = 200;
// Three bytes but one code point, so a cut title of 79 + 1 still meets kTitleCodePoints.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// What one call answers, or the error that ends it (GraphError with `detail` set).
struct Call {
  // A reference, so a Call must not outlive its context; runNoteTool keeps it on the stack for one
  // worker.
  const ToolContext& context;
  std::string detail;
};

// {"error":"<message>"}, compact.
ToolReply noteErrorReply(std::string_view message) {
  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("error");
  writer.string(message);
  writer.endObject();
  return {std::move(out), true};
}

// The result is a view into text and lives no longer than the buffer behind it. With space and tab
// as blanks, two spaces, "a b" and a tab give first 2 and last 4, hence substr(2, 3). A text of
// blanks alone gives an empty view.
std::string_view trim(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// UTF-8 continuation bytes have 10 as their top two bits: 0xA9 & 0xC0 is 0x80, while the ASCII
// byte 0x41 gives 0x40.
bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// At most 20000 bytes, cut back to the start of a character. A text whose first
// 20001 bytes are all continuation bytes has no such start: it is cut at 20000, so
// a note of such bytes is never stored empty.
std::string_view cutText(std::string_view text, bool& truncated) {
  truncated = text.size() > kTextBytes;
  if (!truncated) return text;
  // The text is longer than the limit here, so text[20000], the first byte to be left out, can be
  // read. If a two-byte character fills bytes 19999 and 20000, that byte is a continuation, the
  // loop steps back to 19999 and the whole character is dropped.
  std::size_t at = kTextBytes;
  while (at > 0 && isContinuation(text[at])) --at;
  return text.substr(0, at == 0 ? kTextBytes : at);
}

// The first line that holds more than spaces and tabs, trimmed of them; at most 80
// code points, or 79 and an ellipsis.
std::string noteTitle(std::string_view text) {
  std::string_view line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    line = trim(text.substr(at, end - at), " \t");
    if (!line.empty()) break;
    // Steps over one line-end byte. With CRLF the next pass sees an empty line between the two
    // bytes and moves on, so the pair needs no case of its own.
    at = end + 1;
  }
  if (countCodePoints(line) <= kTitleCodePoints) return std::string(line);
  return strCat(firstCodePoints(line, kTitleCodePoints - 1), kEllipsis);
}

// Integer division drops the fraction: 1,999,999,999 ns gives 1.
std::int64_t nowSeconds(const ToolContext& context) { return context.wallNanos() / 1'000'000'000; }

// The result when it is an object, else its first item when that is an object.
const JsonValue* firstNoteRow(const std::optional<JsonValue>& result) {
  // The returned pointer reaches into result, so callers keep the query result in a named variable
  // while they read the row.
  if (!result) return nullptr;
  if (result->isObject()) return &*result;
  if (result->isArray() && !result->items().empty() && result->items().front().isObject()) {
    return &result->items().front();
  }
  return nullptr;
}

// The target `about` names; a reply when it is malformed or not found.
Result<std::optional<NoteTarget>> readTarget(Call& call, const JsonValue& arguments,
                                             std::optional<ToolReply>& refusal, bool writing) {
  // A failure comes back as an error, a refusal fills refusal, and otherwise the optional holds
  // the target or is empty for an absent about. A refused call also returns an empty optional, so
  // callers must test refusal before they take an empty one to mean that no target was named.
  auto about = parseNoteAbout(arguments.find("about"));
  if (!about) {
    if (about.error() != Error::BadAbout) return fail(about.error());
    refusal = noteErrorReply(kBadAboutMessage);
    return std::optional<NoteTarget>();
  }
  if (!*about) return std::optional<NoteTarget>();
  auto target = resolveNoteTarget(call.context, **about, call.detail);
  if (!target) return fail(target.error());
  if (!*target) {
    const std::string_view kind = kindWord((*about)->kind);
    refusal = noteErrorReply(writing ? formatTargetNotFound(kind)
                                     : strCat("That ", kind, " was not found"));
  }
  return target;
}

Result<ToolReply> addNote(Call& call, const JsonValue& arguments) {
  const JsonValue* given = arguments.find("text");
  if (given == nullptr) return noteErrorReply("Missing 'text' argument");
  if (!given->isString()) return noteErrorReply("'text' must be a string");
  // Trimming comes before the cut, so outer blanks do not use up the byte limit and do not set
  // truncated. Both views point into arguments.
  const std::string_view trimmed = trim(given->asString(), " \t\r\n");
  if (trimmed.empty()) return noteErrorReply("The note is empty; nothing was written");
  bool truncated = false;
  const std::string_view text = cutText(trimmed, truncated);

  // The target is resolved before the write, so one that cannot be found ends the call with no
  // note stored.
  std::optional<ToolReply> refusal;
  auto target = readTarget(call, arguments, refusal, true);
  if (!target) return fail(target.error());
  if (refusal) return std::move(*refusal);

  // Taken from the cut text, which begins with a non-blank character; its first line therefore
  // supplies the title, and the title is not empty.
  const std::string title = noteTitle(text);
  // Points into target, which has to stay in place until writeNoteTarget has run. Null means a
  // note attached to nothing.
  const NoteTarget* resolved = *target ? &**target : nullptr;
  auto written = memory::runCheckedQuery(
      call.context, addNoteStatement(text, title, nowSeconds(call.context), resolved), call.detail);
  if (!written) return fail(written.error());
  const JsonValue* row = firstNoteRow(*written);
  const auto id = row == nullptr ? std::nullopt : memberAsInteger(*row, "t.id");
  // The reply needs the id from the returned row, so a result without one fails the call.
  if (!id) return fail(Error::GraphError);

  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("id");
  writer.integer(*id);
  writer.key("title");
  writer.string(title);
  writer.key("author");
  writer.string("assistant");
  writer.key("attached_to");
  writeNoteTarget(writer, resolved);
  writer.key("truncated");
  writer.boolean(truncated);
  writer.endObject();
  return ToolReply{std::move(out), false};
}

enum class Status { kOpen, kDone, kAll };

// Missing, or below 1: the note is open.
std::int64_t doneTime(const JsonValue& row) {
  // Folding missing, zero and negative values into 0 lets callers compare with 0 alone. finishNote
  // stores 0 to open a note again.
  const std::int64_t done = memberAsInteger(row, "ndone").value_or(0);
  return done < 1 ? 0 : done;
}

// Objects first; newer ncreated first, then the higher id.
bool newerFirst(const JsonValue& a, const JsonValue& b) {
  // Rows with (ncreated, id) of (100, 5), (100, 9) and (120, 2) come out as (120, 2), (100, 9),
  // (100, 5). Two non-objects compare as equal, which keeps this the strict ordering that
  // std::stable_sort requires.
  if (a.isObject() != b.isObject()) return a.isObject();
  if (!a.isObject()) return false;
  const std::int64_t createdA = memberAsInteger(a, "ncreated").value_or(0);
  const std::int64_t createdB = memberAsInteger(b, "ncreated").value_or(0);
  if (createdA != createdB) return createdA > createdB;
  return memberAsInteger(a, "t.id").value_or(0) > memberAsInteger(b, "t.id").value_or(0);
}

Result<ToolReply> listNotes(Call& call, const JsonValue& arguments) {
  std::int64_t limit = kDefaultLimit;
  if (const JsonValue* given = arguments.find("limit")) {
    if (!given->isInteger()) return noteErrorReply("'limit' must be an integer");
    // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 1000 becomes 200.
    limit = std::clamp<std::int64_t>(given->asInteger(), 1, kMaxLimit);
  }
  Status status = Status::kAll;
  if (const JsonValue* given = arguments.find("status")) {
    // A value that is not a string becomes an empty word, which matches none of the three and is
    // refused below.
    const std::string_view word = given->isString() ? given->asString() : std::string_view();
    if (word == "open") {
      status = Status::kOpen;
    } else if (word == "done") {
      status = Status::kDone;
    } else if (word != "all") {
      return noteErrorReply("'status' must be open, done or all");
    }
  }
  std::optional<ToolReply> refusal;
  auto target = readTarget(call, arguments, refusal, false);
  if (!target) return fail(target.error());
  if (refusal) return std::move(*refusal);

  auto rows = memory::runCheckedQuery(
      call.context,
      notesStatement(*target ? std::optional<std::int64_t>((*target)->id) : std::nullopt),
      call.detail);
  if (!rows) return fail(rows.error());
  std::vector<JsonValue> notes;
  // A result that is absent or not an array leaves notes empty, and the reply is then a count of 0
  // with an empty list.
  if (*rows && (*rows)->isArray()) notes = std::move((*rows)->items());
  std::stable_sort(notes.begin(), notes.end(), newerFirst);

  std::string list;
  JsonWriter writer(list);
  writer.beginArray();
  std::int64_t count = 0;
  for (const JsonValue& row : notes) {
    // The limit applies to notes written out, not rows looked at: rows skipped for their shape or
    // status do not raise count. With a limit of 2 and status done, the two newest done notes
    // appear even behind ten open ones.
    if (count >= limit) break;
    if (!row.isObject()) continue;
    const auto id = memberAsInteger(row, "t.id");
    const JsonValue* text = row.find("ntext");
    if (!id || text == nullptr || !text->isString()) continue;
    const std::int64_t done = doneTime(row);
    if ((status == Status::kOpen && done != 0) || (status == Status::kDone && done == 0)) continue;
    ++count;

    const JsonValue* title = row.find("ntitle");
    const JsonValue* author = row.find("nauthor");
    const std::int64_t created = memberAsInteger(row, "ncreated").value_or(0);
    const std::int64_t updated = memberAsInteger(row, "nupdated").value_or(created);
    writer.beginObject();
    writer.key("id");
    writer.integer(*id);
    writer.key("text");
    // Text and title are percent-decoded on the way out, while the author is written as it is
    // stored.
    writer.string(percentDecode(text->asString()));
    writer.key("title");
    writer.string(title != nullptr && title->isString() ? percentDecode(title->asString())
                                                        : std::string());
    writer.key("author");
    writer.string(author != nullptr && author->isString() ? author->asString()
                                                          : std::string_view("user"));
    writer.key("created");
    writer.integer(created);
    writer.key("updated");
    writer.integer(updated);
    writer.key("target");
    // Each listed note costs a query of its own, and a section target one more in writeTargetRow.
    // A failure here drops the partly written list and fails the whole call.
    auto targets = memory::runCheckedQuery(call.context, annotatedStatement(*id), call.detail);
    if (!targets) return fail(targets.error());
    const JsonValue* annotated = firstNoteRow(*targets);
    if (annotated == nullptr) {
      writer.null();
    } else if (auto written = writeTargetRow(call.context, writer, *annotated, call.detail);
               !written) {
      return fail(written.error());
    }
    const JsonValue* pid = row.find("npid");
    writer.key("detached");
    // True when the row holds a string npid but no annotated target was found; without that string
    // the note shows a null target and is not called detached.
    writer.boolean(annotated == nullptr && pid != nullptr && pid->isString());
    writer.key("done");
    writer.boolean(done > 0);
    if (done > 0) {
      writer.key("done_at");
      writer.integer(done);
    }
    writer.endObject();
  }
  writer.endArray();
  // The count stands before the list but is known only after the loop, so the list is built in its
  // own buffer and joined here.
  return ToolReply{strCat("{\"count\":", count, ",\"notes\":", list, "}"), false};
}

std::string doneReply(std::int64_t id, std::optional<std::int64_t> doneAt) {
  if (!doneAt) return strCat("{\"id\":", id, ",\"done\":false}");
  return strCat("{\"id\":", id, ",\"done\":true,\"done_at\":", *doneAt, "}");
}

Result<ToolReply> finishNote(Call& call, const JsonValue& arguments) {
  const JsonValue* id = arguments.find("id");
  if (id == nullptr) return noteErrorReply("Missing 'id' argument");
  if (!id->isInteger()) {
    return noteErrorReply("'id' must be an integer, a note's id as note_add and note_list give it");
  }
  bool markDone = true;
  if (const JsonValue* given = arguments.find("done")) {
    if (!given->isBoolean()) return noteErrorReply("'done' must be true or false");
    markDone = given->asBoolean();
  }
  constexpr std::string_view kNotANote = "That is not a note; nothing was changed";
  // Reading first shows whether the id names a note and whether its state has to change at all.
  auto read =
      memory::runCheckedQuery(call.context, readNoteStatement(id->asInteger()), call.detail);
  if (!read) return fail(read.error());
  const JsonValue* row = firstNoteRow(*read);
  if (row == nullptr) return noteErrorReply(kNotANote);
  const std::int64_t done = doneTime(*row);

  std::optional<std::int64_t> doneAt;
  std::optional<std::string> write;
  // Only a change of state is written. A note done at 500 and marked done again keeps 500 and
  // answers with it, and opening an open note writes nothing. When doneAt stays empty, doneReply
  // answers done as false.
  if (!markDone) {
    if (done != 0) write = setNoteDoneStatement(id->asInteger(), 0);
  } else if (done == 0) {
    doneAt = nowSeconds(call.context);
    write = setNoteDoneStatement(id->asInteger(), *doneAt);
  } else {
    doneAt = done;
  }
  if (write) {
    // A note removed since the read above changes nothing: that is said, not hidden.
    auto written = memory::runCheckedQuery(call.context, *write, call.detail);
    if (!written) return fail(written.error());
    if (!*written || !(*written)->isArray() || (*written)->items().empty()) {
      return noteErrorReply(kNotANote);
    }
  }
  return ToolReply{doneReply(id->asInteger(), doneAt), false};
}

using NoteWorker = Result<ToolReply> (*)(Call&, const JsonValue&);

// A failure the worker does not answer itself: the detail of a failed statement, or
// the error's name.
Result<ToolReply> runNoteTool(const ToolContext& context, NoteWorker worker,
                              const JsonValue& arguments) {
  if (!arguments.isObject()) return noteErrorReply("Arguments must be an object");
  // The detail starts empty for each call, so text from an earlier failure cannot reach this
  // reply.
  Call call{context, {}};
  auto reply = worker(call, arguments);
  if (reply) return reply;
  // Every branch returns a reply, so the errors a worker passes up do not leave this function as a
  // failed Result.
  switch (reply.error()) {
    case Error::GraphError: return documents::formatGraphErrorReply(call.detail);
    // Memory runs out past every answer the tool would give; the dispatch names it.
    case Error::OutOfMemory: return memory::errorReply(errorName(Error::OutOfMemory));
    default: return noteErrorReply(errorName(reply.error()));
  }
}

}  // namespace

Result<ToolReply> noteAdd(const ToolContext& context, const JsonValue& arguments) {
  return runNoteTool(context, addNote, arguments);
}

Result<ToolReply> noteList(const ToolContext& context, const JsonValue& arguments) {
  return runNoteTool(context, listNotes, arguments);
}

Result<ToolReply> noteDone(const ToolContext& context, const JsonValue& arguments) {
  return runNoteTool(context, finishNote, arguments);
}

}  // namespace korvane::mcp::notes
