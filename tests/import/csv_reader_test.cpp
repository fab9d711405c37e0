// The CSV reader: RFC 4180 records, strict quoting, line ends, positions in
// errors, the record bound and failing input.
#include "import/csv_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "generated_input.h"

namespace vl::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

// What one full read produced; on an error, the records read before it are kept.
struct Outcome {
    Records records;
    std::vector<int> lines;  // where each record starts
    std::string error;       // empty when the whole input read
};

// Reads until the reader reports the end or an error; the error tests count the records kept to
// see how far reading got. The default bound 1 << 20 is 1048576, the figure in the huge-cell
// error.
Outcome readAll(std::istream& in, std::size_t bound = 1 << 20) {
    Reader reader(in);
    Record rec;
    Outcome out;
    for (;;) {
        auto got = reader.next(rec, bound);
        if (!got.ok()) {
            out.error = got.error().text;
            return out;
        }
        if (!*got) return out;
        out.records.push_back(rec.fields());
        out.lines.push_back(rec.line());
    }
}

// Wraps the text in a stream so both overloads share one reading loop.
Outcome readAll(const std::string& text, std::size_t bound = 1 << 20) {
    std::istringstream in(text);
    return readAll(in, bound);
}

TEST(CsvReader, ReadsRecordsByTheRules) {
    // The byte order mark is kept as data in every case: before an unquoted field, before an
    // opening quote (which still opens the field) and later in the input.
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string input;
        Records want;
        std::vector<int> lines;
    } cases[] = {
        {"LF ends", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"CRLF ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"no final line end", "a,b\nc", {{"a", "b"}, {"c"}}, {1, 2}},
        {"CR at the very end", "a,b\r", {{"a", "b"}}, {1}},
        {"blank lines skipped", "\n\r\na\n\n\r\nb\n\n", {{"a"}, {"b"}}, {3, 6}},
        {"varying lengths", "a\nb,c,d\n,\n", {{"a"}, {"b", "c", "d"}, {"", ""}}, {1, 2, 3}},
        {"spaces kept", "  a , b  \n", {{"  a ", " b  "}}, {1}},
        {"lone CR is data", "a\rb,c\n", {{"a\rb", "c"}}, {1}},
        {"lone CRs end lines in an input without LF",
         "a,b\rc,\"d\re\"\r\rlast",
         {{"a", "b"}, {"c", "d\re"}, {"last"}},
         {1, 2, 5}},
        {"quoted comma and quotes", "\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}, {1}},
        {"quoted line breaks kept",
         "\"x\ny\",z\n\"p\r\nq\"\nnext\n",
         {{"x\ny", "z"}, {"p\r\nq"}, {"next"}},
         {1, 3, 5}},
        {"empty quoted fields", "\"\",\"\"\n\"\"", {{"", ""}, {""}}, {1, 2}},
        {"quoted then CRLF", "\"a\"\r\n\"b\"", {{"a"}, {"b"}}, {1, 2}},
        {"trailing comma", "a,\n", {{"a", ""}}, {1}},
        {"mark stays in an unquoted first field", bom + "name,x\n", {{bom + "name", "x"}}, {1}},
        {"mark before a quoted first field",
         bom + "\"Title\",\"Url\"\r\n",
         {{bom + "Title", "Url"}},
         {1}},
        {"mark only at the start", "a\n" + bom + "b\n", {{"a"}, {bom + "b"}}, {1, 2}},
        {"only blank lines", "\n\r\n\n", {}, {}},
        {"empty", "", {}, {}},
    };
    for (const auto& c : cases) {
        Outcome got = readAll(c.input);
        EXPECT_EQ(got.error, "") << c.what;
        EXPECT_EQ(got.records, c.want) << c.what;
        EXPECT_EQ(got.lines, c.lines) << c.what;
    }
}

TEST(CsvReader, ReadsBackWhatAWriterProduces) {
    // Round trip: random records written the way exporters write them (quoted
    // when needed or at random, LF or CRLF) read back unchanged.
    std::mt19937 rng(20261215);
    // Holds every byte that forces quoting, plus semicolon, tab and bytes above ASCII, which must
    // pass through unchanged.
    const std::string alphabet = "ab ,\"\r\n\xC3\xA9;\t";
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 300; ++round) {
        Records records;
        std::string text;
        // pick(n) is 0 to n-1 and these loops run down to 0, giving 1 to 6 records, 1 to 5 fields
        // each and 0 to 7 bytes per field.
        for (int r = pick(6); r >= 0; --r) {
            std::vector<std::string> rec;
            for (int f = pick(5); f >= 0; --f) {
                std::string field;
                for (int k = pick(8); k > 0; --k)
                    field +=
                        alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
                rec.push_back(field);
            }
            for (std::size_t f = 0; f < rec.size(); ++f) {
                const std::string& field = rec[f];
                // A lone empty field written bare would be a blank line, which the reader skips,
                // so it is quoted as well.
                bool mustQuote = field.find_first_of(",\"\r\n") != std::string::npos ||
                                 (rec.size() == 1 && field.empty());
                if (f) text += ',';
                if (mustQuote || pick(3) == 0) {
                    text += '"';
                    for (char c : field) text += c == '"' ? std::string("\"\"") : std::string(1, c);
                    text += '"';
                } else {
                    text += field;
                }
            }
            text += pick(2) ? "\r\n" : "\n";
            records.push_back(rec);
        }
        // Drops the final CRLF or LF, so a last record must also read when it ends at the end of
        // the input.
        if (pick(2)) text.resize(text.size() - (text.ends_with("\r\n") ? 2 : 1));  // no final end
        Outcome got = readAll(text);
        EXPECT_EQ(got.error, "") << round;
        EXPECT_EQ(got.records, records) << round;
    }
}

