// The checks' manifest reader must accept, reject and word its failures exactly as the
// ListDistributionResult record does: each text is read both ways and compared.
#include <gtest/gtest.h>

#include "records/compact_manifest.hpp"
#include "records/records.hpp"

namespace tavrin {
namespace {

// Builds one FileEntry in object form. Size and hash are pasted in raw, so a test can put any JSON
// token there, valid or not.
std::string entry(const std::string& size = "1", const std::string& hash = R"("h")") {
  return R"({"name":"n","path":"p","size":)" + size + R"(,"modified":"m","hash":)" + hash +
         R"(,"fileType":"t"})";
}

// Wraps entries into the two-list object; updates defaults to an empty list.
std::string manifest(const std::string& game_files, const std::string& updates = "") {
  return R"({"gameFiles":[)" + game_files + R"(],"updates":[)" + updates + "]}";
}

TEST(CompactManifest, FailsExactlyAsTheRecordDoes) {
  // Each text is either accepted or refused by the record reader. The list mixes both kinds, and
  // the comparison below needs no expected result of its own.
  const std::vector<std::string> texts{
      // accepted
      manifest(""), manifest(entry(), entry("18446744073709551615")),
      R"({"updates":[],"x":{"y":[1,{"z":null}]},"gameFiles":[]})",
      R"([[["n","p",3,"m","h","t"]],[]])",
      manifest(R"({"crc":[1,2],"name":"n","fileType":"t","path":"a\\b\u00e9","size":0,"modified":"m","hash":" AB "})"),
      // a signing publisher's SHA-256, in either form, absent, null, or of the wrong type
      manifest(R"({"name":"n","path":"p","size":1,"modified":"m","hash":"h","fileType":"t","sha256":"S"})"),
      R"([[["n","p",3,"m","h","t","S"]],[["n","q",3,"m","h","t",null]]])",
      manifest(R"({"name":"n","path":"p","size":1,"modified":"m","hash":"h","fileType":"t","sha256":null})"),
      manifest(R"({"name":"n","path":"p","size":1,"modified":"m","hash":"h","fileType":"t","sha256":5})"),
      manifest(R"({"name":"n","path":"p","size":1,"modified":"m","hash":"h","fileType":"t","sha256":"a","sha256":"b"})"),
      manifest(R"(["n","p",1,"m","h","t","S",1])"),
      // the wrong type at each level, scalars and containers
      "5", "\"x\"", "null", manifest("", "") + " ", R"({"gameFiles":{},"updates":[]})",
      R"({"gameFiles":7,"updates":[]})", manifest("[1]"), manifest("3"), manifest("\"e\""),
      manifest(entry("12.5")), manifest(entry("-1")), manifest(entry("1e3")), manifest(entry("\"1\"")),
      manifest(entry("18446744073709551616")), manifest(entry("[1]")), manifest(entry("{}")),
      manifest(entry("1", "null")), manifest(entry("1", "true")), manifest(entry("1", "[\"h\"]")),
      manifest(entry("1", "{\"a\":1}")), manifest(entry("1", "7")),
      // missing, duplicate, lengths
      R"({"gameFiles":[]})", R"({"updates":[]})", "{}",
      R"({"gameFiles":[],"updates":[],"gameFiles":[1]})",
      R"({"gameFiles":[],"updates":[],"updates":{"a":[]}})",
      manifest(R"({"name":"n","path":"p","size":1,"modified":"m","hash":"h"})"),
      manifest(R"({"path":"p","size":1,"modified":"m","hash":"h","fileType":"t"})"),
      manifest(R"({"name":"n","name":"n","path":"p","size":1,"modified":"m","hash":"h","fileType":"t"})"),
      manifest(R"({"name":"n","path":"p","size":1,"size":[2],"modified":"m","hash":"h","fileType":"t"})"),
      manifest(R"(["a","b"])"), manifest(R"(["n","p",1,"m","h","t",{"x":1}])"), manifest("[]"),
      "[[]]", "[[],[],[]]", "[]", R"([{},[]])",
      // the first fault wins; a syntax fault anywhere wins over a type fault
      manifest(entry("-1") + "," + entry("1.5")), manifest(entry("-1"), "x"),
      "{\n  \"gameFiles\": [\n" + entry("-2") + "\n  ],\n  \"updates\": []\n}",
      manifest(entry()) + "x", "\xEF\xBB\xBF" + manifest(""), manifest(R"({"name":"\xff"})"),
      std::string(200, '[') + std::string(200, ']'), manifest(entry()).substr(0, 40), ""};
  // Both readers get the same text, and the record reader's answer is the reference.
  for (const auto& text : texts) {
    const auto record = records::read_resource<ListDistributionResult>(text);
    const auto compact = read_compact_manifest(text);
    // This is an assert, not an expect: on a mismatch, the lines below would dereference a missing
    // value.
    ASSERT_EQ(record.has_value(), compact.has_value()) << text;
    if (!record) {
      // The error text must match word for word, position included, not just the fact of failing.
      EXPECT_EQ(compact.error(), record.error()) << text;
      continue;
    }
    // For an accepted text, both lists must match in length, and each game file must match in
    // path, hash, size and SHA-256.
    ASSERT_EQ(compact->gameFiles.size(), record->gameFiles.size()) << text;
    ASSERT_EQ(compact->updates.size(), record->updates.size()) << text;
    for (std::size_t i = 0; i < record->gameFiles.size(); ++i) {
      // The compact entry's strings are read through the manifest, given the entry.
      EXPECT_EQ(compact->path(compact->gameFiles[i]), record->gameFiles[i].path);
      EXPECT_EQ(compact->hash(compact->gameFiles[i]), record->gameFiles[i].hash);
      EXPECT_EQ(compact->gameFiles[i].size, record->gameFiles[i].size);
      // Whether a SHA-256 is present must agree too, including the cases above where sha256 is
      // null, repeated or of another type, whatever the record makes of them.
      EXPECT_EQ(compact->gameFiles[i].has_sha256, record->gameFiles[i].sha256.has_value());
      if (record->gameFiles[i].sha256) {
        EXPECT_EQ(compact->sha256(compact->gameFiles[i]), *record->gameFiles[i].sha256);
      }
    }
  }
}

// One text puts updates before gameFiles, with updates in array form and game files in object
// form; each entry must land in its own list.
TEST(CompactManifest, KeepsBothListsApartWhateverTheirOrder) {
  auto m = read_compact_manifest(
      R"({"updates":[["u","U\\x",2,"m","UH","t"]],"gameFiles":[)" + entry("7", R"("G1")") + "," +
      entry("8", R"("G2")") + "]}");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->gameFiles.size(), 2u);
  ASSERT_EQ(m->updates.size(), 1u);
  EXPECT_EQ(m->hash(m->gameFiles[1]), "G2");
  EXPECT_EQ(m->gameFiles[1].size, 8u);
  // The raw text's "U\\x" is a JSON escape that decodes to U\x, which the C++ literal "U\\x" also
  // spells.
  EXPECT_EQ(m->path(m->updates[0]), "U\\x");
  EXPECT_EQ(m->hash(m->updates[0]), "UH");
}

}  // namespace
}  // namespace tavrin
