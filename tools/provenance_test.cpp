/*
 * Checks what a run's record rests on: the SHA-256 code against fixed digests, and the file log
 * and JSON text built on it. The digest rows are hashed whole and in pieces, since written files
 * are hashed as their bytes go out. The log test works through a test platform with one commit
 * made to fail, and uses the digest of "abc" to tie reads and writes together. The document test
 * searches the JSON for fragments, so it pins key spelling, number format and escapes without
 * holding the full text.
 */
#include "tools/provenance.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"
#include "tools/sha256.h"

namespace qsf {
namespace {

// Known answers from FIPS 180-4's examples and the NIST test vectors,
// including inputs that end on and across the 55/56/64-byte boundaries of
// the padding.
TEST(Sha256Test, KnownAnswers) {
  struct Row {
    std::string input;
    const char* digest;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Sha256Hex(r.input), r.digest) << r.input.size() << " bytes";
    // Fed in uneven pieces, the digest is the same.
    Sha256 pieces;
    // The pieces are 1, 4, 13, 40, 24, ... bytes long, so they start and end inside the 64-byte
    // blocks; the 64-byte row ends with a piece of 6, as substr stops at the end. An empty input
    // gets no Update.
    for (std::size_t at = 0, step = 1; at < r.input.size(); at += step, step = step * 3 % 97 + 1) {
      pieces.Update(std::string_view(r.input).substr(at, step));
    }
    EXPECT_EQ(pieces.HexDigest(), r.digest) << r.input.size() << " bytes in pieces";
  }
}

// The log notes the bytes read and the bytes of files that were committed,
// never a file whose write failed.
TEST(ProvenanceTest, FileLogNotesWhatWasReadAndCommitted) {
  platform::TestPlatform test;
  FileLog log;
  std::string contents = "abc";
  log.NoteRead("in.csv", {}, contents);
  log.NoteRead("in.csv", {}, contents);  // read again: noted once
  log.NoteRead(
      "gone.csv",
      platform::IoStatus::Error(platform::IoStatus::Code::kOpenFailed, "gone.csv", "No such file"),
      "");
  // Fatal, because the lines below index element 0.
  ASSERT_EQ(log.reads().size(), 1u);
  EXPECT_EQ(log.reads()[0].path, "in.csv");
  EXPECT_EQ(log.reads()[0].size, 3u);
  EXPECT_EQ(log.reads()[0].sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(log.reads()[0].absolutePath, AbsolutePathOf("in.csv"));
#ifdef _WIN32
  EXPECT_EQ(log.reads()[0].absolutePath.substr(1, 2), ":\\");  // a drive
#else
  EXPECT_EQ(log.reads()[0].absolutePath.front(), '/');
#endif

  testing::TempFolder dir;
  // Only the commit of b.csv fails; opening and appending still succeed for both files.
  test.faults.pathContains = "b.csv";
  test.faults.failCommit = true;
  for (const std::string& name : {dir / "a.csv", dir / "b.csv"}) {
    std::unique_ptr<platform::WritableFile> file;
    ASSERT_TRUE(log.NoteCreate(name, test.OpenForWriting(name, &file), &file).ok());
    ASSERT_TRUE(file->Append("ab").ok());
    ASSERT_TRUE(file->Append("c").ok());
    EXPECT_EQ(file->Commit().ok(), name == dir / "a.csv");
  }
  ASSERT_EQ(log.writes().size(), 1u);  // b was never committed
  EXPECT_EQ(log.writes()[0].path, dir / "a.csv");
  // Appending "ab" and then "c" must give the digest of "abc" read whole.
  EXPECT_EQ(log.writes()[0].sha256, log.reads()[0].sha256);
}

TEST(ProvenanceTest, DocumentKeysAndEscapes) {
  ProvenanceRecord r;
  r.program = "qsf-batch";
  r.version = "1.2.3";
  // One argument per case: quote and backslash, valid UTF-8 that passes unchanged, a byte that is
  // not UTF-8 and becomes U+FFFD (EF BF BD), and a control character.
  r.commandLine = {"qsf-batch", "a \"b\"\\", std::string("caf\xC3\xA9"), "bad\xFFpath", "tab\t"};
  r.settings.fraction[0] = 0.1;
  r.settings.fraction[1] = 1.0 / 3;
  r.stateBefore = 1;
  // The largest 32-bit value, which a signed conversion would print as -1.
  r.stateAfter = 4294967295u;
  r.reads = {{"in.csv", "/w/in.csv", 3, "ab"}};
  const std::string json = FormatProvenanceJson(r);
  // BUILD_FRAC, BootstrapNum and RunPerDayRadio are not set above, so their fragments pin the
  // defaults of RunSettings and change with them.
  for (const char* part : {
           "\"program\": \"qsf-batch\"",
           "\"version\": \"1.2.3\"",
           "\"a \\\"b\\\"\\\\\"",
           "\"caf\xC3\xA9\"",
           "\"bad\xEF\xBF\xBDpath\"",
           "\"tab\\t\"",
           "\"VEG_FRAC\": 0.1,",
           "\"TREE_FRAC\": 0.3333333333333333,",
           "\"BUILD_FRAC\": 0.62,",
           "\"BootstrapNum\": 1000",
           "\"RunPerDayRadio\": 1\n",
           "\"before\": 1,",
           "\"after\": 4294967295\n",
           "\"files_read\": [\n    {\n      \"path\": \"in.csv\",",
           "\"files_written\": [\n  ]\n}\n",
       }) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  EXPECT_TRUE(json.starts_with("{\n  \"program\""));
}

}  // namespace
}  // namespace qsf
