/*
 * Writes the vault file's records as JSON and reads them back, and wipes an item's plain strings
 * when it is destroyed. Each write overload emits one object with fixed key names and nests the
 * header, KDF and revisions through the other overloads. Each read overload hands readObject a key
 * list, and the callback's index into that list picks the field to fill. Each switch must stay in
 * step with its list: a key added to a list without its own case falls into the default branch and
 * fills the last field.
 */
#include "vault/records.h"

#include "vault/secret.h"

namespace vl {

Item::~Item() {
    // Wipes up to capacity rather than size, so bytes left in the buffer by earlier, longer
    // contents are cleared too. Password and Notes are read through view() elsewhere and are not
    // covered by this loop.
    for (std::string* s : {&Name, &Username, &URL}) wipe(s->data(), s->capacity());
}

using json::read;
using json::readObject;
using json::Value;
using json::Writer;

void write(Writer& w, const KDF& k) {
    w.beginObject();
    w.key("salt");
    w.bytes(k.Salt);
    w.key("time");
    w.uinteger(k.Time);
    w.key("memKiB");
    w.uinteger(k.MemKiB);
    w.key("threads");
    w.integer(k.Threads);
    w.endObject();
}

void write(Writer& w, const Header& h) {
    w.beginObject();
    w.key("email");
    w.string(h.Email);
    w.key("kdf");
    write(w, h.Kdf);
    w.key("wrappedKey");
    w.bytes(h.WrappedKey);
    w.endObject();
}

void write(Writer& w, const Version& v) {
    w.beginObject();
    w.key("entryId");
    w.string(v.EntryID);
    w.key("n");
    w.integer(v.N);
    w.key("blob");
    std::string blob;
    // The blob goes out as an already-quoted JSON string through raw(), so Base64 text kept from
    // reading is copied without being decoded and encoded again. The two extra reserved bytes hold
    // the quotes.
    blob.reserve(v.Blob.base64Size() + 2);
    blob += '"';
    v.Blob.appendBase64(blob);
    blob += '"';
    w.raw(blob);
    w.key("createdAt");
    w.time(v.CreatedAt);
    w.key("serverTime");
    w.time(v.ServerTime);
    w.endObject();
}

// Writes to a SecretWriter rather than a plain Writer; this is the only overload here that does,
// and it is the one that carries the password and notes.
void write(json::SecretWriter& w, const Item& it) {
    w.beginObject();
    w.key("name");
    w.string(it.Name);
    // Empty members are left out.
    if (!it.Username.empty()) {
        w.key("username");
        w.string(it.Username);
    }
    if (!it.Password.empty()) {
        w.key("password");
        w.string(it.Password.view());
    }
    if (!it.URL.empty()) {
        w.key("url");
        w.string(it.URL);
    }
    if (!it.Notes.empty()) {
        w.key("notes");
        w.string(it.Notes.view());
    }
    if (it.Deleted) {
        w.key("deleted");
        w.boolean(true);
    }
    w.endObject();
}

void write(Writer& w, const File& f) {
    w.beginObject();
    w.key("header");
    write(w, f.header);
    // Server is written only when set, but cursor is written every time, even when it is zero.
    if (!f.Server.empty()) {
        w.key("server");
        w.string(f.Server);
    }
    w.key("cursor");
    w.time(f.Cursor);
    w.key("versions");
    // A vault with no revisions writes null in place of an empty array.
    if (f.Versions.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const Version& v : f.Versions) write(w, v);
        w.endArray();
    }
    w.endObject();
}

Status read(Value v, KDF& out) {
    return readObject(v, {"salt", "time", "memKiB", "threads"},
                      [&](std::size_t i, Value f) -> Status {
                          // i is the key's position in the list given to readObject, so default
                          // stands for index 3, "threads".
                          switch (i) {
                              case 0:
                                  return read(f, out.Salt);
                              case 1:
                                  return read(f, out.Time);
                              case 2:
                                  return read(f, out.MemKiB);
                              default:
                                  return read(f, out.Threads);
                          }
                      });
}

Status read(Value v, Header& out) {
    return readObject(v, {"email", "kdf", "wrappedKey"}, [&](std::size_t i, Value f) -> Status {
        switch (i) {
            case 0:
                return read(f, out.Email);
            case 1:
                return read(f, out.Kdf);
            default:
                return read(f, out.WrappedKey);
        }
    });
}

Status read(Value v, SealedBlob& out) {
    Bytes b = out.bytes();  // null keeps what a duplicate member gave before
    VL_TRY(read(v, b));
    // The decoded bytes are wrapped again as an owned SealedBlob, so a blob filled here holds raw
    // bytes, not Base64 text.
    out = SealedBlob(std::move(b));
    return {};
}

Status read(Value v, Version& out) {
    return readObject(v, {"entryId", "n", "blob", "createdAt", "serverTime"},
                      [&](std::size_t i, Value f) -> Status {
                          switch (i) {
                              case 0:
                                  return read(f, out.EntryID);
                              case 1:
                                  return read(f, out.N);
                              case 2:
                                  return read(f, out.Blob);
                              case 3:
                                  return read(f, out.CreatedAt);
                              default:
                                  return read(f, out.ServerTime);
                          }
                      });
}

Status read(Value v, Item& out) {
    return readObject(v, {"name", "username", "password", "url", "notes", "deleted"},
                      [&](std::size_t i, Value f) -> Status {
                          switch (i) {
                              case 0:
                                  return read(f, out.Name);
                              case 1:
                                  return read(f, out.Username);
                              case 2:
                                  return read(f, out.Password);
                              case 3:
                                  return read(f, out.URL);
                              case 4:
                                  return read(f, out.Notes);
                              default:
                                  // "deleted" is index 5, the last key, and is reached through
                                  // default.
                                  return read(f, out.Deleted);
                          }
                      });
}

Status read(Value v, File& out) {
    return readObject(v, {"header", "server", "cursor", "versions"},
                      [&](std::size_t i, Value f) -> Status {
                          switch (i) {
                              case 0:
                                  return read(f, out.header);
                              case 1:
                                  return read(f, out.Server);
                              case 2:
                                  return read(f, out.Cursor);
                              default:
                                  return read(f, out.Versions);
                          }
                      });
}

}  // namespace vl
