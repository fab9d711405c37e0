/*
 * Reads CSV records from a stream through a refillable buffer into a Record, which keeps all field
 * text in one buffer plus an array of end offsets. Reader::next wraps readRecord and turns a
 * stream failure into an error. On its first call readRecord detects whether lines end with a bare
 * CR and whether the input opens with kBOM followed by a quote, then skips blank lines and parses
 * unquoted and quoted fields, a doubled quote standing for one.
 */
#include "import/csv_reader.h"

#include <cstring>

#include "vault/secret.h"

namespace vl::csv {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr char kBOM[] = "\xEF\xBB\xBF";

}  // namespace

Record::~Record() {
    clear();
}

void Record::clear() {
    text_.clear();
    ends_.clear();
    line_ = 0;
}

std::string_view Record::field(std::size_t i) const {
    // An index past the last field reads as an empty cell, so a short row can be read at any
    // column.
    if (i >= ends_.size()) return {};
    std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return text_.view().substr(start, ends_[i] - start);
}

std::vector<std::string> Record::fields() const {
    std::vector<std::string> out;
    out.reserve(ends_.size());
    for (std::size_t i = 0; i < ends_.size(); ++i) out.emplace_back(field(i));
    return out;
}

Reader::Reader(std::istream& in) : in_(in), buf_(kChunk) {}

Reader::~Reader() = default;  // the buffer's allocator wipes it

bool Reader::ensure(std::size_t n) {
    // Reads until n bytes are buffered or the stream stops; once eof_ is set no more reads are
    // tried, so fewer than n may be available.
    while (end_ - pos_ < n && !eof_) {
        // Keep the unread tail at the front, then top the buffer up.
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        in_.read(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_));
        std::size_t got = static_cast<std::size_t>(in_.gcount());
        end_ += got;
        if (in_.bad()) readFailed_ = true;
        // Any state that is not good ends the input; bad() also marks it as a failure that next
        // reports.
        if (!in_.good()) eof_ = true;
    }
    return end_ - pos_ >= n;
}

Error Reader::parseError(int line, int col, std::string_view what) const {
    return err("parse error on line " + std::to_string(line) + ", column " + std::to_string(col) +
               ": " + std::string(what));
}

Result<bool> Reader::next(Record& out, std::size_t maxRecordBytes) {
    Result<bool> r = readRecord(out, maxRecordBytes);
    // A failing stream looks like an early end; never pass that off as data.
    if (readFailed_) return err("reading input failed");
    return r;
}

Result<bool> Reader::readRecord(Record& out, std::size_t maxRecordBytes) {
    out.clear();
    // Room for the longest record up front: growing would leave copies of
    // field text behind in freed memory.
    if (out.text_.capacity() < maxRecordBytes) out.text_.reserve(maxRecordBytes);
    bool markedQuote = false;
    if (!started_) {
        started_ = true;
        ensure(kChunk);
        const char* head = buf_.data() + pos_;
        const std::size_t n = end_ - pos_;
        const void* cr = std::memchr(head, '\r', n);
        // A CR as the window's last byte may be the first half of a CRLF.
        crOnly_ =
            cr != nullptr && std::memchr(head, '\n', n) == nullptr && (eof_ || cr != head + n - 1);
        // With kBOM right before a quote, the parser keeps the three bytes as field text and
        // treats the quote as opening the field; otherwise kBOM is plain text of the first field.
        markedQuote =
            ensure(4) && std::memcmp(buf_.data() + pos_, kBOM, 3) == 0 && buf_[pos_ + 3] == '"';
    }

    // Blank lines (LF or CRLF alone) are skipped.
    for (;;) {
        int c = peek();
        if (c == kEnd) return false;
        if (c == '\n') {
            get();
        } else if (c == '\r' && (crOnly_ || peek(1) == '\n' || peek(1) == kEnd)) {
            get();
        } else {
            break;
        }
    }
    out.line_ = line_;

    // Counts one byte per finished field as well as the text, so a record of many empty fields
    // also reaches the bound.
    auto tooLong = [&] { return out.text_.size() + out.ends_.size() >= maxRecordBytes; };
    auto lengthError = [&] {
        return err("parse error on line " + std::to_string(out.line_) + ": record longer than " +
                   std::to_string(maxRecordBytes) + " bytes");
    };
    // At a line end: consumes it and reports whether the record ended here.
    auto lineEnd = [&](int c) {
        if (c == kEnd) return true;
        if (c == '\n') {
            get();
            return true;
        }
        // In LF or CRLF input, a CR followed by anything but LF or the end is ordinary field text.
        if (c == '\r' && (crOnly_ || peek(1) == '\n' || peek(1) == kEnd)) {
            get();
            // Consumes an LF after the CR even in bare-CR mode, so CRLF still counts as one line
            // end.
            if (peek() == '\n') get();
            return true;
        }
        return false;
    };

    for (;;) {
        if (tooLong()) return lengthError();
        int c = peek();
        bool quoted = false;
        int openLine = line_, openCol = col_;
        if (markedQuote) {
            for (int i = 0; i < 3; ++i) out.text_.push_back(static_cast<char>(get()));
            openLine = line_;
            openCol = col_;
            get();
            quoted = true;
            markedQuote = false;
        } else if (c == '"') {
            get();
            quoted = true;
        }

        if (!quoted) {
            for (;;) {
                c = peek();
                if (c == ',') {
                    get();
                    break;
                }
                if (lineEnd(c)) {
                    out.ends_.push_back(out.text_.size());
                    return true;
                }
                // A quote may only open a field, so one inside unquoted text is refused.
                if (c == '"') return parseError(line_, col_, "bare \" in unquoted field");
                if (tooLong()) return lengthError();
                get();
                out.text_.push_back(static_cast<char>(c));
            }
            // A comma followed by a line end yields one more, empty field on the next pass.
            out.ends_.push_back(out.text_.size());
            continue;
        }

        for (;;) {
            c = get();
            if (c == kEnd)
                return parseError(openLine, openCol,
                                  "quoted field not closed at the end of the input");
            if (c == '"') {
                int d = peek();
                // The second quote is consumed and c, still a quote, falls through to be stored:
                // two quotes give one.
                if (d == '"') {
                    get();
                } else if (d == ',') {
                    get();
                    break;
                } else if (lineEnd(d)) {
                    out.ends_.push_back(out.text_.size());
                    return true;
                } else {
                    return parseError(line_, col_, "text after the closing quote of a field");
                }
            }
            if (tooLong()) return lengthError();
            // Line ends inside quotes are kept as text, so a quoted cell may span lines.
            out.text_.push_back(static_cast<char>(c));
        }
        out.ends_.push_back(out.text_.size());
    }
}

}  // namespace vl::csv
