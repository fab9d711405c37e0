// The vault file's text as the reader keeps it: blobs stay the text they were
// read as, and writing the record gives exactly what a full encoding of the
// record gives, whatever form the text was read in.
#include <gtest/gtest.h>

#include "result_checks.h"
#include "store/vault_text.h"
#include "test_vault.h"
#include "vault/file_io.h"
#include "vault/records.h"
#include "vault/vault.h"

namespace vl {
namespace {

// The full encoding: every blob encoded from its bytes by the writer.
std::string fullEncoding(const File& f) {
    File bytesOnly = f;
    for (Version& v : bytesOnly.Versions) v.Blob = SealedBlob(v.Blob.bytes());
    json::Writer w(true);
    write(w, bytesOnly);
    return w.take();
}

// A vault file around the given revision objects (each a JSON object text).
std::string fileWith(const std::string& versions) {
    return "{\"header\":{\"email\":\"a@b\",\"kdf\":{\"salt\":\"AAAAAAAAAAAAAAAAAAAAAA==\","
           "\"time\":1,\"memKiB\":8,\"threads\":1},\"wrappedKey\":\"AAAA\"},"
           "\"cursor\":\"0001-01-01T00:00:00Z\",\"versions\":[" +
           versions + "]}";
}

// The canonical text of one revision, as the writer lays it out.
std::string revisionText(const std::string& id, const std::string& n, const std::string& blob,
                         const std::string& created, const std::string& server) {
    return "{\n   \"entryId\": \"" + id + "\",\n   \"n\": " + n + ",\n   \"blob\": \"" + blob +
           "\",\n   \"createdAt\": \"" + created + "\",\n   \"serverTime\": \"" + server +
           "\"\n  }";
}

// The canonical file around canonical revision texts.
std::string canonicalFile(const std::vector<std::string>& revisions) {
    std::string out =
        "{\n \"header\": {\n  \"email\": \"a@b\",\n  \"kdf\": {\n   \"salt\": "
        "\"AAAAAAAAAAAAAAAAAAAAAA==\",\n   \"time\": 1,\n   \"memKiB\": 8,\n   \"threads\": 1\n  "
        "},\n  \"wrappedKey\": \"AAAA\"\n },\n \"cursor\": \"0001-01-01T00:00:00Z\",\n "
        "\"versions\": [";
    for (std::size_t i = 0; i < revisions.size(); ++i) out += (i ? ",\n  " : "\n  ") + revisions[i];
    return out + "\n ]\n}";
}

TEST(VaultText, WritingGivesTheFullEncodingForEveryFormTheReaderTakes) {
    const std::string t = "2026-12-15T10:00:00.5Z", zero = "0001-01-01T00:00:00Z";
    struct Case {
        const char* name;
        std::string versions;  // the revision objects as read
        std::string want;      // the one revision's canonical text
        bool blobKeptAsText;
    } cases[] = {
        {"canonical", revisionText("e1", "1", "aGVsbG8=", t, zero),
         revisionText("e1", "1", "aGVsbG8=", t, zero), true},
        {"compact, members in another order and letter case",
         R"({"SERVERTIME":"0001-01-01T00:00:00Z","Blob":"aGk=","n":7,"entryid":"e2","createdAt":")" +
             t + "\"}",
         revisionText("e2", "7", "aGk=", t, zero), true},
        {"escapes in the id become the writer's escapes",
         R"({"entryId":"caf\u00e9 \u003cb\u003e\u0026 \/ \"q\" <&> \u2028","n":1,"blob":"aGk=","createdAt":")" +
             t + "\"}",
         revisionText(
             "caf\xc3\xa9 \\u003cb\\u003e\\u0026 / \\\"q\\\" \\u003c\\u0026\\u003e \\u2028", "1",
             "aGk=", t, zero),
         true},
        {"unicode id as it is",
         "{\"entryId\":\"\xe6\x97\xa5\xf0\x9f\x94\x91\",\"n\":2,\"blob\":\"aGk=\"}",
         revisionText("\xe6\x97\xa5\xf0\x9f\x94\x91", "2", "aGk=", zero, zero), true},
        {"invalid UTF-8 in the id", "{\"entryId\":\"a\xff\",\"n\":2,\"blob\":\"aGk=\"}",
         revisionText("a\xef\xbf\xbd", "2", "aGk=", zero, zero), false},
        {"numbers in other forms",
         R"({"entryId":"e","n":-0,"blob":"aGk="},{"entryId":"e","n":-12,"blob":"aGk="})",
         revisionText("e", "0", "aGk=", zero, zero) + ",\n  " +
             revisionText("e", "-12", "aGk=", zero, zero),
         true},
        {"times in other forms",
         R"({"entryId":"e","n":1,"blob":"aGk=","createdAt":"2026-12-15t10:00:00.500000000z","serverTime":"2026-12-15T12:30:00.000+02:30"})",
         revisionText("e", "1", "aGk=", t, "2026-12-15T12:30:00+02:30"), true},
        {"a zero time in another offset",
         R"({"entryId":"e","n":1,"blob":"aGk=","serverTime":"0001-01-01T01:00:00+01:00"})",
         revisionText("e", "1", "aGk=", zero, "0001-01-01T01:00:00+01:00"), true},
        {"a blob with line breaks", R"({"entryId":"e","n":1,"blob":"aGVs\r\nbG8="})",
         revisionText("e", "1", "aGVsbG8=", zero, zero), false},
        {"a blob with an escape", R"({"entryId":"e","n":1,"blob":"P\/8="})",
         revisionText("e", "1", "P/8=", zero, zero), false},
        {"a blob whose padding bits are set", R"({"entryId":"e","n":1,"blob":"aGl="})",
         revisionText("e", "1", "aGk=", zero, zero), false},
        {"null and empty blobs",
         R"({"entryId":"e","n":1,"blob":null},{"entryId":"f","n":1,"blob":""})",
         revisionText("e", "1", "", zero, zero) + ",\n  " + revisionText("f", "1", "", zero, zero),
         false},
        {"duplicate members: the later wins",
         R"({"entryId":"e","n":1,"blob":"aGVsbG8=","blob":"aGk=","unknown":[1,{"blob":"x"}]})",
         revisionText("e", "1", "aGk=", zero, zero), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = decodeVaultFile(fileWith(c.versions));
        ASSERT_TRUE(f.ok()) << f.error().text;
        ASSERT_FALSE(f->Versions.empty());
        EXPECT_EQ(f->Versions.back().Blob.isText(), c.blobKeptAsText);
        const std::string written = encodeVaultFile(*f);
        EXPECT_EQ(written, fullEncoding(*f));
        EXPECT_EQ(written, canonicalFile({c.want}));
        // And the canonical text reads back to itself, blobs kept as text.
        auto again = decodeVaultFile(written);
        ASSERT_TRUE(again.ok()) << again.error().text;
        EXPECT_EQ(encodeVaultFile(*again), written);
    }
}

TEST(VaultText, BlobsReadAsTextCompareByTheirBytes) {
    auto f = decodeVaultFile(fileWith(R"({"entryId":"e","n":1,"blob":"aGVsbG8="},
                                          {"entryId":"f","n":1,"blob":"aGVs\nbG8="})"));
    ASSERT_TRUE(f.ok()) << f.error().text;
    const SealedBlob& text = f->Versions[0].Blob;
    const SealedBlob& decoded = f->Versions[1].Blob;
    ASSERT_TRUE(text.isText());
    ASSERT_FALSE(decoded.isText());
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(text.size(), 5u);
    EXPECT_EQ(text.bytes(), hello);
    EXPECT_TRUE(text == decoded);
    EXPECT_TRUE(text == SealedBlob(hello));
    EXPECT_FALSE(text == SealedBlob(Bytes{'h', 'e', 'l', 'l', 'p'}));
    EXPECT_FALSE(text == SealedBlob(Bytes{'h', 'e', 'l', 'l'}));
    EXPECT_FALSE(text == SealedBlob());

    // A change makes bytes of its own; the copy it was shared with keeps its text.
    SealedBlob copy = text;
    copy[4] = 'p';
    EXPECT_FALSE(copy.isText());
    EXPECT_EQ(copy.bytes(), (Bytes{'h', 'e', 'l', 'l', 'p'}));
    EXPECT_EQ(text.bytes(), hello);
    EXPECT_TRUE(f->Versions[0].Blob.isText());
    f->Versions[0].Blob.back() ^= 1;
    EXPECT_EQ(encodeVaultFile(*f), fullEncoding(*f));
    EXPECT_NE(encodeVaultFile(*f).find("\"aGVsbG4=\""), std::string::npos);
}

TEST(VaultText, ABrokenBlobFailsTheRead) {
    struct Case {
        const char* blob;
        const char* want;
    } cases[] = {
        {"aGVsbG8", "json: illegal base64 data at input byte 7 (in \"blob\")"},
        {"aGVs*G8=", "json: illegal base64 data at input byte 4 (in \"blob\")"},
        {"a===", "json: illegal base64 data at input byte 1 (in \"blob\")"},
        {"aGVsbG8==", "json: illegal base64 data at input byte 8 (in \"blob\")"},
    };
    for (const Case& c : cases) {
        auto f = decodeVaultFile(
            fileWith(std::string(R"({"entryId":"e","n":1,"blob":")") + c.blob + "\"}"));
        ASSERT_FALSE(f.ok()) << c.blob;
        EXPECT_EQ(f.error().text, c.want);
    }
}

// A file in the writer's layout is read a slice of its revision list at a
// time. Whatever the text, the record is the one that reading it whole gives;
// a text that is not what it seems (a list laid out like the revisions inside
// a revision, a second list, a list that is not the root's) is left to the
// whole read, untouched.
TEST(VaultText, ReadingInSlicesGivesWhatReadingWholeGives) {
    const std::string t = "2026-12-15T10:00:00.5Z", zero = "0001-01-01T00:00:00Z";
    std::vector<std::string> five;
    for (int i = 1; i <= 5; ++i)
        five.push_back(revisionText("e" + std::to_string(i % 2), std::to_string(i),
                                    i % 2 ? "aGVsbG8=" : "aGk=", t, zero));
    auto withRevision = [&](std::size_t at, const std::string& revision) {
        std::vector<std::string> r = five;
        r[at] = revision;
        return canonicalFile(r);
    };
    const std::string nestedList =
        "{\n   \"entryId\": \"e9\",\n   \"n\": 1,\n   \"blob\": \"aGk=\",\n"
        "   \"x\": [\n  {\"a\": 1\n  },\n  {\"b\": 2\n  }]\n  }";
    const std::string canonical = canonicalFile(five);
    const std::string head = canonical.substr(0, canonical.find("\n \"versions\""));
    struct Case {
        const char* name;
        std::string text;
        bool sliced;  // when every revision is a slice of its own
    } cases[] = {
        {"the writer's layout", canonical, true},
        {"no revisions", canonicalFile({}), true},
        {"a list laid out like the revisions inside a revision", withRevision(2, nestedList),
         false},
        {"invalid UTF-8 in a late revision",
         withRevision(4, revisionText("e\xff", "9", "aGk=", t, zero)), true},
        {"a broken blob in the last revision",
         withRevision(4, revisionText("e", "9", "aGk", t, zero)), false},
        {"a revision that is not an object", withRevision(3, "[1]"), false},
        {"an earlier list: the later wins",
         head + "\n \"Versions\": [{\"entryId\":\"z\",\"n\":1,\"blob\":\"aGk=\"}]," +
             canonical.substr(head.size()),
         true},
        {"an earlier list laid out the same",
         head + "\n \"versions\": [{\"entryId\":\"z\",\"n\":1,\"blob\":\"aGk=\"}]," +
             canonical.substr(head.size()),
         false},
        {"the same name in the header",
         std::string(canonical).insert(canonical.find("\n  \"email\""), "\n \"versions\": [],"),
         false},
        {"the list is not last",
         std::string(canonical).insert(canonical.rfind('}'),
                                       ",\n \"server\": \"https://a.example\"\n"),
         false},
        {"text after the root", canonical + "x", false},
        {"a list cut short", canonical.substr(0, canonical.size() - 20) + "\n ]\n}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File whole;
        const Status wholeRead = store::readWhole(FileText::copyOf(c.text), whole);
        for (std::size_t slice : {std::size_t{1}, std::size_t{300}, store::kRevisionSliceBytes}) {
            SCOPED_TRACE(slice);
            auto text = FileText::copyOf(c.text);
            File f;
            const bool sliced = store::readInSlices(text, slice, f);
            if (slice == 1) {
                EXPECT_EQ(sliced, c.sliced);
            }
            if (!sliced) {
                EXPECT_EQ(text->view(), c.text);
                EXPECT_TRUE(f.Versions.empty());
                continue;
            }
            ASSERT_TRUE(wholeRead.ok()) << wholeRead.error().text;
            EXPECT_EQ(f.header, whole.header);
            EXPECT_EQ(f.Server, whole.Server);
            EXPECT_EQ(f.Cursor, whole.Cursor);
            EXPECT_EQ(encodeVaultFile(f), encodeVaultFile(whole));
        }
        // What a user meets: the same record, or the same error.
        auto read = decodeVaultFile(c.text);
        ASSERT_EQ(read.ok(), wholeRead.ok());
        if (read.ok()) {
            EXPECT_EQ(encodeVaultFile(*read), encodeVaultFile(whole));
        } else {
            EXPECT_EQ(read.error().text, wholeRead.error().text);
        }
    }
}

// Saving a vault that was opened from a file writes every revision it read
// back as it was, and adds the new one in the writer's form.
TEST(VaultText, SavingAfterPutKeepsTheTextReadAndEncodesOnlyTheNew) {
    test::TempDir dir;
    const std::string path = dir.file("vault.json");
    KDF kdf = test::fastKDF();
    auto made = Create(path, "a@b", "master", "", &kdf);
    ASSERT_TRUE(made.ok());
    Item it;
    it.Name = "one";
    ASSERT_TRUE(made.vault->Put("", it).ok());
    it.Name = "two";
    ASSERT_TRUE(made.vault->Put("", it).ok());
    const std::string before = test::slurp(path);

    auto v = Open(path, "master");
    ASSERT_TRUE(v.ok()) << v.error().text;
    for (const Version& r : (*v)->file().Versions) EXPECT_TRUE(r.Blob.isText());
    it.Name = "three";
    ASSERT_TRUE((*v)->Put("", it).ok());
    const std::string after = test::slurp(path);
    EXPECT_EQ(after, fullEncoding((*v)->file()));
    // The old text up to the end of the second revision is unchanged.
    const std::size_t end = before.rfind("\n ]\n}");
    EXPECT_EQ(after.substr(0, end), before.substr(0, end));
    auto list = (*v)->List();
    ASSERT_TRUE(list.ok()) << list.error().text;
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].item.Name, "one");
}

}  // namespace
}  // namespace vl
