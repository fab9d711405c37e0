// The records of the vault file and the wire, with their JSON forms. The
// header, the KDF and the revision record have the same JSON form in the file
// and in the server's bodies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vault/bytes.h"
#include "vault/json.h"
#include "vault/kdf.h"
#include "vault/sealed_blob.h"
#include "vault/secret.h"
#include "vault/time.h"

namespace vl {

class FileText;  // vault/file_text.h

// The account header: stored in the vault file and exchanged with the server.
struct Header {
    std::string Email;
    KDF Kdf;
    Bytes WrappedKey;  // the vault key sealed under the encryption key (72 bytes)
    bool operator==(const Header&) const = default;
};

// One sealed revision of one entry.
struct Version {
    std::string EntryID;
    std::int64_t N = 0;
    SealedBlob Blob;  // sealed; read from a file, it stays Base64 text until opened
    Time CreatedAt;
    Time ServerTime;  // zero: not yet recorded by the server
};

// The plaintext of a revision. The password and the notes are secrets and
// live in wiping buffers; the other texts are wiped when the item goes.
struct Item {
    std::string Name, Username;
    SecretString Password;
    std::string URL;
    SecretString Notes;
    bool Deleted = false;
    ~Item();
    Item() = default;
    Item(const Item&) = default;
    Item& operator=(const Item&) = default;
    Item(Item&&) = default;
    Item& operator=(Item&&) = default;
    bool operator==(const Item& o) const {
        return Name == o.Name && Username == o.Username && Password == o.Password && URL == o.URL &&
               Notes == o.Notes && Deleted == o.Deleted;
    }
};

// An opened revision.
struct Entry {
    std::string ID;
    std::int64_t N = 0;
    Time At;
    Item item;
};

// The whole vault file.
struct File {
    Header header;
    std::string Server;
    Time Cursor;
    std::vector<Version> Versions;
};

// JSON forms (found by argument-dependent lookup from json::decode/encode).
void write(json::Writer& w, const KDF& k);
void write(json::Writer& w, const Header& h);
void write(json::Writer& w, const Version& v);
// An item is written only into a wiping buffer.
void write(json::SecretWriter& w, const Item& it);
void write(json::Writer& w, const File& f);
Status read(json::Value v, KDF& out);
Status read(json::Value v, Header& out);
Status read(json::Value v, SealedBlob& out);
Status read(json::Value v, Version& out);
Status read(json::Value v, Item& out);
Status read(json::Value v, File& out);

namespace json {
// Compact text of a record.
template <class T>
std::string encode(const T& record) {
    Writer w;
    write(w, record);
    return w.take();
}
// Compact text of a record that carries secrets, in a wiping buffer.
template <class T>
SecretString encodeSecret(const T& record) {
    SecretWriter w;
    write(w, record);
    return w.take();
}
}  // namespace json

// The vault file's multi-line text. Blobs that were read from a file are
// written back as the text they were read as.
std::string encodeVaultFile(const File& f);
Result<File> decodeVaultFile(std::string_view text);
// Reads a vault file's text; its blobs stay references into `text`, which
// then holds nothing else (FileText::keep).
Status readVaultFile(const std::shared_ptr<FileText>& text, File& out);

}  // namespace vl
