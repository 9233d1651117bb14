// GraphBinary: value encoding byte by byte, the response envelope and its WebSocket
// frame, the result sink, the frame writers, and request value decoding with its
// bounds.

#include <gtest/gtest.h>

#include <cstring>

#include "base/byte_order.h"
#include "engine/values/symbolic_expr.h"
#include "support/log_capture.h"
#include "wire/graphbinary_decode.h"
#include "wire/graphbinary_encode.h"
#include "wire/graphbinary_response.h"

namespace korvane::wire {
namespace {

using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;

// Upper-case hex with one space between bytes, so a failed comparison shows the differing byte.
// The loop variable is unsigned because a byte such as 0xFE held in a signed char would give a
// negative index into kDigits.
std::string toHex(std::string_view bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Hex text ("01 00 FF") to bytes; quoted runs are literal text: "03 00 'ab'".
std::string bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      // A quoted run needs its closing quote and knows no escape, so literal text cannot itself
      // contain a quote.
      const std::size_t end = text.find('\'', i + 1);
      out.append(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // Takes exactly two digits at a time: "1D" becomes the byte 29. Digits must therefore come
      // in pairs, while spaces between pairs are optional.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// Encodes without a source of stored edge properties and returns the bytes as hex. A refused value
// is reported by EXPECT_TRUE but does not stop the test; the caller then compares whatever was
// written before the refusal.
std::string encoded(const GremlinValue& value) {
  std::string out;
  auto written = encodeGraphBinaryDetached(out, value);
  EXPECT_TRUE(written.has_value()) << errorName(written.error());
  return toHex(out);
}

values::Vertex vertex(std::uint64_t id, std::string label, ValueMap properties = {}) {
  return values::Vertex{id, std::move(label), std::move(properties)};
}

// Each expected text is a type code, a flag byte (00 for a present value) and the content in
// big-endian order. Long -2, for instance, is 02 00 and then eight bytes ending in FE. Collections
// put a four-byte count before their items, and each item is again a full value with its own code.
// A traverser has an eight-byte bulk before the value it wraps.
TEST(GraphBinaryEncodeTest, ScalarsAndCollections) {
  ValueMap map;
  map.insert("a", GremlinValue::ofInt(1));
  map.insert("b", GremlinValue::ofString("x"));
  const struct {
    GremlinValue value;
    std::string expected;
  } cases[] = {
      {GremlinValue::ofInt(1), "01 00 00 00 00 01"},
      {GremlinValue::ofInt(-1), "01 00 FF FF FF FF"},
      {GremlinValue::ofLong(-2), "02 00 FF FF FF FF FF FF FF FE"},
      {GremlinValue::ofString("ab"), "03 00 00 00 00 02 61 62"},
      {GremlinValue::ofDouble(1.5), "07 00 3F F8 00 00 00 00 00 00"},
      {GremlinValue::ofBool(true), "27 00 01"},
      {GremlinValue::null(), "FE 01"},
      {GremlinValue::ofList({}), "09 00 00 00 00 00"},
      {GremlinValue(values::Set{{GremlinValue::ofInt(2)}}), "0B 00 00 00 00 01 01 00 00 00 00 02"},
      {GremlinValue(map),
       "0A 00 00 00 00 02 03 00 00 00 00 01 61 01 00 00 00 00 01 03 00 00 00 00 01 62 03 00 00 "
       "00 00 01 78"},
      {GremlinValue(values::Uuid{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
       "0C 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {GremlinValue(values::TraverserValue{1, GremlinValue::ofInt(7)}),
       "21 00 00 00 00 00 00 00 00 01 01 00 00 00 00 07"},
      // A date is Date (04): its milliseconds, which a driver reads as its date type.
      {GremlinValue::ofDate(1690934400000), "04 00 00 00 01 89 B3 8B 54 00"},
      {GremlinValue::ofDate(-1), "04 00 FF FF FF FF FF FF FF FF"},
  };
  // The kind's name goes into the failure message, since the cases have no names of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.value), c.expected) << valueTypeName(c.value.kind());
  }
}

// A bulk set entry is the value followed by its eight-byte count, here "a" three times. A
// predicate is its bare name, an argument count and the arguments as full values.
TEST(GraphBinaryEncodeTest, KindsOutsideThePublishedTableTakeReadableForms) {
  // Bulk sets and predicates use the published codes (0x2A, P 0x1E): a standard
  // driver reads them as what they are.
  values::BulkSet bulk;
  bulk.entries.push_back(values::BulkEntry{GremlinValue::ofString("a"), 3});
  EXPECT_EQ(encoded(GremlinValue(bulk)),
            "2A 00 00 00 00 01 03 00 00 00 00 01 61 00 00 00 00 00 00 00 03");
  EXPECT_EQ(encoded(GremlinValue(values::Predicate{"gt", {GremlinValue::ofInt(3)}})),
            "1E 00 00 00 00 02 67 74 00 00 00 01 01 00 00 00 00 03");
  values::Bytecode code;
  std::string out;
  // The bytecode sits inside a list, so this also shows that a refusal deep in a value comes back
  // out as the result of the whole call.
  auto refused = encodeGraphBinaryDetached(
      out, GremlinValue::ofList({GremlinValue::ofBytecode(std::move(code))}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::UnsupportedInstruction);
}

// The key is written bare, as length and text without a type code, while the id and the value are
// full values. The id text joins vertex number and key: 4 and "name" give "4.name", six
// characters. The two closing FE 01 are the null parent and the null meta-properties.
TEST(GraphBinaryEncodeTest, PropertiesCarryTheirOwnIdentity) {
  // A vertex property's id is its vertex's id and its key; an edge's property is a
  // Property (key, value, no parent).
  values::VertexProperty property;
  property.key = "name";
  property.value = GremlinValue::ofString("x");
  property.number = 4;
  EXPECT_EQ(encoded(GremlinValue(property)),
            toHex(bytes("12 00 03 00 00 00 00 06 '4.name' 00 00 00 04 'name' 03 00 00 00 00 01 78 "
                        "FE 01 FE 01")));
  values::Edge owner;
  owner.id = 7;
  // Setting ownerEdge alone switches the form from 12 to 0F. The number 4 is still set but no
  // longer appears in the output, and only one null, the parent, follows the value.
  property.ownerEdge = owner;
  EXPECT_EQ(encoded(GremlinValue(property)),
            toHex(bytes("0F 00 00 00 00 04 'name' 03 00 00 00 00 01 78 FE 01")));
}

// Entries keep the order in which they were added, and each key is written from its own value
// rather than from its text form.
TEST(GraphBinaryEncodeTest, MapKeysOfOtherKindsAndTokensTravelAsThemselves) {
  ValueMap map;
  // The long key 29 and the later string key "29" share the same text, yet both must survive as
  // separate entries: the expected count is 4, and the first entry keeps its value 1.
  map.appendKeyed(GremlinValue::ofLong(29), "29", GremlinValue::ofLong(1));
  // A predicate without arguments stands for an enum constant, and its name decides the code: id
  // is written under 20, IN under 18.
  map.appendKeyed(GremlinValue(values::Predicate{"id", {}}), "t.id", GremlinValue::ofInt(2));
  map.appendKeyed(GremlinValue(values::Predicate{"IN", {}}), "IN", GremlinValue::ofInt(3));
  map.insert("29", GremlinValue::ofInt(4));
  EXPECT_EQ(encoded(GremlinValue(map)),
            toHex(bytes("0A 00 00 00 00 04 "
                        "02 00 00 00 00 00 00 00 00 1D 02 00 00 00 00 00 00 00 00 01 "
                        "20 00 03 00 00 00 00 02 'id' 01 00 00 00 00 02 "
                        "18 00 03 00 00 00 00 02 'IN' 01 00 00 00 00 03 "
                        "03 00 00 00 00 02 '29' 01 00 00 00 00 04")));
}

// Decoding gives the same argument-free predicate that the encoder turns into a token, so a
// constant keeps its meaning in both directions.
TEST(GraphBinaryDecodeTest, ColumnAndTConstantsAreTokens) {
  for (const auto& [text, name] : {std::pair{"17 00 03 00 00 00 00 04 'keys'", "keys"},
                                   {"20 00 03 00 00 00 00 02 'id'", "id"}}) {
    std::string raw = bytes(text);
    ByteCursor cursor(raw);
    auto value = decodeGraphBinaryValue(cursor);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, GremlinValue(values::Predicate{name, {}}));
  }
  // As map keys: T.label is "label", Direction.OUT the "from" end.
  std::string raw = bytes(
      "0A 00 00 00 00 02 20 00 03 00 00 00 00 05 'label' 03 00 00 00 00 01 'x' "
      "18 00 03 00 00 00 00 03 'OUT' 01 00 00 00 00 01");
  ByteCursor cursor(raw);
  auto map = decodeGraphBinaryValue(cursor);
  ASSERT_TRUE(map);
  // As a map key a token is reduced to plain text, so lookups use "label" and "from" instead of a
  // predicate. This differs from OUT as a value of its own, which decodes to the string "OUT".
  EXPECT_EQ(*map->get<ValueKind::kMap>().find("label"), GremlinValue::ofString("x"));
  EXPECT_EQ(*map->get<ValueKind::kMap>().find("from"), GremlinValue::ofInt(1));
}

// The vertex id is a full long value, the label is bare text and the properties are a list,
// written with count 0 when there are none.
TEST(GraphBinaryEncodeTest, VertexBodyCarriesVertexPropertiesWithTheirIds) {
  EXPECT_EQ(encoded(GremlinValue(vertex(5, "person"))),
            "11 00 02 00 00 00 00 00 00 00 00 05 00 00 00 06 70 65 72 73 6F 6E 09 00 00 00 00 00");
  ValueMap props;
  props.insert("age", GremlinValue::ofInt(29));
  std::string body;
  // encodeVertexBody leaves out the leading 11 00, so the expected bytes start at the id. The
  // property id is built from the vertex's own id and the key, "1.age", and the value 29 ends in
  // 1D.
  ASSERT_TRUE(encodeVertexBody(body, vertex(1, "v", props)));
  EXPECT_EQ(toHex(body),
            toHex(bytes("02 00 00 00 00 00 00 00 00 01 00 00 00 01 76 09 00 00 00 00 01 "
                        "12 00 03 00 00 00 00 05 '1.age' 00 00 00 03 61 67 65 "
                        "01 00 00 00 00 1D FE 01 FE 01")));
}

// Stored properties as a test double of the database.
class FixedEdgeProperties final : public EdgePropertySource {
 public:
  // Returned for whichever edge id is asked, so a test sets them once for all its edges.
  std::vector<std::pair<std::string, GremlinValue>> properties;
  // Counts the lookups, which lets a test prove that an edge is not read again.
  int calls = 0;
  Result<std::vector<std::pair<std::string, GremlinValue>>> edgeProperties(std::uint64_t) override {
    ++calls;
    return properties;
  }
};

// Weight and timestamp are set on purpose: the tests below check that these two fields do not turn
// into properties in the output.
values::Edge sampleEdge() {
  values::Edge e;
  e.id = 7;
  e.label = "knows";
  e.inVId = 2;
  e.inVLabel = "person";
  e.outVId = 1;  // no out-vertex label
  e.weight = 0.5;
  e.timestamp = 9;
  return e;
}

// Everything of sampleEdge() up to its property list: id, bare label, in-vertex id and label, then
// out-vertex id and label. The missing out-vertex label is a zero length, and FE 01 is the null
// parent. The trailing space lets a test append the property list directly.
constexpr std::string_view kEdgeHead =
    "0D 00 02 00 00 00 00 00 00 00 00 07 00 00 00 05 6B 6E 6F 77 73 "
    "02 00 00 00 00 00 00 00 00 02 00 00 00 06 70 65 72 73 6F 6E "
    "02 00 00 00 00 00 00 00 00 01 00 00 00 00 FE 01 ";
// The property weight = 0.5 as a double, with a null parent. It has no trailing space because it
// is used as the last item.
constexpr std::string_view kWeight =
    "0F 00 00 00 00 06 77 65 69 67 68 74 07 00 3F E0 00 00 00 00 00 00 FE 01";

TEST(GraphBinaryEncodeTest, EdgeInVertexFirstAbsentLabelAsEmptyTextAndOnlyItsProperties) {
  // An edge value carries no weight or time it was never given.
  EXPECT_EQ(encoded(GremlinValue(sampleEdge())), std::string(kEdgeHead) + "09 00 00 00 00 00");
  // Without stored properties the database form is the same as the detached one.
  FixedEdgeProperties none;
  std::string out;
  // A source that returns no properties must give an empty list, not fall back on the edge's
  // weight field.
  ASSERT_TRUE(encodeGraphBinaryValue(out, GremlinValue(sampleEdge()), &none));
  EXPECT_EQ(toHex(out), encoded(GremlinValue(sampleEdge())));
}

// The weight is expected here only because the source lists it; the edge's own field happens to
// hold the same 0.5. Order follows the source, and 2010 is written as 07 DA.
TEST(GraphBinaryEncodeTest, StoredEdgePropertiesAreTheEdgesProperties) {
  FixedEdgeProperties stored;
  stored.properties = {{"since", GremlinValue::ofLong(2010)},
                       {"weight", GremlinValue::ofDouble(0.5)}};
  std::string out;
  ASSERT_TRUE(encodeGraphBinaryValue(out, GremlinValue(sampleEdge()), &stored));
  EXPECT_EQ(toHex(out),
            std::string(kEdgeHead) + "09 00 00 00 00 02 " +
                "0F 00 00 00 00 05 73 69 6E 63 65 02 00 00 00 00 00 00 00 07 DA FE 01 " +
                std::string(kWeight));
}

// The path has three objects but only one label set. The encoder fills the gap with empty sets, so
// that both lists have three entries and a reader can pair them by position.
TEST(GraphBinaryEncodeTest, PathWritesOneLabelSetPerObject) {
  values::Path path;
  path.labels = {{"a"}};
  path.objects = {GremlinValue::ofInt(1), GremlinValue::ofInt(2), GremlinValue::ofInt(3)};
  EXPECT_EQ(encoded(GremlinValue(path)),
            "0E 00 09 00 00 00 00 03 0B 00 00 00 00 01 03 00 00 00 00 01 61 0B 00 00 00 00 00 0B "
            "00 00 00 00 00 09 00 00 00 00 03 01 00 00 00 00 01 01 00 00 00 00 02 01 00 00 00 00 "
            "03");
}

// The expression is written under the string code 03 with a fixed text of 14 characters, hence the
// length 0E.
TEST(GraphBinaryEncodeTest, SymbolicBecomesFixedText) {
  values::SymbolicExpr expr;
  EXPECT_EQ(encoded(GremlinValue(values::SymbolicRef(expr))),
            "03 00 00 00 00 0E " + toHex("(SymbolicExpr)"));
}

// 82 marks a final binary frame. Lengths up to 125 fit in the second byte; 126 there (7E)
// announces a two-byte length and 127 (7F) an eight-byte one. The cases sit on both sides of each
// switch: 125 and 126, 65535 and 65536.
TEST(WebSocketFrameTest, HeaderLengthForms) {
  const struct {
    std::uint64_t length;
    std::string header;
  } cases[] = {{0, "82 00"},
               {125, "82 7D"},
               {126, "82 7E 00 7E"},
               {65535, "82 7E FF FF"},
               {65536, "82 7F 00 00 00 00 00 01 00 00"}};
  for (const auto& c : cases) {
    std::string out;
    appendWebSocketFrameHeader(out, c.length);
    EXPECT_EQ(toHex(out), c.header) << c.length;
  }
  // The id is printed in lower case without dashes, the form in which the envelope's log line
  // shows it.
  EXPECT_EQ(uuidToHex({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
            "000102030405060708090a0b0c0d0e0f");
}

TEST(WebSocketFrameTest, EveryTeskFrameIsOneMessageAndReplyWriterFramesOnlyWhenAsked) {
  auto frame = [](std::uint8_t type, std::string_view payload) {
    TeskFrameHeader header;
    header.messageType = type;
    header.payloadLength = static_cast<std::uint32_t>(payload.size());
    std::string out;
    appendTeskHeader(out, header);
    out.append(payload);
    return out;
  };
  // With its 28-byte header this frame is 154 bytes long, enough to need the two-byte WebSocket
  // length. The end frame is the header alone and fits the one-byte form.
  const std::string result = frame(4, std::string(126, 'x'));
  const std::string end = frame(6, "");
  MemorySink target;
  TeskFrameMessages writer(target);
  // One frame written in four pieces, then two frames in one write.
  ASSERT_TRUE(writer.writeAll(result.substr(0, 10)));
  ASSERT_TRUE(writer.writeByte(static_cast<std::uint8_t>(result[10])));
  ASSERT_TRUE(writer.writeAll(result.substr(11, 30)));
  // At this point 41 bytes have arrived, with cuts inside the header and inside the payload.
  // Nothing may reach the target yet, because the message length can only be written once the
  // frame is complete.
  EXPECT_TRUE(target.bytes.empty());
  ASSERT_TRUE(writer.writeAll(result.substr(41)));
  ASSERT_TRUE(writer.writeAll(end + end));
  ASSERT_TRUE(writer.flush());
  // The high length byte is zero and has to be added as a one-character string, since a zero
  // inside a plain literal would end it. The low byte is 154.
  std::string expected = "\x82\x7E" + std::string(1, '\0') + static_cast<char>(result.size()) +
                         result + "\x82" + static_cast<char>(end.size()) + end + "\x82" +
                         static_cast<char>(end.size()) + end;
  EXPECT_EQ(toHex(target.bytes), toHex(expected));

  std::string plain;
  TeskReplyWriter passthrough(plain, false);
  ASSERT_TRUE(passthrough.writeAll("abc"));
  ASSERT_TRUE(passthrough.writeByte('d'));
  EXPECT_EQ(plain, "abcd");
  std::string framed;
  TeskReplyWriter framing(framed, true);
  // Three bytes are no Tesk frame, and still they become one message: this writer wraps each write
  // as it comes and does not look for frame borders.
  ASSERT_TRUE(framing.writeAll("abc"));
  EXPECT_EQ(toHex(framed), "82 03 61 62 63");
}

const RequestId kId{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The same sixteen bytes as kId in the form toHex gives. The two must be changed together.
constexpr std::string_view kIdHex = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

// After the id come status 407 (01 97), the flag 01 for a missing message, one attribute mapping
// "sasl" to "PLAIN", an empty map and a null result. That makes 54 bytes, the 36 in the frame
// header.
TEST(GraphBinaryEnvelopeTest, ChallengeBytes) {
  // The capture has to exist before the call whose log line is checked.
  korvane::testing::LogCapture logs;
  MemorySink sink;
  ASSERT_TRUE(sendAuthChallenge(sink, kId));
  const std::string message = "81 00 " + std::string(kIdHex) +
                              " 00 00 01 97 01 00 00 00 01 03 00 00 00 00 04 73 61 73 6C 03 00 00 "
                              "00 00 05 50 4C 41 49 4E 00 00 00 00 FE 01";
  EXPECT_EQ(toHex(sink.bytes), "82 36 " + message);
  EXPECT_EQ(sink.flushCalls, 1u);
  EXPECT_TRUE(
      logs.contains("[debug] (ws_envelope): Encoding response envelope: "
                    "request_id=000102030405060708090a0b0c0d0e0f, status=407"));
}

TEST(GraphBinaryEnvelopeTest, ErrorMessageAndAuthReplyAttributes) {
  MemorySink sink;
  ASSERT_TRUE(encodeResponseEnvelope(sink, kId, 500, "NoDatabaseSelected"));
  // Skips the two-byte frame header, which is enough while the message stays below 126 bytes. A
  // present message is flag 00, a length (18, hex 12) and the text, where the challenge has only
  // the flag 01.
  EXPECT_EQ(toHex(sink.bytes.substr(2)),
            "81 00 " + std::string(kIdHex) + " 00 00 01 F4 00 00 00 00 12 " +
                toHex("NoDatabaseSelected") + " 00 00 00 00 00 00 00 00 FE 01");
  MemorySink reply;
  ASSERT_TRUE(sendAuthReply(reply, kId, "user", 0x7FFFFFFF));
  // Looks only for the run of attribute bytes, so the test fixes their order and types but not the
  // rest of the envelope. The mask, at the largest signed 32-bit value, still travels as an int.
  EXPECT_NE(toHex(reply.bytes)
                .find(toHex("acl_role") + " 03 00 00 00 00 04 " + toHex("user") +
                      " 03 00 00 00 00 11 " + toHex("capabilities_mask") + " 01 00 7F FF FF FF"),
            std::string::npos);
  MemorySink refused;
  // A double is not an accepted attribute type. The refusal must come before anything reaches the
  // sink, or the client would be left with part of a message.
  const StatusAttribute odd[] = {{"x", GremlinValue::ofDouble(1)}};
  auto sent = encodeResponseEnvelope(refused, kId, 200, std::nullopt, odd);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), Error::UnsupportedStatusAttributeType);
  EXPECT_TRUE(refused.bytes.empty());
}

// The sink joins the separate writes into one list whose count is the number of writes. With the
// constructor's flag set, each result is wrapped in a traverser with bulk 1.
TEST(GraphBinaryResultSinkTest, ResultsFormOneListWrappedAsTraversersForBytecode) {
  GraphBinaryResultSink plain(false);
  ASSERT_TRUE(plain.write(GremlinValue::ofInt(1)));
  ASSERT_TRUE(plain.write(GremlinValue::ofString("a")));
  auto list = plain.finish();
  ASSERT_TRUE(list);
  EXPECT_EQ(toHex(*list), "09 00 00 00 00 02 01 00 00 00 00 01 03 00 00 00 00 01 61");

  GraphBinaryResultSink traversers(true);
  ASSERT_TRUE(traversers.write(GremlinValue::ofInt(1)));
  auto wrapped = traversers.finish();
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(toHex(*wrapped), "09 00 00 00 00 01 21 00 00 00 00 00 00 00 00 01 01 00 00 00 00 01");
}

// Order of use: write the results, ask whether edges are waiting, read their properties, then
// finish. The second write hides an edge inside a list, so nested edges have to be found as well.
TEST(GraphBinaryResultSinkTest, EdgePropertiesAreReadOnceFromTheRunsSource) {
  GraphBinaryResultSink sink(false);
  ASSERT_TRUE(sink.write(GremlinValue(sampleEdge())));
  ASSERT_TRUE(
      sink.write(GremlinValue::ofList({GremlinValue(sampleEdge()), GremlinValue::ofInt(4)})));
  EXPECT_TRUE(sink.wantsEdgeProperties());
  FixedEdgeProperties stored;
  stored.properties = {{"since", GremlinValue::ofLong(2010)}};
  ASSERT_TRUE(sink.readEdgeProperties(stored));
  // A second reading (a run's held results after its streamed ones) reads no edge
  // twice.
  ASSERT_TRUE(sink.readEdgeProperties(stored));
  auto list = sink.finish();
  ASSERT_TRUE(list);
  // Two lookups for two occurrences of the edge, even though both have id 7; the second reading
  // added none. The check comes before the encoding below, which uses the same source.
  EXPECT_EQ(stored.calls, 2);
  std::string one;
  ASSERT_TRUE(encodeGraphBinaryValue(one, GremlinValue(sampleEdge()), &stored));
  std::string expected = bytes("09 00 00 00 00 02") + one + bytes("09 00 00 00 00 02") + one +
                         bytes("01 00 00 00 00 04");
  EXPECT_EQ(toHex(*list), toHex(expected));
}

TEST(GraphBinaryResultSinkTest, AResultPastTheBoundEndsTheQuery) {
  // A 50-character string takes 56 bytes with code, flag and length. One fits in the bound of 100,
  // but two need at least 112.
  GraphBinaryResultSink sink(false, 100);
  ASSERT_TRUE(sink.write(GremlinValue::ofString(std::string(50, 'a'))));
  auto refused = sink.write(GremlinValue::ofString(std::string(50, 'b')));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::QueryResultTooLarge);
  // The refused result is not counted.
  EXPECT_EQ(sink.written(), 1u);
}

// Decodes the first value of the text. Bytes left over after it are not reported, so a test that
// cares about them needs its own cursor.
Result<GremlinValue> decode(std::string_view text) {
  const std::string input = bytes(text);
  ByteCursor cursor(input);
  return decodeGraphBinaryValue(cursor);
}

Error decodeError(std::string_view text) {
  auto decoded = decode(text);
  EXPECT_FALSE(decoded) << text;
  // Unexpected stands in when decoding succeeds, so the caller's comparison with the wanted error
  // fails too.
  return decoded ? Error::Unexpected : decoded.error();
}

// Code, flag 00 and a four-byte count without any items, as hex text for decode(). For 0x09 and
// 1025 it gives "09 00 00 00 04 01".
std::string countHeader(std::uint8_t code, std::uint32_t count) {
  std::string out(1, static_cast<char>(code));
  out.push_back('\0');
  appendBe32(out, count);
  return toHex(out);
}

// Flag 01 means null whatever the code, even for 12, which is refused when a value follows; FE is
// null with either flag. An offset is subtracted to reach the instant: FF FF 9D 90 is -25200
// seconds, so seven hours are added. 1D CD 65 00 nanoseconds are the 500 milliseconds.
TEST(GraphBinaryDecodeTest, NullFlagsAndScalars) {
  const struct {
    std::string_view input;
    GremlinValue expected;
  } cases[] = {
      {"09 01", GremlinValue::null()},
      {"12 01", GremlinValue::null()},
      {"FE 00", GremlinValue::null()},
      {"FE 01", GremlinValue::null()},
      {"01 00 FF FF FF FF", GremlinValue::ofInt(-1)},
      {"02 00 00 00 00 00 00 00 00 05", GremlinValue::ofLong(5)},
      // Date and Timestamp are milliseconds; OffsetDateTime (what newer drivers send a
      // date as) is a civil date, nanoseconds of the day and an offset in seconds.
      {"04 00 00 00 01 89 B3 8B 54 00", GremlinValue::ofDate(1690934400000)},
      {"05 00 FF FF FF FF FF FF FF FF", GremlinValue::ofDate(-1)},
      {"88 00 00 00 07 E7 08 02 00 00 00 00 00 00 00 00 00 00 00 00",
       GremlinValue::ofDate(1690934400000)},
      {"88 00 00 00 07 E7 08 02 00 00 00 00 1D CD 65 00 FF FF 9D 90",
       GremlinValue::ofDate(1690934400500 + 7 * 3600000)},
      {"88 00 00 00 07 B2 01 01 00 00 00 00 00 00 00 00 00 00 00 00", GremlinValue::ofDate(0)},
      {"88 01", GremlinValue::null()},
      {"08 00 00 00 00 02 'ab'", GremlinValue::ofString("ab")},
      {"07 00 3F F8 00 00 00 00 00 00", GremlinValue::ofDouble(1.5)},
      {"27 00 02", GremlinValue::ofBool(true)},
      {"18 00 03 00 00 00 00 03 'OUT'", GremlinValue::ofString("OUT")},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.input);
    ASSERT_TRUE(decoded) << c.input << ": " << errorName(decoded.error());
    EXPECT_EQ(*decoded, c.expected) << c.input;
  }
  // The code alone is not enough, even for null: the flag byte must be there.
  EXPECT_EQ(decodeError("FE"), Error::EndOfStream);
  // An OffsetDateTime is checked field by field before it becomes an instant.
  const char* badDates[] = {
      "88 00 00 00 07 E7 0D 01 00 00 00 00 00 00 00 00 00 00 00 00",  // month 13
      "88 00 00 00 07 E7 02 1E 00 00 00 00 00 00 00 00 00 00 00 00",  // February 30
      "88 00 00 00 07 E7 08 02 00 00 4E 94 91 4F 00 00 00 00 00 00",  // a whole day of nanos
      "88 00 00 00 07 E7 08 02 00 00 00 00 00 00 00 00 00 01 00 00",  // offset past 18 hours
      "88 00 7F FF FF FF 0C 1F 00 00 00 00 00 00 00 00 00 00 00 00",  // past the millis range
  };
  for (const char* bad : badDates) EXPECT_EQ(decodeError(bad), Error::MalformedRequest) << bad;
  // The input ends after the day, which is reported as missing bytes and not as a malformed date.
  EXPECT_EQ(decodeError("88 00 00 00 07 E7 08 02"), Error::EndOfStream);
}

// The error itself does not say which code was refused; the log line does, and must name the code
// that was read.
TEST(GraphBinaryDecodeTest, UnacceptedCodeLogsDiagAndFails) {
  korvane::testing::LogCapture logs;
  EXPECT_EQ(decodeError("12 00"), Error::UnsupportedType);
  EXPECT_TRUE(logs.contains("[err] (gremlin): DIAG unrecognized GraphBinary type_code=0x12"));
  EXPECT_EQ(decodeError("06 00"), Error::UnsupportedType);
  EXPECT_TRUE(logs.contains("type_code=0x06"));
}

// A driver's withStrategies sends a strategy: read as the call a script writes, so the
// step is what the request is refused for (by name), not the bytes.
TEST(GraphBinaryDecodeTest, AStrategyIsReadAsItsCall) {
  std::string raw = bytes(
      "29 00 00 00 00 10 'ReadOnlyStrategy' 00 00 00 01 03 00 00 00 00 01 'k' 01 00 00 00 00 07");
  ByteCursor cursor(raw);
  auto value = decodeGraphBinaryValue(cursor);
  ASSERT_TRUE(value);
  // The strategy arrives as a predicate with its name and a single argument, a map of the
  // configuration entries.
  const auto& call = value->get<ValueKind::kPredicate>();
  EXPECT_EQ(call.name, "ReadOnlyStrategy");
  ASSERT_EQ(call.args.size(), 1u);
  EXPECT_EQ(*call.args[0].get<ValueKind::kMap>().find("k"), GremlinValue::ofInt(7));
  // The length promises 16 bytes and only 8 follow.
  EXPECT_EQ(decodeError("29 00 00 00 00 10 'ReadOnly'"), Error::EndOfStream);
}

TEST(GraphBinaryDecodeTest, CountBoundsAndTruncation) {
  // 1024 items is the largest accepted count. Nulls keep the input small at two bytes an item.
  std::string full = countHeader(0x09, 1024);
  for (int i = 0; i < 1024; ++i) full += " FE 01";
  auto accepted = decode(full);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->get<ValueKind::kList>().items.size(), 1024u);
  // No items follow the header, so MalformedRequest instead of EndOfStream shows that the count is
  // checked before the first item is read.
  EXPECT_EQ(decodeError(countHeader(0x09, 1025)), Error::MalformedRequest);
  EXPECT_EQ(decodeError(countHeader(0x09, 0xFFFFFFFF)), Error::MalformedRequest);
  EXPECT_EQ(decodeError(countHeader(0x0A, 2000)), Error::MalformedRequest);
  EXPECT_EQ(decodeError("1E 00 00 00 01 01"), Error::MalformedRequest);  // a 257-byte P name
  // This length has its top bit set and is refused as malformed; the next one is plausible but
  // longer than the input, which is a truncation.
  EXPECT_EQ(decodeError("03 00 80 00 00 00"), Error::MalformedRequest);
  EXPECT_EQ(decodeError("03 00 00 00 00 05 'ab'"), Error::EndOfStream);
  // Input cut anywhere inside a value.
  const std::string whole =
      bytes("09 00 00 00 00 02 03 00 00 00 00 01 'a' 02 00 00 00 00 00 00 00 00 07");
  // Tries every proper prefix, including the empty one, so cuts fall in codes, flags, lengths and
  // contents of both items.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    ByteCursor cursor(std::string_view(whole).substr(0, cut));
    auto decoded = decodeGraphBinaryValue(cursor);
    ASSERT_FALSE(decoded) << cut;
    EXPECT_EQ(decoded.error(), Error::EndOfStream) << cut;
  }
  // Nesting is bounded before the stack is.
  std::string deep;
  // Each list announces one item, the next list, and the innermost item is missing. Without a
  // depth limit the decoder would recurse 100,000 levels and then report EndOfStream;
  // MalformedRequest shows that the limit stopped it earlier.
  for (int i = 0; i < 100000; ++i) deep += bytes("09 00 00 00 00 01");
  ByteCursor cursor(deep);
  auto refused = decodeGraphBinaryValue(cursor);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::MalformedRequest);
}

TEST(GraphBinaryDecodeTest, MapKeysAndOrder) {
  auto map = decode(
      "0A 00 00 00 00 03 03 00 00 00 00 01 'a' 01 00 00 00 00 01 03 00 00 00 00 01 'b' "
      "01 00 00 00 00 02 03 00 00 00 00 01 'a' 01 00 00 00 00 03");
  ASSERT_TRUE(map);
  const ValueMap& m = map->get<ValueKind::kMap>();
  // The key 'a' comes twice: the later value 3 wins, but the entry stays in its first place ahead
  // of 'b'.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0].first, "a");
  EXPECT_EQ(m.entries()[0].second, GremlinValue::ofInt(3));
  // A plain int key is refused when decoding, although the encoder writes keys of other kinds.
  // Tokens are the exception, being turned into text.
  EXPECT_EQ(decodeError("0A 00 00 00 00 01 01 00 00 00 00 01 01 00 00 00 00 01"),
            Error::MalformedRequest);
  // An error inside the value is reported before the key's kind.
  EXPECT_EQ(decodeError("0A 00 00 00 00 01 01 00 00 00 00 01 01 00 00"), Error::EndOfStream);
}

TEST(GraphBinaryDecodeTest, ElementsAndPaths) {
  // Ids may be longs or ints: the edge's is a long, its vertices' are ints. The labels here are
  // full string values with code and flag, while kEdgeHead has them bare.
  const std::string_view edgeHead =
      "0D 00 02 00 00 00 00 00 00 00 00 07 03 00 00 00 00 01 'k' 01 00 00 00 00 02 "
      "03 00 00 00 00 01 'p' "
      "01 00 00 00 00 01 03 00 00 00 00 01 'q' FE 01 ";
  auto edge = decode(std::string(edgeHead) +
                     "0A 00 00 00 00 01 03 00 00 00 00 06 'weight' 01 00 00 00 00 03");
  ASSERT_TRUE(edge) << errorName(edge.error());
  const values::Edge& e = edge->get<ValueKind::kEdge>();
  EXPECT_EQ(e.id, 7u);
  EXPECT_EQ(e.inVId, 2u);
  EXPECT_EQ(e.outVLabel, "q");
  // The int 3 from the property map is converted and stored in the weight field. The properties
  // map itself stays empty.
  EXPECT_EQ(e.weight, 3.0);
  EXPECT_TRUE(e.properties.empty());
  auto textWeight = decode(std::string(edgeHead) +
                           "0A 00 00 00 00 01 03 00 00 00 00 06 'weight' 03 00 00 00 00 01 'x'");
  ASSERT_TRUE(textWeight);
  // A weight that is not a number is ignored and leaves 0.0; it does not make the edge invalid.
  EXPECT_EQ(textWeight->get<ValueKind::kEdge>().weight, 0.0);
  // The place of the properties holds an int, which is neither null nor a collection.
  EXPECT_EQ(decodeError(std::string(edgeHead) + "01 00 00 00 00 01"), Error::MalformedRequest);

  auto v = decode("11 00 01 00 00 00 00 05 00 00 00 01 'v' FE 01");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get<ValueKind::kVertex>().id, 5u);
  EXPECT_TRUE(v->get<ValueKind::kVertex>().properties.empty());

