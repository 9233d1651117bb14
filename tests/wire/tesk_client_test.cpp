// The client half of TESK over an in-memory stream: what a client writes, and how it
// reads replies that a server (or something posing as one) sends.

#include "wire/tesk_client.h"

#include <gtest/gtest.h>

#include <string>

#include "base/byte_order.h"
#include "wire/binary_value.h"

namespace korvane::wire {
namespace {

// Replies come from `input`; what the client writes goes to `written`. Counts the
// bytes handed out, so a test can see that nothing was read past a refusal.
class MemoryStream final : public TeskStream {
 public:
  // Each test scripts the replies up front as concatenated frames, so a test that only checks
  // refusals can hand over a cut or patched string.
  explicit MemoryStream(std::string input) : input_(std::move(input)) {}

  // It copies all n bytes or none: on a shortfall at_ stays put, so unread() still counts the
  // leftover bytes. Since at_ moves only after this check it never passes input_.size(), and the
  // unsigned subtraction cannot wrap.
  Result<void> readExact(char* destination, std::size_t n) override {
    if (input_.size() - at_ < n) return fail(Error::EndOfStream);
    input_.copy(destination, n, at_);
    at_ += n;
    return {};
  }
  Result<void> writeAll(std::string_view bytes) override {
    written.append(bytes);
    return {};
  }
  std::size_t unread() const { return input_.size() - at_; }

  std::string written;

 private:
  std::string input_;
  std::size_t at_ = 0;
};

// Both length fields are taken from the actual strings, so a frame is consistent until a test
// damages it. Name and payload follow the 28-byte header, the name first.
std::string frame(std::uint8_t type, std::string_view payload, std::string_view name = {}) {
  TeskFrameHeader header;
  header.messageType = type;
  header.nameLength = static_cast<std::uint16_t>(name.size());
  header.payloadLength = static_cast<std::uint32_t>(payload.size());
  std::string out;
  appendTeskHeader(out, header);
  return out + std::string(name) + std::string(payload);
}

// Encodes text as a binary string value, the form in which the tests below put a message into an
// error frame.
std::string stringValue(std::string_view text) {
  std::string out;
  EXPECT_TRUE(writeBinaryValue(out, values::GremlinValue::ofString(std::string(text))));
  return out;
}

TEST(TeskClientTest, RequestFramesCarryZeroIdNameAndPayload) {
  auto query = encodeRequest(TeskMessageType::kQuery, "db", "g.V()");
  ASSERT_TRUE(query);
  // Six bytes of magic, version 3 and type 0, then the 16-byte id, then a two-byte name length and
  // a four-byte payload length: 28 in all. The explicit counts keep the embedded zero bytes, which
  // a plain literal would end at.
  EXPECT_EQ(*query, std::string("TESK\x03\x00", 6) + std::string(16, '\0') +
                        std::string("\x00\x02\x00\x00\x00\x05", 6) + "dbg.V()");

  auto auth = encodeAuthRequest("ann", "pw", "users");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->substr(5, 1), "\x0a");
  // The name length sits at 6 + 16 = 22 and the payload length at 24. The payload is a zero byte,
  // "ann", a zero byte and "pw": 1 + 3 + 1 + 2 = 7.
  EXPECT_EQ(loadBe16(auth->data() + 22), 5);
  EXPECT_EQ(loadBe32(auth->data() + 24), 7u);
  EXPECT_EQ(auth->substr(28), std::string("users\0ann\0pw", 12));

