// The vault file's text. Most of a large vault is blobs, so reading keeps
// each blob as a reference into the text (decoded only when its revision is
// opened), and writing copies that text back instead of encoding the bytes
// again. The output is the same as the record's full encoding: a blob is
// kept as text only when its text is exactly what encoding gives.
#include "store/vault_text.h"

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl {
namespace {

using json::Value;

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

Status readTime(Value f, Time& out) {
    std::string_view raw;
    if (!json::rawString(f, raw)) return json::read(f, out);
    if (raw == kZeroTime) {  // the server time of every revision not yet pushed
        out = Time{};
        return {};
    }
    auto t = parseRFC3339(raw);
    if (!t.ok()) return t.error().wrap("json: ");
    out = *t;
    return {};
}

// With `keepNow`, a blob's text goes to the kept part of the text as soon as
// it is read (FileText::keep), and the memory behind it is given back while
// reading.
Status readVersion(Value v, Version& out, const std::shared_ptr<FileText>& text, bool keepNow) {
    return json::readObject(v, {"entryId", "n", "blob", "createdAt", "serverTime"},
                            [&](std::size_t i, Value f) -> Status {
                                std::string_view raw;
                                switch (i) {
                                    case 0:
                                        if (json::rawString(f, raw)) {
                                            out.EntryID.assign(raw);
                                            return {};
                                        }
                                        return json::read(f, out.EntryID);
                                    case 1:
                                        return json::read(f, out.N);
                                    case 2:
                                        // The text may be a cleaned copy (invalid UTF-8 elsewhere):
                                        // only text inside the file's own can be referred to.
                                        if (json::rawString(f, raw) && text->contains(raw) &&
                                            SealedBlob::canonicalBase64(raw)) {
                                            out.Blob = SealedBlob::fromBase64(
                                                text, keepNow ? text->keep(raw) : raw);
                                            return {};
                                        }
                                        return read(f, out.Blob);
                                    case 3:
                                        return readTime(f, out.CreatedAt);
                                    default:
                                        return readTime(f, out.ServerTime);
                                }
                            });
}

// The multi-line form of one revision, as json::Writer lays it out at the
// depth of the "versions" array.
void appendVersion(std::string& out, const Version& v) {
    out += "{\n   \"entryId\": ";
    json::appendQuoted(out, v.EntryID);
    out += ",\n   \"n\": ";
    char num[24];
    auto r = std::to_chars(num, num + sizeof num, v.N);
    out.append(num, r.ptr);
    out += ",\n   \"blob\": \"";
    v.Blob.appendBase64(out);
    out += "\",\n   \"createdAt\": \"";
    out += formatRFC3339(v.CreatedAt);
    out += "\",\n   \"serverTime\": \"";
    if (v.ServerTime.isZero() && v.ServerTime.offset == 0)
        out += kZeroTime;
    else
        out += formatRFC3339(v.ServerTime);
    out += "\"\n  }";
}

Status readVersions(Value list, std::vector<Version>& out, const std::shared_ptr<FileText>& text,
                    bool keepNow) {
    return json::readArray(list, [&](Value e) -> Status {
        out.emplace_back();
        return readVersion(e, out.back(), text, keepNow);
    });
}

// Room for every revision a file of this size can hold in practice;
// untouched room costs no memory.
std::size_t roomFor(const FileText& text) {
    return text.size() / 256 + 16;
}

// The root object's members; `versions` reads the value of "versions".
Status readRoot(Value root, File& out, const std::function<Status(Value)>& versions) {
    return json::readObject(root, {"header", "server", "cursor", "versions"},
                            [&](std::size_t i, Value f) -> Status {
                                switch (i) {
                                    case 0:
                                        return read(f, out.header);
                                    case 1:
                                        return json::read(f, out.Server);
                                    case 2:
                                        return json::read(f, out.Cursor);
                                    default:
                                        return versions(f);
                                }
                            });
}

// Where the revision list lies in the writer's layout: from the '[' after
// the root's "versions" member name to the ']' before the root's closing
// brace, which ends the text.
struct ListSpan {
    std::size_t open, close;
};

std::optional<ListSpan> findRevisionList(std::string_view t) {
    // At the root's depth of the writer's layout. A line break never stands
    // inside a JSON string, so this is a member name, though maybe not the
    // root's: reading the head tells.
    constexpr std::string_view kName = "\n \"versions\": [", kSpace = " \t\r\n";
    const std::size_t at = t.find(kName);
    const std::size_t brace = t.find_last_not_of(kSpace);
    if (at == std::string_view::npos || brace == std::string_view::npos || t[brace] != '}')
        return std::nullopt;
    const ListSpan span{at + kName.size() - 1, t.find_last_not_of(kSpace, brace - 1)};
    if (span.close == std::string_view::npos || span.close <= span.open || t[span.close] != ']')
        return std::nullopt;
    return span;
}

// Gives blobs that refer into the text their place in its kept part, in
// the order they lie in the text, and the rest of the text back.
void keepBlobs(FileText& text, std::vector<Version>& versions,
               const std::shared_ptr<FileText>& owner) {
    for (Version& v : versions) {
        const std::string_view raw = v.Blob.base64Text();
        if (!raw.empty() && text.contains(raw))
            v.Blob = SealedBlob::fromBase64(owner, text.keep(raw));
    }
    text.endKeeping();
}

}  // namespace

namespace store {

Status readWhole(const std::shared_ptr<FileText>& text, File& out) {
    return json::parseInPlace(text->data(), text->size(), [&](Value root) {
        return readRoot(root, out, [&](Value list) {
            out.Versions.clear();
            out.Versions.reserve(roomFor(*text));
            return readVersions(list, out.Versions, text, true);
        });
    });
}

bool readInSlices(const std::shared_ptr<FileText>& text, std::size_t sliceBytes, File& out) {
    const std::string_view t = text->view();
    const auto span = findRevisionList(t);
    if (!span) return false;

    // The head, with an empty string for the list: the list is the root's
    // "versions" if the root reads that very string last (a later list
    // replaces an earlier one).
    std::string head;
    head.reserve(span->open + 2 + (t.size() - span->close - 1) + json::kPadding);
    head.append(t.substr(0, span->open)).append("\"\"").append(t.substr(span->close + 1));
    File f;
    bool ours = false;
    Status s = json::parseInPlace(head, [&](Value root) {
        return readRoot(root, f, [&](Value list) -> Status {
            std::string_view raw;
            ours = json::rawString(list, raw) && raw.data() == head.data() + span->open + 1;
            return {};
        });
    });
    if (!s.ok() || !ours) return false;

    // Each slice ends at a comma between two revisions (a line break never
    // stands inside a string), parsed as a list with brackets written over
    // the comma before it and the one after it for the time. A comma within
    // a revision cannot give two slices that both parse as lists.
    constexpr std::string_view kBetween = "\n  },\n  {";
    constexpr std::size_t kComma = 4;
    char* d = text->data();
    f.Versions.reserve(roomFor(*text));
    for (std::size_t from = span->open; from < span->close;) {
        std::size_t to = span->close;
        if (span->close - from > sliceBytes) {
            const std::size_t at = t.find(kBetween, from + sliceBytes);
            if (at != std::string_view::npos && at + kComma < span->close) to = at + kComma;
        }
        const char before = d[from], after = d[to];
        d[from] = '[';
        d[to] = ']';
        s = json::parseInPlace(d + from, to - from + 1, [&](Value list) {
            return readVersions(list, f.Versions, text, false);
        });
        d[from] = before;
        d[to] = after;
        if (!s.ok()) return false;
        from = to;
    }
    out = std::move(f);
    return true;
}

}  // namespace store

Status readVaultFile(const std::shared_ptr<FileText>& text, File& out) {
    // Only the blobs' text stays.
    if (store::readInSlices(text, store::kRevisionSliceBytes, out)) {
        keepBlobs(*text, out.Versions, text);
        return {};
    }
    Status s = store::readWhole(text, out);
    text->endKeeping();
    return s;
}

std::string encodeVaultFile(const File& f) {
    // Everything but the revisions through the writer; the revisions, most
    // of the text, appended in the writer's layout.
    File head;
    head.header = f.header;
    head.Server = f.Server;
    head.Cursor = f.Cursor;
    json::Writer w(true);
    write(w, head);
    std::string out = w.take();
    if (f.Versions.empty()) return out;
    constexpr std::string_view kNullEnd = "null\n}";
    out.resize(out.size() - kNullEnd.size());
    std::size_t guess = out.size() + 16;
    for (const Version& v : f.Versions) guess += v.Blob.base64Size() + v.EntryID.size() + 160;
    out.reserve(guess);
    preferHugePages(out.data(), out.capacity());
    out += '[';
    bool first = true;
    for (const Version& v : f.Versions) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        appendVersion(out, v);
    }
    out += "\n ]\n}";
    return out;
}

Result<File> decodeVaultFile(std::string_view text) {
    File f;
    Status s = readVaultFile(FileText::copyOf(text), f);
    if (!s.ok()) return s.error();
    return f;
}

}  // namespace vl
