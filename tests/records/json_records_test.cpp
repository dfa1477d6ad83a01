// The strict reading rules and the compact writing of the JSON records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dispatch/arguments.hpp"
#include "records/compact_manifest.hpp"
#include "records/json.hpp"
#include "records/records.hpp"

namespace tavrin {
namespace {

using records::read_resource;

// One case for the version-file reader: a name for the test's label, the text, and the expected
// error substring.
struct ReadCase {
  const char* name;
  std::string text;
  const char* error;  // substring expected in the error; nullptr when the text must be accepted
};

class VersionFileRules : public ::testing::TestWithParam<ReadCase> {};

// Every refusal, of any kind, must also give a position in the form " at line ...".
TEST_P(VersionFileRules, ReadsOrRejects) {
  const auto& c = GetParam();
  auto v = read_resource<VersionFile>(c.text);
  if (!c.error) {
    ASSERT_TRUE(v) << v.error();
  } else {
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(c.error), std::string::npos) << v.error();
    EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
  }
}

// The name of each case becomes its test name. The array-form cases fill fields by position: one
// element is the least, eight the most, and a ninth is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFileRules,
    ::testing::Values(
        ReadCase{"plain", R"({"version":"1.0.7"})", nullptr},
        ReadCase{"surrounding_white_space", " \t\r\n{\"version\":\"1\"}\n ", nullptr},
        ReadCase{"unknown_key_skipped", R"({"build":{"deep":[1,{"x":null}]},"version":"1"})", nullptr},
        ReadCase{"array_form", R"(["1.0.7"])", nullptr},
        ReadCase{"array_form_with_manifest", R"(["1.0.7","ab",12])", nullptr},
        ReadCase{"array_form_signed", R"(["1.0.7","ab",12,5,6,["https://m"],"51"])", nullptr},
        ReadCase{"array_form_keeps_dropped_files", R"(["1.0.7","ab",12,5,6,[],"51",true])", nullptr},
        ReadCase{"array_form_too_long", R"(["1.0.7","ab",12,5,6,[],"51",true,0])", "trailing elements in struct VersionFile"},
        ReadCase{"keep_dropped_files_not_a_boolean", R"({"version":"1","keepDroppedFiles":1})", "expected a boolean"},
        ReadCase{"mirror_not_a_string", R"({"version":"1","mirrors":[7]})", "expected a string"},
        ReadCase{"manifest_size_negative", R"({"version":"1","manifestSize":-1})", "invalid value: integer `-1`"},
        ReadCase{"manifest_digest_not_a_string", R"({"version":"1","manifestSha256":7})", "expected a string"},
        ReadCase{"missing", R"({})", "missing field `version`"},
        ReadCase{"duplicate", R"({"version":"1","version":"2"})", "duplicate field `version`"},
        ReadCase{"number_for_string", R"({"version":107})", "invalid type: integer `107`, expected a string"},
        ReadCase{"null_for_string", R"({"version":null})", "invalid type: null"},
        ReadCase{"wrong_case_key", R"({"Version":"1"})", "missing field `version`"},
        ReadCase{"array_too_short", R"([])", "invalid length 0, expected struct VersionFile with 1 elements"},
        ReadCase{"trailing_characters", R"({"version":"1"} x)", "at line"},
        ReadCase{"two_values", R"({"version":"1"}{})", "at line"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"version\":\"1\"}", "at line"},
        ReadCase{"invalid_utf8", "{\"version\":\"\xC3\x28\"}", "at line"},
        ReadCase{"empty", "", "at line"},
        // Found by fuzzing: a text ending inside a UTF-8 sequence once made the reader run past
        // the buffer (visible under AddressSanitizer).
        ReadCase{"ends_inside_utf8_sequence", "{\"version\":\"\xF4", "at line"},
        ReadCase{"embedded_nul", std::string("{\"version\":\"1\"}\0", 16), "at line"},
        ReadCase{"not_an_object", R"("1.0.7")", "expected struct VersionFile"}),
    [](const auto& info) { return std::string(info.param.name); });

// The label's binding to its manifest is optional both ways: an older publisher's file reads
// without it, and a file with it is written with it.
TEST(JsonRecords, VersionFileNamesItsManifestOnlyWhenGiven) {
  // A file holding only the label reads with both manifest fields empty, and writing it again
  // omits them rather than writing null.
  const auto old = read_resource<VersionFile>(R"({"version":"1"})").value();
  EXPECT_EQ(old.manifestSha256, std::nullopt);
  EXPECT_EQ(old.manifestSize, std::nullopt);
  EXPECT_EQ(records::write(old), R"({"version":"1"})");
  const std::string bound = R"({"version":"2","manifestSha256":"ab","manifestSize":12})";
  const auto v = read_resource<VersionFile>(bound).value();
  EXPECT_EQ(v.manifestSha256, "ab");
  EXPECT_EQ(v.manifestSize, 12u);
  // With both fields present, the written text equals the one read, so the fields are written in
  // this order.
  EXPECT_EQ(records::write(v), bound);
}

TEST(JsonReader, ReportsLineAndColumnOfTheFault) {
  auto v = read_resource<VersionFile>("{\n  \"version\": 12\n}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "invalid type: integer `12`, expected a string at line 2 column 15");
}

TEST(JsonReader, NestingLimitIs128) {
  // nest(d) holds d levels: the outer object and d - 1 arrays nested in the value of x, which the
  // version reader skips as an unknown key.
  auto nest = [](int depth) {
    return std::string("{\"version\":\"1\",\"x\":") + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  // 128 levels are accepted and 129 are refused.
  EXPECT_TRUE(read_resource<VersionFile>(nest(128)));
  auto deep = read_resource<VersionFile>(nest(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos) << deep.error();
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_FALSE(read_resource<VersionFile>(nest(100000)));
}

TEST(JsonReader, FileEntrySizesAre64BitIntegersOnly) {
  // A one-entry manifest with the size spliced in raw; the extra crc key is skipped.
  auto entry = [](const std::string& size) {
    return R"({"gameFiles":[{"name":"a","path":"a","size":)" + size +
           R"(,"modified":"m","hash":"h","fileType":"t","crc":1}],"updates":[]})";
  };
  // 4294967296 is 2^32, beyond 32 bits, and must read exactly.
  auto big = read_resource<ListDistributionResult>(entry("4294967296"));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->gameFiles[0].size, 4294967296ULL);
  // 18446744073709551615 is the largest u64.
  EXPECT_TRUE(read_resource<ListDistributionResult>(entry("18446744073709551615")));
  // Refused: a fraction even when its value is whole (12.0), an exponent, a negative, 2^64, a
  // string and null.
  for (const char* bad : {"12.5", "12.0", "1e3", "-1", "18446744073709551616", "\"1\"", "null"}) {
    auto r = read_resource<ListDistributionResult>(entry(bad));
    EXPECT_FALSE(r) << bad;
  }
  auto neg = read_resource<ListDistributionResult>(entry("-1"));
  EXPECT_NE(neg.error().find("invalid value: integer `-1`, expected u64"), std::string::npos) << neg.error();
}

// Every number a server or the page may send is read without crashing and keeps its kind: a
// long run of fraction digits once sent RapidJSON's own conversion outside its power table.
TEST(JsonReader, NumbersOfAnyLengthKeepTheirKindAndValue) {
  struct Case {
    std::string text;
    json::Kind kind;
    double value;
  };
  // 400 zeros take the fraction far past the range of a double's exponent.
  const std::string zeros(400, '0');
  // Integer texts that fit keep an integer kind; -0 is one of them and reads as UInt 0. One past
  // either end of the 64-bit ranges becomes a Float. 0.(400 zeros)1e400 is 1e-401 times 1e400, so
  // 0.1, and 1e-400 underflows to 0.0 rather than failing.
  const std::vector<Case> cases = {
      {"0." + zeros, json::Kind::Float, 0.0},
      {"0." + zeros + "1e400", json::Kind::Float, 1e-1},
      {"-0." + std::string(30, '0') + "1", json::Kind::Float, -1e-31},
      {"2.5", json::Kind::Float, 2.5},
      {"1e-400", json::Kind::Float, 0.0},
      {"-0", json::Kind::UInt, 0},
      {"18446744073709551615", json::Kind::UInt, 18446744073709551615.0},
      {"18446744073709551616", json::Kind::Float, 18446744073709551616.0},
      {"-9223372036854775808", json::Kind::NegInt, -9223372036854775808.0},
      {"-9223372036854775809", json::Kind::Float, -9223372036854775809.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto doc = json::parse("[" + c.text + "]");
    ASSERT_TRUE(doc) << doc.error();
    // Node 0 is the wrapping array and node 1 its only element.
    const auto& n = doc->nodes.at(1);
    EXPECT_EQ(n.kind, c.kind);
    // The value is read from the field that matches the node's kind.
    const double got = n.kind == json::Kind::Float ? n.number
                       : n.kind == json::Kind::UInt ? static_cast<double>(n.uint)
                                                    : static_cast<double>(n.sint);
    EXPECT_EQ(got, c.value);
  }
  // Too large for a double: the reader's own words, at the number, on both reading roads.
  for (const std::string& big : std::vector<std::string>{"9e308", "1e400", "1" + zeros + "e300"}) {
    auto doc = json::parse("[" + big + "]");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), "Number too big to be stored in double at line 1 column 2");
  }
  // The compact reader is given a 400-zero fraction where a size belongs.
  auto manifest = read_compact_manifest(
      R"({"gameFiles":[{"name":"a","path":"a","size":0.)" + zeros +
      R"(,"modified":"m","hash":"h","fileType":"t"}],"updates":[]})");
  ASSERT_FALSE(manifest);  // a fraction where an integer belongs: refused, not a crash
  // The fraction is named by its value, 0, together with the u64 expectation, as the record reader
  // words it.
  EXPECT_NE(manifest.error().find("invalid type: floating point `0`, expected u64"), std::string::npos)
      << manifest.error();
}

TEST(JsonReader, ManifestRulesNameTheRecord) {
  // Refusals name the field or the record: a missing list, an array-form entry shorter than six
  // elements, and a null hash. The array form with six elements is accepted.
  auto no_updates = read_resource<ListDistributionResult>(R"({"gameFiles":[]})");
  ASSERT_FALSE(no_updates);
  EXPECT_NE(no_updates.error().find("missing field `updates`"), std::string::npos);
  auto short_entry = read_resource<ListDistributionResult>(R"({"gameFiles":[["a","b"]],"updates":[]})");
  ASSERT_FALSE(short_entry);
  EXPECT_NE(short_entry.error().find("invalid length 2, expected struct FileEntry with 6 elements"),
            std::string::npos)
      << short_entry.error();
  auto null_hash = read_resource<ListDistributionResult>(
      R"({"gameFiles":[{"name":"a","path":"a","size":1,"modified":"m","hash":null,"fileType":"t"}],"updates":[]})");
  EXPECT_FALSE(null_hash);
  auto as_arrays = read_resource<ListDistributionResult>(R"([[["n","p",3,"m","h","t"]],[]])");
  ASSERT_TRUE(as_arrays) << as_arrays.error();
  EXPECT_EQ(as_arrays->gameFiles[0].size, 3u);
}

TEST(JsonReader, ArticleOrderIs32Bit) {
  // A one-article file with the order spliced in raw.
  auto articles = [](const std::string& order) {
    return R"({"articles":[{"badge":"","title":"t","link":"l","order":)" + order +
           R"(,"description":"d","author":"x"}]})";
  };
  // 4294967295 is the largest u32 and reads; 2^32 and -1 are refused.
  EXPECT_TRUE(read_resource<ArticlesFile>(articles("4294967295")));
  EXPECT_FALSE(read_resource<ArticlesFile>(articles("4294967296")));
  EXPECT_FALSE(read_resource<ArticlesFile>(articles("-1")));
}

// Command arguments: decoded through the same mechanism, reported with the shell's texts.
Result<std::string> decode_download_args(const std::string& args_json) {
  // Parses the whole text, then decodes its args key into DownloadUpdatesArgs for the command
  // download_updates. It returns the file list written back as JSON, a bar, and the speed or
  // "none"; any failure returns the error text instead.
  auto doc = json::parse(args_json);
  if (!doc) return fail(doc.error());
  auto v = decode<DownloadUpdatesArgs>(Arguments{"download_updates", std::move(*doc), 0}, "args");
  if (!v) return fail(v.error());
  // std::to_string of a double prints six decimals, so 2 comes out as 2.000000.
  return records::write(v->filesToDownload) + "|" +
         (v->speedLimitMbps ? std::to_string(*v->speedLimitMbps) : "none");
}

TEST(CommandArguments, DownloadUpdatesArgs) {
  struct Case {
    std::string args;
    std::string expect;  // result, or "!" + exact error
  };
  // Unknown keys, in a file entry or beside args, are dropped, so the written list has no x. A
  // null speed reads as no speed at all. Errors carry a prefix naming the key args and the
  // command.
  const std::vector<Case> cases = {
      {R"({"args":{"filesToDownload":[]}})", "[]|none"},
      {R"({"args":{"filesToDownload":[],"speedLimitMbps":null}})", "[]|none"},
      {R"({"args":{"filesToDownload":[],"speedLimitMbps":2}})", "[]|2.000000"},
      {R"({"args":{"filesToDownload":[],"speedLimitMbps":2.5}})", "[]|2.500000"},
      {R"({"args":{"filesToDownload":[{"path":"a","source":"updates","size":1,"x":0}]},"other":1})",
       R"([{"path":"a","source":"updates","size":1}]|none)"},
      {R"({})", "!invalid args `args` for command `download_updates`: command download_updates missing required key args"},
      {R"({"args":{"filesToDownload":[{"path":"a","size":1}]}})",
       "!invalid args `args` for command `download_updates`: missing field `source`"},
      {R"({"args":{"filesToDownload":[{"path":"a","source":"s","size":-1}]}})",
       "!invalid args `args` for command `download_updates`: invalid value: integer `-1`, expected u64"},
      {R"({"args":{"filesToDownload":[{"path":"a","source":"s","size":1.5}]}})",
       "!invalid args `args` for command `download_updates`: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = decode_download_args(c.args);
    // A leading ! marks an expected error, and the rest is its exact text.
    if (c.expect[0] == '!') {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), c.expect.substr(1));
    } else {
      ASSERT_TRUE(r) << c.args << ": " << r.error();
      EXPECT_EQ(*r, c.expect);
    }
  }
}

TEST(CommandArguments, LaunchGameArgsDefaultsAndNull) {
  auto read = [](const char* text) {
    auto doc = json::parse(text);
    // The texts below all parse, so doc is dereferenced without a check.
    return records::read_value<LaunchGameArgs>(*doc, 0);
  };
  ASSERT_TRUE(read("{}"));
  // When absent, the flag defaults to false, but an explicit null is refused, unlike a null speed
  // in the download arguments.
  EXPECT_FALSE(read("{}")->deleteCacheBeforeLaunch);
  EXPECT_TRUE(read(R"({"deleteCacheBeforeLaunch":true})")->deleteCacheBeforeLaunch);
  EXPECT_FALSE(read(R"({"deleteCacheBeforeLaunch":null})"));
}

TEST(RecordWriting, CompactInFieldOrder) {
  // An empty optional error is left out here, while below an empty currentFileTotal is written as
  // null: each record decides this for itself.
  EXPECT_EQ(records::write(DownloadComplete{true, std::nullopt}), R"({"success":true})");
  EXPECT_EQ(records::write(DownloadComplete{false, "cancelled"}), R"({"success":false,"error":"cancelled"})");
  // 100.0 / 3 is written with the shortest digits that read back to the same double,
  // 33.333333333333336, and the infinite speed is written as null.
  DownloadProgress p{0, 3, "Data/a b.txt", 0, std::nullopt, 100.0 / 3, 1000, 0,
                     std::numeric_limits<double>::infinity()};
  EXPECT_EQ(records::write(p),
            R"({"currentFileIndex":0,"totalFiles":3,"currentFilePath":"Data/a b.txt","currentFileBytes":0,)"
            R"("currentFileTotal":null,"overallPercent":33.333333333333336,"totalBytesToDownload":1000,)"
            R"("totalBytesDownloaded":0,"speedBytesPerSec":null})");
  // releaseVerified is not given, yet it is written as false; the size is the largest u64, written
  // whole.
  UpdateCheckResult r{false, 1, {{"a/\"q\"", "updates", 18446744073709551615ULL}}};
  EXPECT_EQ(records::write(r),
            R"({"upToDate":false,"filesNeedingUpdate":1,"filesToDownload":[{"path":"a/\"q\"","source":"updates","size":18446744073709551615}],"releaseVerified":false})");
}

// Only control characters, '"' and '\\' are escaped; every other byte, however the string around
// it reads, is written as it is.
TEST(RecordWriting, StringsEscapeOnlyWhatJsonRequires) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"Data/set-001/f0000001.dat", R"("Data/set-001/f0000001.dat")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a/b c\x7F\xC3\xA4\xE2\x80\x83", "\"a/b c\x7F\xC3\xA4\xE2\x80\x83\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\b\f\n\r\t\x01\x1F", R"("\b\f\n\r\t\u0001\u001F")"},
      {"tail\n", R"("tail\n")"},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(records::write(text), json);
    // Each JSON text is read back as a path and must give back the original bytes.
    const auto back = records::read_resource<FileToDownload>(R"({"path":)" + json + R"(,"source":"s","size":1})");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->path, text);
  }
}

}  // namespace
}  // namespace tavrin
