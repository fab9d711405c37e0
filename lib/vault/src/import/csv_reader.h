// A streaming reader of comma-separated records (RFC 4180, strict quoting).
//
// - Fields are separated by commas; records end at LF or CRLF, or at the end
//   of the input. Blank lines are skipped; no line is a comment.
// - An input whose first 64 KiB hold carriage returns but no line feed ends
//   its lines with a lone CR (old Mac exports): there a lone CR ends a record
//   too. Elsewhere a lone CR is data.
// - A field that starts with a double quote is quoted: it may hold commas,
//   line breaks and doubled quotes (""), and its text is kept byte for byte.
// - Records may have any number of fields. Leading and trailing spaces stay.
// - Quoting is strict: a quote inside an unquoted field, anything but a comma
//   or a line end after a closing quote, or a quoted field still open at the
//   end of the input is an error naming the line and the column (columns
//   count bytes from 1).
// - A byte-order mark at the very start of the input is part of the first
//   field. When a quote follows it, the field is read as quoted (the mark
//   stays in front of its text), so marked files with quoted headers read.
// - A record longer than the caller's bound (bytes of field text plus one per
//   field) is an error; the reader never holds more than that bound.
//
// Not thread-safe; one reader per stream.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "vault/result.h"
#include "vault/secret.h"

namespace vl::csv {

// One record: the field texts back to back, and where each ends. The buffer
// is wiped before it is reused or dropped, since fields carry passwords.
class Record {
  public:
    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record();

    std::size_t size() const { return ends_.size(); }
    // The field at `i`, or an empty text past the end of a short record.
    std::string_view field(std::size_t i) const;
    std::vector<std::string> fields() const;
    // Line on which the record starts (from 1).
    int line() const { return line_; }

  private:
    friend class Reader;
    void clear();

    SecretString text_;
    std::vector<std::size_t> ends_;
    int line_ = 0;
};

class Reader {
  public:
    explicit Reader(std::istream& in);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads the next record. Returns false at the end of the input, or the
    // parse error ("reading input failed" when the stream fails). After an
    // error the reader must not be used again.
    Result<bool> next(Record& out, std::size_t maxRecordBytes);

  private:
    static constexpr int kEnd = -1;

    Result<bool> readRecord(Record& out, std::size_t maxRecordBytes);
    bool ensure(std::size_t n);  // at least n unread bytes buffered, unless the input ends
    int peek(std::size_t ahead = 0) {
        if (!ensure(ahead + 1)) return kEnd;
        return static_cast<unsigned char>(buf_[pos_ + ahead]);
    }
    int get() {
        int c = peek();
        if (c == kEnd) return c;
        ++pos_;
        if (c == '\n' || (c == '\r' && crOnly_)) {
            ++line_;
            col_ = 1;
        } else {
            ++col_;
        }
        return c;
    }
    Error parseError(int line, int col, std::string_view what) const;

    std::istream& in_;
    std::vector<char, WipingAllocator<char>> buf_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false, readFailed_ = false, started_ = false;
    bool crOnly_ = false;  // lines end with a lone CR
    int line_ = 1, col_ = 1;
};

}  // namespace vl::csv