  auto path = decode(
      "0E 00 09 00 00 00 00 02 0B 00 00 00 00 01 03 00 00 00 00 01 'a' 09 00 00 00 00 00 "
      "09 00 00 00 00 02 01 00 00 00 00 01 01 00 00 00 00 02");
  ASSERT_TRUE(path);
  // The second label collection is a list rather than a set and is accepted too. Its being empty
  // still gives an entry, which keeps labels and objects in step.
  EXPECT_EQ(path->get<ValueKind::kPath>().labels, (std::vector<values::LabelSet>{{"a"}, {}}));
  // Here a label entry is a bare string instead of a collection; in the next input the objects
  // come as a set instead of a list.
  EXPECT_EQ(decodeError("0E 00 09 00 00 00 00 01 03 00 00 00 00 01 'a' 09 00 00 00 00 00"),
            Error::InvalidType);
  EXPECT_EQ(decodeError("0E 00 09 00 00 00 00 00 0B 00 00 00 00 00"), Error::InvalidType);
}

// Raw bytes of one step: bare name, argument count and that many ints of value 1. The result is
// not hex text, so it goes to a cursor and not to decode().
std::string stepBytes(std::string_view name, int argc) {
  std::string out;
  appendBe32(out, static_cast<std::uint32_t>(name.size()));
  out.append(name);
  appendBe32(out, static_cast<std::uint32_t>(argc));
  for (int i = 0; i < argc; ++i) out += bytes("01 00 00 00 00 01");
  return out;
}

