// The vault file's text. Most of a large vault is blobs, so reading keeps
// each blob as a reference into the text (decoded only when its revision is
// opened), and writing copies that text back instead of encoding the bytes
// again. The output is the same as the record's full encoding: a blob is
// kept as text only when its text is exactly what encoding gives.
#include <charconv>

#include "vault/file_text.h"
#include "vault/records.h"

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

Status readVersion(Value v, Version& out, const std::shared_ptr<FileText>& text) {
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
                                            out.Blob =
                                                SealedBlob::fromBase64(text, text->keep(raw));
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

}  // namespace

Status readVaultFile(const std::shared_ptr<FileText>& text, File& out) {
    Status s = json::parseInPlace(text->data(), text->size(), [&](Value root) {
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
                                            out.Versions.clear();
                                            // Room for every revision a file of this size can
                                            // hold in practice; untouched room costs no memory.
                                            out.Versions.reserve(text->size() / 256 + 16);
                                            return json::readArray(f, [&](Value e) -> Status {
                                                out.Versions.emplace_back();
                                                return readVersion(e, out.Versions.back(), text);
                                            });
                                    }
                                });
    });
    // Only the blobs' text stays: memory is given back while reading (what
    // the whole text takes at once is the peak of opening a vault).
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
