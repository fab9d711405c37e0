// Writes the vault-file testkit in cases/: one file per case, and beside it
// NAME.expect holding the outcome any implementation must reach when opening
// it with the password "testkit" (success, decryption failure, parse failure,
// kdf refused). Run once; the files are committed.
#include <cstdio>
#include <fstream>
#include <string>

#include "vault/vault.h"

using namespace vl;

namespace {

std::string dir;

void write(const std::string& name, const std::string& text, const std::string& expect) {
    std::ofstream(dir + "/" + name + ".json", std::ios::binary) << text;
    std::ofstream(dir + "/" + name + ".expect") << expect << "\n";
}

std::string replaceOnce(std::string s, const std::string& from, const std::string& to) {
    auto p = s.find(from);
    if (p == std::string::npos) std::abort();
    return s.replace(p, from.size(), to);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    dir = argv[1];
    KDF k = NewKDF();
    k.Time = 1;
    k.MemKiB = 64;
    k.Threads = 2;
    std::string path = dir + "/.scratch.json";
    std::remove(path.c_str());
    auto v =
        std::move(Create(path, "Testkit@Example.com", "testkit", "https://sync.example", &k).vault);
    Item a;
    a.Name = "Mail <&>";
    a.Username = "me";
    a.Password = "p\u00e4ss \u2028";
    a.URL = "https://mail.example";
    a.Notes = "two\nlines";
    auto id = v->Put("", a)->id;
    Item tomb;
    tomb.Name = a.Name;
    tomb.Deleted = true;
    (void)v->Put(id, tomb);
    std::string good = encodeVaultFile(v->file());
    std::remove(path.c_str());

    write("valid", good, "success");
    write("wrong-password-or-key",
          replaceOnce(good, "\"wrappedKey\": \"", "\"wrappedKey\": \"AAAA"), "decryption failure");
    write("kdf-time-zero", replaceOnce(good, "\"time\": 1", "\"time\": 0"), "kdf refused");
    write("kdf-lanes-zero", replaceOnce(good, "\"threads\": 2", "\"threads\": 256"), "kdf refused");
    write("kdf-memory-absurd", replaceOnce(good, "\"memKiB\": 64", "\"memKiB\": 4294967295"),
          "kdf refused");
    write("kdf-lanes-high-bits", replaceOnce(good, "\"threads\": 2", "\"threads\": 258"),
          "success");
    write("truncated", good.substr(0, good.size() / 2), "parse failure");
    write("empty", "", "parse failure");
    write("not-json", "vault", "parse failure");
    write("number-too-big", replaceOnce(good, "\"time\": 1", "\"time\": 4294967296"),
          "parse failure");
    write("bad-base64", replaceOnce(good, "\"salt\": \"", "\"salt\": \"!"), "parse failure");
    write("bad-time",
          replaceOnce(good, "\"cursor\": \"0001-01-01T00:00:00Z\"", "\"cursor\": \"yesterday\""),
          "parse failure");
    std::string upper = good;
    for (const char* n :
         {"\"header\"", "\"email\"", "\"kdf\"", "\"wrappedKey\"", "\"cursor\"", "\"versions\""}) {
        std::string from = n, to = n;
        for (char& c : to) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        upper = replaceOnce(upper, from, to);
    }
    write("member-names-in-capitals", upper, "success");
    write("unknown-members", replaceOnce(good, "{\n", "{\n \"future\": {\"x\": [1, null]},\n"),
          "success");
    write("later-duplicate-wins",
          replaceOnce(good, " \"cursor\"", " \"server\": \"https://old.example\",\n \"cursor\""),
          "success");
    write("null-versions",
          replaceOnce(good, good.substr(good.find("\"versions\": [")), "\"versions\": null\n}"),
          "success");
    return 0;
}