  // A zero byte separates the fields of the payload, so one inside the username would shift the
  // boundary to the password.
  EXPECT_EQ(encodeAuthRequest(std::string("a\0b", 3), "pw").error(), Error::InvalidUsername);
  // The name length has 16 bits: 65536 would wrap to 0, while 65535 is the largest that fits.
  EXPECT_EQ(encodeRequest(TeskMessageType::kQuery, std::string(65536, 'd'), "").error(),
            Error::NameTooLong);
  EXPECT_TRUE(encodeRequest(TeskMessageType::kQuery, std::string(65535, 'd'), ""));
}

TEST(TeskClientTest, ReadReplyChecksHeaderAndCapsBeforeAllocating) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t cap;
    Error error;
  };
  // An end frame with one header byte changed. For bad magic readReply reports BadMagic, whereas
  // decodeTeskHeader itself says InvalidFrameMagic.
  std::string magic = frame(6, "");
  magic[1] = 'X';
  std::string version = frame(6, "");
  version[4] = 4;
  std::string huge = frame(6, "");
  storeBe<std::uint32_t>(huge.data() + 24, 0xFFFFFFFFu);
  // The frame announcing 0xFFFFFFFF bytes carries no payload at all, so MessageTooLarge instead of
  // EndOfStream shows that the length is judged before the payload is read. The cuts fall just
  // inside each part: 27 is one byte short of a header, and 30 leaves two of three payload bytes.
  const Case cases[] = {
      {"bad magic", magic, kMaxTeskPayload, Error::BadMagic},
      {"other version", version, kMaxTeskPayload, Error::UnsupportedFrameVersion},
      {"4 GiB announced", huge, kMaxTeskPayload, Error::MessageTooLarge},
      {"over a caller's cap", frame(5, "12345"), 4, Error::MessageTooLarge},
      {"short header", frame(6, "").substr(0, 27), kMaxTeskPayload, Error::EndOfStream},
      {"short payload", frame(5, "abc").substr(0, 30), kMaxTeskPayload, Error::EndOfStream},
  };
  for (const Case& c : cases) {
    MemoryStream stream(c.bytes);
    auto reply = readReply(stream, c.cap);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error(), c.error) << c.what;
  }
}

TEST(TeskClientTest, ReadReplySkipsANameAndKeepsTheStreamInStep) {
  // If the six name bytes were not consumed, they would turn up in the payload and the second
  // header would be read from the wrong offset.
  MemoryStream stream(frame(5, "abc", "somedb") + frame(6, ""));
  auto first = readReply(stream);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is(TeskMessageType::kResult));
  EXPECT_EQ(first->payload, "abc");
  auto second = readReply(stream);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is(TeskMessageType::kEnd));
  EXPECT_EQ(stream.unread(), 0u);
}

TEST(TeskClientTest, ErrorFrameTextIsAStringValueOrNothing) {
  // The quote and the backslash come back as they went in, with no escaping added.
  EXPECT_EQ(errorFrameText(stringValue("Traversal\"Timeout\\")), "Traversal\"Timeout\\");
  EXPECT_EQ(errorFrameText(""), std::nullopt);
  std::string number;
  // A well-formed value of another type is not turned into text.
  ASSERT_TRUE(writeBinaryValue(number, values::GremlinValue::ofLong(7)));
  EXPECT_EQ(errorFrameText(number), std::nullopt);
  // A string whose length runs past the payload is no text.
  EXPECT_EQ(errorFrameText(std::string("\x05\x00\x00\x00\x09"
                                       "abc",
                                       8)),
            std::nullopt);
}

TEST(TeskClientTest, AuthAnswerEndsAtEndOrAtTheRefusal) {
  // The outer result tells whether an answer was read; the optional inside holds the refusal text
  // and is empty when the login was accepted.
  MemoryStream accepted(frame(5, "") + frame(6, ""));
  auto ok = readAuthAnswer(accepted);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::nullopt);

  MemoryStream refused(frame(9, stringValue("Unauthorized")) + frame(6, ""));
  auto no = readAuthAnswer(refused);
  ASSERT_TRUE(no);
  EXPECT_EQ(*no, "Unauthorized");
  // The 28 bytes are the header of the end frame: reading stops at the error frame and leaves what
  // follows on the stream.
  EXPECT_EQ(refused.unread(), 28u);

  // An error frame without text is still a refusal, with a default wording.
  MemoryStream bare(frame(9, ""));
  EXPECT_EQ(*readAuthAnswer(bare), "Unauthorized");

  // A result frame alone does not count as acceptance; the end frame has to arrive too.
  MemoryStream cut(frame(5, ""));
  EXPECT_EQ(readAuthAnswer(cut).error(), Error::EndOfStream);
}

}  // namespace
}  // namespace korvane::wire
