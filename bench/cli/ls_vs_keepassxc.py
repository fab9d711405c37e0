#!/usr/bin/env python3
"""`vl ls` against KeePassXC's `keepassxc-cli ls -R` on 1,000 entries, both
under Argon2id with 64 MiB, 3 passes and 4 lanes (the product's defaults),
whole processes, in alternating order; prints the medians and their ratio.

  bench/cli/ls_vs_keepassxc.py BUILD_DIR [ROUNDS]

KeePassXC's command line cannot choose the key derivation, so its database
is written here in the KDBX 4 format (as KeePass documents it). Needs
keepassxc-cli (Debian package keepassxc) and Python's cryptography with
Argon2id; without them the benchmark says so and does nothing.
"""
import hashlib
import hmac
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid
from xml.sax.saxutils import escape

ENTRIES = 1000
MASTER = b"correct horse battery staple"
PASSES, MEMORY_KIB, LANES = 3, 65536, 4


def skip(why):
    print("ls vs keepassxc-cli: skipped: " + why)
    sys.exit(0)


try:
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.kdf.argon2 import Argon2id
except ImportError:
    Argon2id = None


def entry(i):
    return (f"Site {i:05d}", f"user{i}@example.com", f"pw-{i}-correct-horse",
            f"https://site{i}.example.com/login")


def variant_dictionary(items):
    out = struct.pack("<H", 0x0100)
    for kind, key, value in items:
        k = key.encode()
        out += bytes([kind]) + struct.pack("<i", len(k)) + k + struct.pack("<i", len(value)) + value
    return out + b"\x00"


def field(ident, data):
    return bytes([ident]) + struct.pack("<I", len(data)) + data


def make_kdbx(path):
    salt, seed, iv = os.urandom(32), os.urandom(32), os.urandom(16)
    kdf = variant_dictionary([
        (0x42, "$UUID", uuid.UUID("9e298b19-56db-4773-b23d-fc3ec6f0a1e6").bytes),  # Argon2id
        (0x05, "I", struct.pack("<Q", PASSES)),
        (0x05, "M", struct.pack("<Q", MEMORY_KIB * 1024)),
        (0x04, "P", struct.pack("<I", LANES)),
        (0x42, "S", salt),
        (0x04, "V", struct.pack("<I", 0x13)),
    ])
    header = struct.pack("<IIHH", 0x9AA2D903, 0xB54BFB67, 0, 4)
    header += field(2, uuid.UUID("31c1f2e6-bf71-4350-be58-05216afc5aff").bytes)  # AES-256
    header += field(3, struct.pack("<I", 0))  # no compression
    header += field(4, seed)
    header += field(7, iv)
    header += field(11, kdf)
    header += field(0, b"\r\n\r\n")

    composite = hashlib.sha256(hashlib.sha256(MASTER).digest()).digest()
    transformed = Argon2id(salt=salt, length=32, iterations=PASSES, lanes=LANES,
                           memory_cost=MEMORY_KIB).derive(composite)
    key = hashlib.sha256(seed + transformed).digest()
    hmac_base = hashlib.sha512(seed + transformed + b"\x01").digest()

    def block_key(index):
        return hashlib.sha512(struct.pack("<Q", index) + hmac_base).digest()

    def b64uuid():
        import base64
        return base64.b64encode(os.urandom(16)).decode()

    xml = ['<?xml version="1.0" encoding="utf-8" standalone="yes"?>',
           "<KeePassFile><Meta><Generator>bench</Generator><DatabaseName>bench</DatabaseName>"
           "</Meta><Root><Group><UUID>" + b64uuid() + "</UUID><Name>Root</Name>"]
    for i in range(ENTRIES):
        title, user, password, url = entry(i)
        xml.append("<Entry><UUID>" + b64uuid() + "</UUID>")
        for k, v in (("Title", title), ("UserName", user), ("Password", password), ("URL", url)):
            xml.append(f"<String><Key>{k}</Key><Value>{escape(v)}</Value></String>")
        xml.append("</Entry>")
    xml.append("</Group></Root></KeePassFile>")
    inner = field(1, struct.pack("<I", 3)) + field(2, os.urandom(64)) + field(0, b"")
    padder = padding.PKCS7(128).padder()
    plain = padder.update(inner + "".join(xml).encode()) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    cipher = enc.update(plain) + enc.finalize()

    out = header + hashlib.sha256(header).digest()
    out += hmac.new(block_key(0xFFFFFFFFFFFFFFFF), header, hashlib.sha256).digest()
    chunks = [cipher[i:i + (1 << 20)] for i in range(0, len(cipher), 1 << 20)] + [b""]
    for index, chunk in enumerate(chunks):
        size = struct.pack("<i", len(chunk))
        mac = hmac.new(block_key(index), struct.pack("<Q", index) + size + chunk, hashlib.sha256)
        out += mac.digest() + size + chunk
    with open(path, "wb") as f:
        f.write(out)


def run(cmd, env=None, stdin=b""):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, input=stdin, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=False)
    elapsed = (time.perf_counter() - t0) * 1000
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {p.stderr.decode(errors='replace')}")
    return elapsed, p.stdout


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vl = os.path.join(sys.argv[1], "app", "cli", "vl")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    kpx = shutil.which("keepassxc-cli")
    if kpx is None:
        skip("keepassxc-cli is missing (apt-get install keepassxc)")
    if Argon2id is None:
        skip("Python's cryptography lacks Argon2id (version 44 or later needed)")
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, VL_VAULT=os.path.join(d, "vault.json"))
        run([vl, "init", "--email", "bench@example.com"], env, MASTER + b"\n" + MASTER + b"\n")
        csv = os.path.join(d, "logins.csv")
        with open(csv, "w") as f:
            f.write("name,username,password,url\n")
            for i in range(ENTRIES):
                f.write(",".join(entry(i)) + "\n")
        run([vl, "import", csv], env, MASTER + b"\n")
        db = os.path.join(d, "bench.kdbx")
        make_kdbx(db)
        _, listed = run([kpx, "ls", "-R", "-q", db], None, MASTER + b"\n")
        _, ours = run([vl, "ls"], env, MASTER + b"\n")
        if len(listed.splitlines()) != ENTRIES or len(ours.splitlines()) != ENTRIES:
            sys.exit("unexpected listings: %d and %d lines" %
                     (len(listed.splitlines()), len(ours.splitlines())))
        a, b = [], []
        for r in range(rounds):
            pair = [lambda: a.append(run([vl, "ls"], env, MASTER + b"\n")[0]),
                    lambda: b.append(run([kpx, "ls", "-R", "-q", db], None, MASTER + b"\n")[0])]
            for go in (pair if r % 2 == 0 else reversed(pair)):
                go()
        ratios = [x / y for x, y in zip(a, b)]
        print(f"ls, {ENTRIES} entries, Argon2id {MEMORY_KIB // 1024} MiB/{PASSES} passes/"
              f"{LANES} lanes: vl {statistics.median(a):.0f} ms, keepassxc-cli "
              f"{statistics.median(b):.0f} ms (medians of {rounds}, whole processes, "
              f"alternating); ratio {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
