// Tests of the compact encoding: the known byte forms, every refusal, the reservation bound and
// seeded round trips.
#include "velmor-base/src/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::base {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Each case is checked in both directions against bytes written out by hand, so a mistake shared
// by the writer and the reader cannot cancel out as it could in a round trip.
TEST(Wire, KnownFormsWriteAndReadBack) {
  struct Case {
    const char* what;
    std::function<void(WireWriter&)> write;
    Buffer bytes;
    std::function<bool(WireReader&)> read_back;
  };
  // A varint holds seven bits a byte, lowest group first, with the top bit set on all bytes but
  // the last. For 300 the low seven bits are 0x2C, written as 0xAC, and the remaining 2 follows as
  // 0x02.
  auto varint = [](std::uint64_t v) { return [v](WireWriter& w) { w.put_varint(v); }; };
  // Zigzag folds the sign into the lowest bit so that small negative numbers stay short: -1
  // becomes 1, 1 becomes 2, 32767 becomes 65534 and -32768 becomes 65535. The parameter type makes
  // put_zigzag receive an int16_t instead of the int of a literal.
  auto zigzag16 = [](std::int16_t v) { return [v](WireWriter& w) { w.put_zigzag(v); }; };
  const Case cases[] = {
      {"0", varint(0), {0x00}, [](WireReader& r) { return r.take_varint() == 0u; }},
      {"127", varint(127), {0x7F}, [](WireReader& r) { return r.take_varint() == 127u; }},
      {"128", varint(128), {0x80, 0x01}, [](WireReader& r) { return r.take_varint() == 128u; }},
      {"300", varint(300), {0xAC, 0x02}, [](WireReader& r) { return r.take_u16() == 300; }},
      {"u16 max",
       varint(65535),
       {0xFF, 0xFF, 0x03},
       [](WireReader& r) { return r.take_u16() == 65535; }},
      {"u32 max",
       varint(0xFFFFFFFF),
       {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
       [](WireReader& r) { return r.take_u32() == 0xFFFFFFFFu; }},
      {"u64 max",
       varint(~std::uint64_t{0}),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       [](WireReader& r) { return r.take_varint() == ~std::uint64_t{0}; }},
      {"zigzag -1", zigzag16(-1), {0x01}, [](WireReader& r) { return r.take_i16() == -1; }},
      {"zigzag 1", zigzag16(1), {0x02}, [](WireReader& r) { return r.take_i16() == 1; }},
      {"zigzag i16 min",
       zigzag16(-32768),
       {0xFF, 0xFF, 0x03},
       [](WireReader& r) { return r.take_i16() == -32768; }},
      {"zigzag i16 max",
       zigzag16(32767),
       {0xFE, 0xFF, 0x03},
       [](WireReader& r) { return r.take_i16() == 32767; }},
      {"zigzag i32 min",
       [](WireWriter& w) { w.put_zigzag(std::numeric_limits<int32_t>::min()); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
       [](WireReader& r) { return r.take_i32() == std::numeric_limits<int32_t>::min(); }},
      {"abc",
       [](WireWriter& w) { w.put_str("abc"); },
       {0x03, 0x61, 0x62, 0x63},
       [](WireReader& r) { return r.take_string() == "abc"; }},
      {"bool",
       [](WireWriter& w) { w.put_bool(true); },
       {0x01},
       [](WireReader& r) { return r.take_bool() == true; }},
      {"f32 1.0",
       [](WireWriter& w) { w.put_f32(1.0F); },
       {0x00, 0x00, 0x80, 0x3F},
       [](WireReader& r) { return r.take_f32() == 1.0F; }},
      {"mac",
       [](WireWriter& w) { w.put_mac({1, 2, 3, 4, 5, 6}); },
       {1, 2, 3, 4, 5, 6},
       [](WireReader& r) { return r.take_mac() == Mac{1, 2, 3, 4, 5, 6}; }},
  };
  for (const auto& c : cases) {
    WireWriter w;
    c.write(w);
    EXPECT_EQ(w.bytes(), c.bytes) << c.what;
    // Reads the expected bytes, not the writer's output, so a wrong writer does not disturb the
    // check of the reader.
    WireReader r(c.bytes);
    EXPECT_TRUE(c.read_back(r)) << c.what;
    // Catches a reader that returns the right value but stops before the end of its encoding.
    EXPECT_EQ(r.remaining(), 0u) << c.what;
  }
}

// The reader limits a varint by its length and its top bits, not by whether it is the shortest
// form. Decoding and encoding again may therefore change the bytes: 0x80 0x00 reads as 0, which is
// written as a single 0x00.
TEST(Wire, OverLongFormsWithinTheLimitAreAccepted) {
  const Buffer two{0x80, 0x00};
  const Buffer three{0x80, 0x80, 0x00};
  EXPECT_EQ(WireReader(two).take_varint(), 0u);
  EXPECT_EQ(WireReader(three).take_u16(), 0);
  // The u32 fifth byte 0x0F fills bits 28 to 31.
  const Buffer top{0x80, 0x80, 0x80, 0x80, 0x0F};
  EXPECT_EQ(WireReader(top).take_u32(), 0xF0000000u);
  // Nine continued bytes carry 63 zero bits, so the tenth byte lands on bit 63 and may add only
  // 0x01.
  const Buffer bit63{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  EXPECT_EQ(WireReader(bit63).take_varint(), std::uint64_t{1} << 63);
}

// The code tells a cut input from a malformed one: a u16 that ends after two continued bytes is
// end_of_input, while a third byte that still continues is bad_varint, even though no input
// follows it.
TEST(Wire, RefusalsCarryTheirCodes) {
  using Take = std::function<WireError(WireReader&)>;
  // Reduces results of different value types to one WireError so that all readers fit the Take
  // signature. A read that succeeds becomes the enum's zero value, so a case only notices an
  // unexpected success if its expected code is not zero.
  auto code = [](auto result) { return result ? WireError{} : result.error(); };
  const Take u8 = [&](WireReader& r) { return code(r.take_u8()); };
  const Take u16 = [&](WireReader& r) { return code(r.take_u16()); };
  const Take u32 = [&](WireReader& r) { return code(r.take_u32()); };
  const Take u64 = [&](WireReader& r) { return code(r.take_varint()); };
  const Take i16 = [&](WireReader& r) { return code(r.take_i16()); };
  const Take i32 = [&](WireReader& r) { return code(r.take_i32()); };
  const Take f32 = [&](WireReader& r) { return code(r.take_f32()); };
  const Take f64 = [&](WireReader& r) { return code(r.take_f64()); };
  const Take boolean = [&](WireReader& r) { return code(r.take_bool()); };
  const Take option = [&](WireReader& r) { return code(r.take_option_tag()); };
  // A count of 3 allows the indices 0 to 2. The index itself is read as a varint first, so one too
  // wide for a u32 fails as bad_varint before it is compared with the count.
  const Take variant3 = [&](WireReader& r) { return code(r.take_variant(3)); };
  const Take mac = [&](WireReader& r) { return code(r.take_mac()); };
  // The claimed length is checked before the text: 5 bytes claimed with 4 left is end_of_input,
  // while three complete bytes holding 0xFF get as far as bad_utf8.
  const Take string = [&](WireReader& r) { return code(r.take_string()); };
  const Take bytes = [&](WireReader& r) { return code(r.take_bytes()); };
  struct Case {
    const char* what;
    Take take;
    Buffer input;
    WireError expected;
  };
  // The limits on the last byte follow from the bits left over. A u16's third byte holds bits 14
  // and 15, so 3 is its largest value and 4 would be bit 16; a u32's fifth byte ends at 0x0F and a
  // u64's tenth at 0x01.
  const Case cases[] = {
      {"empty u8", u8, {}, WireError::end_of_input},
      {"empty u16", u16, {}, WireError::end_of_input},
      {"empty u32", u32, {}, WireError::end_of_input},
      {"empty u64", u64, {}, WireError::end_of_input},
      {"empty i16", i16, {}, WireError::end_of_input},
      {"empty i32", i32, {}, WireError::end_of_input},
      {"empty f32", f32, {}, WireError::end_of_input},
      {"empty f64", f64, {}, WireError::end_of_input},
      {"empty bool", boolean, {}, WireError::end_of_input},
      {"empty option", option, {}, WireError::end_of_input},
      {"empty variant", variant3, {}, WireError::end_of_input},
      {"empty mac", mac, {}, WireError::end_of_input},
      {"empty string", string, {}, WireError::end_of_input},
      {"empty bytes", bytes, {}, WireError::end_of_input},
      {"f32 short", f32, {0, 0, 0}, WireError::end_of_input},
      {"f64 short", f64, {0, 0, 0, 0, 0, 0, 0}, WireError::end_of_input},
      {"mac short", mac, {1, 2, 3, 4, 5}, WireError::end_of_input},
      {"u16 third byte 4", u16, {0xFF, 0xFF, 0x04}, WireError::bad_varint},
      {"u16 third byte continues", u16, {0xFF, 0xFF, 0x83}, WireError::bad_varint},
      {"u16 cut", u16, {0xFF, 0xFF}, WireError::end_of_input},
      {"i16 third byte 4", i16, {0xFF, 0xFF, 0x04}, WireError::bad_varint},
      {"u32 fifth byte 0x10", u32, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, WireError::bad_varint},
      {"u64 tenth byte 2",
       u64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       WireError::bad_varint},
      {"u64 tenth byte 0x81",
       u64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81},
       WireError::bad_varint},
      {"bool 2", boolean, {0x02}, WireError::bad_bool},
      {"option 2", option, {0x02}, WireError::bad_option_tag},
      {"variant equal to the count", variant3, {0x03}, WireError::bad_value},
      {"variant index over u32", variant3, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, WireError::bad_varint},
      {"string claims 5, 4 valid left",
       string,
       {0x05, 'a', 'b', 'c', 'd'},
       WireError::end_of_input},
      {"string holds 0xFF", string, {0x03, 'a', 0xFF, 'c'}, WireError::bad_utf8},
      {"byte list cut", bytes, {0x03, 1, 2}, WireError::end_of_input},
  };
  for (const auto& c : cases) {
    // A new reader for each case keeps the position left by one refused read out of the next case.
    WireReader r(c.input);
    EXPECT_EQ(c.take(r), c.expected) << c.what;
  }
  // The largest index that a count of 3 accepts, the counterpart of the refused 3 in the table.
  const Buffer last_variant{0x02};
  EXPECT_EQ(WireReader(last_variant).take_variant(3), 2u);
}

// A length prefix is only a claim by the input, so it must not decide how much memory is set aside
// before the bytes are known to exist.
TEST(Wire, AHugeClaimedByteListReservesNothingAndEndsWhereTheInputDoes) {
  WireWriter w;
  w.put_varint(1'000'000'000'000);
  for (int i = 0; i < 10; ++i) w.put_u8(0xFF);  // never UTF-8, never checked
  WireReader r(w.bytes());
  const auto count = r.take_varint();
  // Stops the test here on failure, because the lines below dereference count.
  ASSERT_TRUE(count);
  // The claim is not trimmed to the ten bytes left: a count the input cannot hold reserves nothing
  // at all.
  EXPECT_EQ(r.reservation(*count, 1), 0u);
  EXPECT_EQ(r.take_byte_vec(*count).error(), WireError::end_of_input);
  // The failed read has used up the ten bytes; it does not return to the start of the list.
  EXPECT_EQ(r.remaining(), 0u);

  // An honest count reserves itself, up to 1 MiB worth of elements.
  const Buffer big(3 << 20);
  // The input is 3 MiB long so that a count of 2 Mi passes the check against the bytes left and
  // meets the 1 MiB cap instead. The second argument is the size of an element in memory: at 64
  // bytes the cap allows 16,384 elements, although 2 Mi such elements would far exceed the input.
  WireReader honest(big);
  EXPECT_EQ(honest.reservation(100, 1), 100u);
  EXPECT_EQ(honest.reservation(2 << 20, 1), std::size_t{1} << 20);
  EXPECT_EQ(honest.reservation(2 << 20, 64), (std::size_t{1} << 20) / 64);
}

// The fixed seed gives the same values on every run, so the round number printed on a failure is
// enough to find the case again.
TEST(Wire, SeededValuesOfEveryKindRoundTrip) {
  std::mt19937_64 rng(0x5EED);
  for (int round = 0; round < 200; ++round) {
    const auto u8 = static_cast<std::uint8_t>(rng());
    const auto u16 = static_cast<std::uint16_t>(rng());
    const auto u32 = static_cast<std::uint32_t>(rng() >> (rng() % 32));
    // The random shift spreads the values over the possible varint lengths; unshifted 64-bit draws
    // would nearly all take nine or ten bytes.
    const std::uint64_t u64 = rng() >> (rng() % 64);
    const auto i16 = static_cast<std::int16_t>(rng());
    const auto i32 = static_cast<std::int32_t>(rng());
    // Drawing the bits instead of a number lets infinities, subnormals and NaNs turn up as well.
    const auto f32_bits = static_cast<std::uint32_t>(rng());
    const std::uint64_t f64_bits = rng();
    const bool flag = (rng() & 1) != 0;
    // Between 0 and 39 bytes, so empty lists can occur too.
    Buffer list(rng() % 40);
    for (auto& b : list) b = static_cast<std::uint8_t>(rng());
    // Even rounds use a text with a two-byte character, five bytes for four characters; odd rounds
    // use zero to four letters, which can give an empty string.
    const std::string text = round % 2 == 0 ? "n\xC3\xA4me" : std::string(rng() % 5, 'x');
    const Mac mac{u8, 2, 3, 4, 5, static_cast<std::uint8_t>(round)};

    WireWriter w;
    w.put_u8(u8);
    w.put_varint(u16);
    w.put_varint(u32);
    w.put_varint(u64);
    w.put_zigzag(i16);
    w.put_zigzag(i32);
    w.put_f32(std::bit_cast<float>(f32_bits));
    w.put_f64(std::bit_cast<double>(f64_bits));
    w.put_bool(flag);
    w.put_bytes(list);
    w.put_str(text);
    w.put_mac(mac);

    // The encoding has no type tags, so the reads must repeat the order and the types of the
    // writes exactly. A call out of place would shift all the reads after it.
    WireReader r(w.bytes());
    EXPECT_EQ(r.take_u8(), u8);
    EXPECT_EQ(r.take_u16(), u16);
    EXPECT_EQ(r.take_u32(), u32);
    EXPECT_EQ(r.take_varint(), u64);
    EXPECT_EQ(r.take_i16(), i16);
    EXPECT_EQ(r.take_i32(), i32);
    // Compared as bits: a NaN keeps its payload.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.take_f32().value()), f32_bits);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.take_f64().value()), f64_bits);
    EXPECT_EQ(r.take_bool(), flag);
    EXPECT_EQ(r.take_bytes(), list);
    EXPECT_EQ(r.take_string(), text);
    EXPECT_EQ(r.take_mac(), mac);
    EXPECT_EQ(r.remaining(), 0u) << round;
  }
  // The random rounds need not produce a NaN, so one is tested on purpose: exponent bits all set,
  // the quiet bit set and 0x1234 as payload.
  const float quiet_nan_with_payload = std::bit_cast<float>(0x7FC0'1234U);
  WireWriter w;
  w.put_f32(quiet_nan_with_payload);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(WireReader(w.bytes()).take_f32().value()), 0x7FC0'1234U);
}

// With each element taking at least one byte, a count above the bytes left cannot be met and gives
// 0; otherwise the result is the smaller of the count and the cap. With ten bytes left and a cap
// of 4, counts of 10, 3 and 11 give 4, 3 and 0.
TEST(Wire, ListsReserveOnlyWhatTheInputCanHoldAndMapsTheirCap) {
  const Buffer ten(10);
  WireReader r(ten);
  EXPECT_EQ(r.list_reservation(10, 4), 4u);
  EXPECT_EQ(r.list_reservation(3, 4), 3u);
  EXPECT_EQ(r.list_reservation(11, 4), 0u);
  EXPECT_EQ(r.list_reservation(std::uint64_t{1} << 40, 1 << 20), 0u);
  // A map's entries may be wider than a byte each way; only the cap bounds it.
  EXPECT_EQ(WireReader::map_reservation(std::uint64_t{1} << 40, 32768), 32768u);
  // Called without a reader, so it has no remaining length to compare with: 7 is below the cap and
  // comes back unchanged.
  EXPECT_EQ(WireReader::map_reservation(7, 32768), 7u);
}

// The bytes 0xFF and 0xFE never occur in UTF-8. The refusal must come before anything is appended,
// since a stray length prefix would corrupt whatever is written next; the same writer then takes a
// valid path to show that it is still usable.
TEST(Wire, APathThatIsNotTextAppendsNothingAndFailsWith13) {
  // The byte already present distinguishes a writer left alone from one that was emptied.
  WireWriter w(Buffer{0xAA});
  EXPECT_EQ(w.put_path(std::filesystem::path(std::string("saves/\xFF\xFEx"))).error(),
            WireError::host_path);
  EXPECT_EQ(w.bytes(), Buffer{0xAA});
  ASSERT_TRUE(w.put_path("saves/n\xC3\xA4me"));
  WireReader r(w.bytes());
  EXPECT_EQ(r.take_u8(), 0xAA);
  EXPECT_EQ(r.take_string(), "saves/n\xC3\xA4me");
}

// The texts are compared word for word, so rewording one means changing its row. The table is kept
// by hand: a new code is not tested until it has a row here.
TEST(Wire, EveryCodeHasItsText) {
  const std::pair<WireError, std::string_view> texts[] = {
      {WireError::end_of_input, "Hit the end of buffer, expected more data"},
      {WireError::bad_varint, "A varint did not terminate within the bytes its type allows"},
      {WireError::bad_bool, "Found a bool that wasn't 0 or 1"},
      {WireError::bad_char, "Found an invalid unicode char"},
      {WireError::bad_utf8, "Tried to parse invalid utf-8"},
      {WireError::bad_option_tag, "Found an Option discriminant that wasn't 0 or 1"},
      {WireError::variant_too_large, "Found an enum variant index larger than the largest u32"},
      {WireError::bad_encoding, "The original data was not well encoded"},
      {WireError::host_path, "A host path is not valid text and cannot be encoded"},
      {WireError::bad_value, "The data does not decode as the type it should"},
  };
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(wire_error_text(code), text) << static_cast<int>(code);
  }
}

TEST(Wire, AWriterAppendsToTheListItIsHanded) {
  WireWriter w(Buffer{0xAA});
  w.put_varint(300);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(w.take(), (Buffer{0xAA, 0xAC, 0x02}));
}

}  // namespace
}  // namespace velmor::base