TEST(CsvReader, StrictQuotingErrorsNameTheLineAndColumn) {
    struct Case {
        std::string input;
        std::size_t recordsBefore;
        std::string error;
    } cases[] = {
        {"a,b\nc,d\"e\n", 1, "parse error on line 2, column 4: bare \" in unquoted field"},
        {" \"a\"\n", 0, "parse error on line 1, column 2: bare \" in unquoted field"},
        {"\"a\"b,c\n", 0,
         "parse error on line 1, column 4: text after the closing quote of a field"},
        {"\"a\" ,c\n", 0,
         "parse error on line 1, column 4: text after the closing quote of a field"},
        {"\"a\"\rb\n", 0,
         "parse error on line 1, column 4: text after the closing quote of a field"},
        {"x\ny,\"open\nstill open\n", 1,
         "parse error on line 2, column 3: quoted field not closed at the end of the input"},
        {"\xEF\xBB\xBF\"a\"x", 0,
         "parse error on line 1, column 7: text after the closing quote of a field"},
    };
    for (const auto& c : cases) {
        Outcome got = readAll(c.input);
        EXPECT_EQ(got.error, c.error) << c.input;
        EXPECT_EQ(got.records.size(), c.recordsBefore) << c.input;
    }
}

// The fuzz target measures a record as its field bytes plus one per field: "abc,def" is 6 + 2 = 8,
// within 9, and 100 commas make 101 empty fields, 101 over 64. The error names the line where the
// record starts, without a column.
TEST(CsvReader, BoundsTheRecordLength) {
    struct Case {
        const char* what;
        std::string input;
        std::size_t bound;
        std::string error;
    } cases[] = {
        {"fits: 6 bytes of text, 2 fields", "abc,def\n", 9, ""},
        {"long unquoted field", "ok\n" + std::string(100, 'x') + "\n", 64,
         "parse error on line 2: record longer than 64 bytes"},
        {"long quoted field", "\"" + std::string(100, 'x') + "\"", 64,
         "parse error on line 1: record longer than 64 bytes"},
        {"many empty fields", std::string(100, ','), 64,
         "parse error on line 1: record longer than 64 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(readAll(c.input, c.bound).error, c.error) << c.what;
}

// A header line, then an opening quote before 50 MiB of x; fewer than 2 MiB may be pulled, so the
// reader must stop at the bound, and the header record is still delivered.
TEST(CsvReader, StopsEarlyOnAHugeCellWithoutReadingItAll) {
    test::GeneratedInput source("name,password\n\"", 'x', 50u << 20, "\"\n");
    std::istream in(&source);
    Outcome got = readAll(in);
    EXPECT_EQ(got.error, "parse error on line 2: record longer than 1048576 bytes");
    EXPECT_EQ(got.records.size(), 1u);
    EXPECT_LT(source.served(), 2u << 20);
}

TEST(CsvReader, QuotesAndLineEndsAcrossBufferRefills) {
    // The reader refills every 64 KiB; put each two-byte construct across
    // that seam at every offset near it.
    const std::size_t seam = 64 * 1024;
    for (std::size_t pad = seam - 4; pad <= seam + 1; ++pad) {
        std::string lead(pad, 'p');
        Outcome quoted = readAll("\"" + lead + "\"\"q\",z\r\nnext");
        EXPECT_EQ(quoted.error, "") << pad;
        EXPECT_EQ(quoted.records, (Records{{lead + "\"q", "z"}, {"next"}})) << pad;
        Outcome crlf = readAll(lead + "\r\n\r\nnext");
        EXPECT_EQ(crlf.records, (Records{{lead}, {"next"}})) << pad;
        EXPECT_EQ(crlf.lines, (std::vector<int>{1, 3})) << pad;
    }
}

// The source fails after serving its text; readAll must end with this error, not with the normal
// end.
TEST(CsvReader, AFailingInputIsAnErrorNotAnEnd) {
    test::FailingInput source("name,password\nmail,pw\nbank,");
    std::istream in(&source);
    Outcome got = readAll(in);
    EXPECT_EQ(got.error, "reading input failed");
}

}  // namespace
}  // namespace vl::csv
