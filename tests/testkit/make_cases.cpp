// Writes the vault-file testkit in cases/: one file per case, and beside it
// NAME.expect holding the outcome any implementation must reach when opening
// it with the password "testkit" (success, decryption failure, parse failure,
// kdf refused) on its first line, then "name: value" facts that prove the
// case's rule: for a vault that opens its email, server, number of versions,
// number of live entries and the names in the trash; for a refusal this
// implementation's exact error text. Run once; the files are committed.
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "vault/vault.h"

using namespace vl;

namespace {

std::string dir;

void write(const std::string& name, const std::string& text, const std::string& expect,
           std::initializer_list<std::string_view> facts = {}) {
    std::ofstream(dir + "/" + name + ".json", std::ios::binary) << text;
    std::ofstream out(dir + "/" + name + ".expect");
    out << expect << "\n";
    for (std::string_view f : facts) out << f << "\n";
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

    write("valid", good, "success",
          {"email: Testkit@Example.com", "server: https://sync.example", "versions: 2", "live: 0",
           "trash: Mail <&>"});
    write("wrong-password-or-key",
          replaceOnce(good, "\"wrappedKey\": \"", "\"wrappedKey\": \"AAAA"), "decryption failure",
          {"error: decryption failed (wrong master password or corrupt data)"});
    write("kdf-time-zero", replaceOnce(good, "\"time\": 1", "\"time\": 0"), "kdf refused",
          {"error: key derivation: time (passes) must be at least 1"});
    write("kdf-lanes-zero", replaceOnce(good, "\"threads\": 2", "\"threads\": 256"), "kdf refused",
          {"error: key derivation: lanes (threads) must be at least 1"});
    write("kdf-memory-absurd", replaceOnce(good, "\"memKiB\": 64", "\"memKiB\": 4294967295"),
          "kdf refused",
          {"error: key derivation: memory of 4294967295 KiB exceeds the limit of 4194304 KiB"});
    write("kdf-lanes-high-bits", replaceOnce(good, "\"threads\": 2", "\"threads\": 258"), "success",
          {"versions: 2", "trash: Mail <&>"});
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
    write("member-names-in-capitals", upper, "success",
          {"email: Testkit@Example.com", "server: https://sync.example", "versions: 2",
           "trash: Mail <&>"});
    write("unknown-members", replaceOnce(good, "{\n", "{\n \"future\": {\"x\": [1, null]},\n"),
          "success", {"server: https://sync.example", "versions: 2", "trash: Mail <&>"});
    write("later-duplicate-wins",
          replaceOnce(good, " \"cursor\"", " \"server\": \"https://old.example\",\n \"cursor\""),
          "success", {"server: https://old.example"});
    write("null-versions",
          replaceOnce(good, good.substr(good.find("\"versions\": [")), "\"versions\": null\n}"),
          "success", {"server: https://sync.example", "versions: 0", "live: 0", "trash: (none)"});
    return 0;
}