TEST(GraphBinaryDecodeTest, BytecodeStepsAndTheirBounds) {
  // V(), repeat(__.out().in()) with no sources.
  std::string child =
      bytes("15 00 00 00 00 02") + stepBytes("out", 0) + stepBytes("in", 0) + bytes("00 00 00 00");
  std::string input = bytes("15 00 00 00 00 02") + stepBytes("V", 0);
  // The repeat step is put together by hand because its two arguments are child bytecodes, which
  // stepBytes cannot write.
  appendBe32(input, 6);
  input += "repeat";
  appendBe32(input, 2);
  input += child + child;
  input += bytes("00 00 00 00");
  ByteCursor cursor(input);
  auto decoded = decodeGraphBinaryValue(cursor);
  ASSERT_TRUE(decoded) << errorName(decoded.error());
  const values::Bytecode& code = *decoded->get<ValueKind::kBytecode>();
  ASSERT_EQ(code.steps.size(), 2u);
  EXPECT_EQ(code.steps[1].name, "repeat");
  ASSERT_TRUE(code.steps[1].childSteps);
  // The same child is passed twice, yet there are two steps, out and in, not four: childSteps
  // holds the steps of one child.
  ASSERT_EQ(code.steps[1].childSteps->size(), 2u);
  EXPECT_EQ((*code.steps[1].childSteps)[1].name, "in");

  // 64 arguments is the largest accepted number. readGraphBinarySteps starts at the step count, so
  // this input has neither the 15 00 in front nor a source count behind.
  for (const auto& [argc, ok] : {std::pair{64, true}, std::pair{65, false}}) {
    std::string steps = bytes("00 00 00 01") + stepBytes("inject", argc);
    ByteCursor c(steps);
    auto read = readGraphBinarySteps(c);
    EXPECT_EQ(read.has_value(), ok) << argc;
    if (!ok) {
      EXPECT_EQ(read.error(), Error::MalformedRequest);
    }
  }
  // The list form: each step a list whose first element is its name.
  auto lists = decode(
      "10 00 09 00 00 00 00 01 09 00 00 00 00 02 03 00 00 00 00 01 'V' 01 00 00 00 00 "
      "01 09 00 00 00 00 00");
  ASSERT_TRUE(lists) << errorName(lists.error());
  EXPECT_EQ(lists->get<ValueKind::kBytecode>()->steps[0].name, "V");
  // An empty step list has no first element to take the name from.
  EXPECT_EQ(decodeError("10 00 09 00 00 00 00 01 09 00 00 00 00 00 09 00 00 00 00 00"),
            Error::InvalidType);
}

TEST(GraphBinaryCursorTest, ACursorNeverStandsPastItsBody) {
#ifndef KORVANE_DEBUG_ASSERTS
  GTEST_SKIP() << "invariant checks are compiled out of this build";
#endif
  // remaining() is the body's size less the position: a position past the end would
  // make every later length check pass on a wrapped count.
  ByteCursor cursor(std::string_view("\x01\x02", 2));
  // The end itself is a valid position, with nothing remaining; only a step beyond it breaks the
  // rule.
  cursor.seek(2);
  EXPECT_EQ(cursor.remaining(), 0u);
  // The statement runs in a child process, so the abort does not end the test run. The text is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(cursor.seek(3), "invariant broken: position <= bytes_.size\\(\\)");
}

}  // namespace
}  // namespace korvane::wire
