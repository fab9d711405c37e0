#!/usr/bin/env python3
"""Writes the Argon2id known-answer files in data/ from an independent
reference written here from RFC 9106 (hashlib.blake2b only).

    python3 tests/vectors/make_argon2id_vectors.py

It first checks itself against the RFC's own Argon2id vector (section 5.3) and
stops if that does not match. The memory value goes into the initial hash H0
as given; only the block count is rounded down to a multiple of 4 x lanes and
raised to at least 8 x lanes, so parameters below 8 KiB per lane (which
libargon2 refuses) get vectors from here.

Outputs:
  data/argon2id.vec  raw Argon2id tags (the RFC case and small-memory cases)
  data/derive.vec    Derive's two keys (Argon2id, then HKDF-SHA256 with the
                     labels "vl-enc-v1" and "vl-auth-v1") for the same kind of
                     parameters, as another client would compute them
"""

import hashlib
import hmac
import os
import struct

MASK = (1 << 64) - 1
BLOCK_WORDS = 128  # 1 KiB blocks of 64-bit words
SYNC_POINTS = 4
VERSION = 0x13
ARGON2ID = 2


def le32(n):
    return struct.pack("<I", n)


def blake2b(data, size):
    return hashlib.blake2b(data, digest_size=size).digest()


def h_prime(size, data):
    """The variable-length hash H' of RFC 9106 section 3.3."""
    if size <= 64:
        return blake2b(le32(size) + data, size)
    r = (size + 31) // 32 - 2
    v = blake2b(le32(size) + data, 64)
    out = v[:32]
    for _ in range(r - 1):
        v = blake2b(v, 64)
        out += v[:32]
    out += blake2b(v, size - 32 * r)
    return out


def rotr(x, n):
    return ((x >> n) | (x << (64 - n))) & MASK


def gb(v, a, b, c, d):
    """BlaMka's G: BLAKE2b's mixing with a 2*lo32*lo32 term added."""
    def mul(x, y):
        return 2 * (x & 0xFFFFFFFF) * (y & 0xFFFFFFFF)

    v[a] = (v[a] + v[b] + mul(v[a], v[b])) & MASK
    v[d] = rotr(v[d] ^ v[a], 32)
    v[c] = (v[c] + v[d] + mul(v[c], v[d])) & MASK
    v[b] = rotr(v[b] ^ v[c], 24)
    v[a] = (v[a] + v[b] + mul(v[a], v[b])) & MASK
    v[d] = rotr(v[d] ^ v[a], 16)
    v[c] = (v[c] + v[d] + mul(v[c], v[d])) & MASK
    v[b] = rotr(v[b] ^ v[c], 63)


def permute(v):
    """P over sixteen 64-bit words."""
    gb(v, 0, 4, 8, 12)
    gb(v, 1, 5, 9, 13)
    gb(v, 2, 6, 10, 14)
    gb(v, 3, 7, 11, 15)
    gb(v, 0, 5, 10, 15)
    gb(v, 1, 6, 11, 12)
    gb(v, 2, 7, 8, 13)
    gb(v, 3, 4, 9, 14)


def compress(x, y):
    """G(X, Y) of RFC 9106 section 3.5 on lists of 128 words."""
    r = [a ^ b for a, b in zip(x, y)]
    q = list(r)
    for row in range(8):  # rows: 16 consecutive words each
        part = q[16 * row:16 * row + 16]
        permute(part)
        q[16 * row:16 * row + 16] = part
    for col in range(8):  # columns: word pairs 2*col, 2*col+1 of every row
        idx = []
        for row in range(8):
            idx += [16 * row + 2 * col, 16 * row + 2 * col + 1]
        part = [q[i] for i in idx]
        permute(part)
        for i, w in zip(idx, part):
            q[i] = w
    return [a ^ b for a, b in zip(q, r)]


def to_words(b):
    return list(struct.unpack("<128Q", b))


def to_bytes(w):
    return struct.pack("<128Q", *w)


def argon2id(password, salt, secret, ad, passes, mem_kib, lanes, tag_len):
    h0 = blake2b(
        le32(lanes) + le32(tag_len) + le32(mem_kib) + le32(passes) + le32(VERSION) +
        le32(ARGON2ID) + le32(len(password)) + password + le32(len(salt)) + salt +
        le32(len(secret)) + secret + le32(len(ad)) + ad, 64)
    blocks = max(8 * lanes, mem_kib // (4 * lanes) * (4 * lanes))
    q = blocks // lanes  # columns per lane
    seg = q // SYNC_POINTS
    mem = [[None] * q for _ in range(lanes)]
    for lane in range(lanes):
        for j in (0, 1):
            mem[lane][j] = to_words(h_prime(1024, h0 + le32(j) + le32(lane)))
    zero = [0] * BLOCK_WORDS
    for r in range(passes):
        for sl in range(SYNC_POINTS):
            for lane in range(lanes):
                independent = r == 0 and sl < SYNC_POINTS // 2
                addresses = []
                counter = 0
                first = 2 if (r == 0 and sl == 0) else 0
                for i in range(first, seg):
                    col = sl * seg + i
                    prev = mem[lane][(col - 1) % q]
                    if independent:
                        if not addresses or i % 128 == 0:
                            counter += 1
                            z = [r, lane, sl, blocks, passes, ARGON2ID, counter]
                            z += [0] * (BLOCK_WORDS - len(z))
                            addresses = compress(zero, compress(zero, z))
                        rand = addresses[i % 128]
                    else:
                        rand = prev[0]
                    j1 = rand & 0xFFFFFFFF
                    j2 = rand >> 32
                    ref_lane = lane if (r == 0 and sl == 0) else j2 % lanes
                    same = ref_lane == lane
                    # The blocks this one may reference: every finished block
                    # of this lane except the previous one, and of other lanes
                    # only those in finished segments (minus one if this is a
                    # segment's first block).
                    if r == 0:
                        area = sl * seg + (i - 1 if same else (-1 if i == 0 else 0))
                        start = 0
                    else:
                        area = q - seg + (i - 1 if same else (-1 if i == 0 else 0))
                        start = 0 if sl == SYNC_POINTS - 1 else (sl + 1) * seg
                    x = (j1 * j1) >> 32
                    y = (area * x) >> 32
                    ref_col = (start + area - 1 - y) % q
                    new = compress(prev, mem[ref_lane][ref_col])
                    if r > 0:
                        new = [a ^ b for a, b in zip(new, mem[lane][col])]
                    mem[lane][col] = new
    c = list(mem[0][q - 1])
    for lane in range(1, lanes):
        c = [a ^ b for a, b in zip(c, mem[lane][q - 1])]
    return h_prime(tag_len, to_bytes(c))


def field(name, value):
    return ("%s = %s\n" % (name, value)).replace(" \n", "\n")


def hk(secret, label):
    """HKDF-SHA256 (RFC 5869): no salt, info = label, 32 bytes."""
    prk = hmac.new(b"\0" * 32, secret, hashlib.sha256).digest()
    return hmac.new(prk, label + b"\x01", hashlib.sha256).digest()


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

    rfc = dict(password=b"\x01" * 32, salt=b"\x02" * 16, secret=b"\x03" * 8, ad=b"\x04" * 12,
               time=3, memkib=32, lanes=4)
    rfc_tag = "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"
    got = argon2id(rfc["password"], rfc["salt"], rfc["secret"], rfc["ad"], rfc["time"],
                   rfc["memkib"], rfc["lanes"], 32).hex()
    if got != rfc_tag:
        raise SystemExit("reference does not reproduce RFC 9106 section 5.3: " + got)

    # Below 8 KiB per lane, plus neighbours that libargon2 also accepts
    # (exactly 8 per lane; not a multiple of 4 per lane) as controls.
    small = [
        ("m0-p1", b"password", b"somesalt", b"", b"", 2, 0, 1),
        ("m1-p1", b"password", b"somesalt", b"", b"", 1, 1, 1),
        ("m7-p1", b"", b"saltsalt", b"", b"", 3, 7, 1),
        ("m1-p4", b"\x01" * 32, b"\x02" * 16, b"\x03" * 8, b"\x04" * 12, 3, 1, 4),
        ("m12-p2", b"correct horse", b"0123456789abcdef", b"", b"", 2, 12, 2),
        ("m31-p4", b"pw", b"0123456789abcdef", b"", b"", 3, 31, 4),
        ("m8-p1 (control)", b"password", b"somesalt", b"", b"", 2, 8, 1),
        ("m37-p2 (control)", b"pw", b"0123456789abcdef", b"", b"", 2, 37, 2),
    ]
    with open(os.path.join(here, "argon2id.vec"), "w") as f:
        f.write("# Argon2id (version 0x13), 32-byte tags.\n")
        f.write("# RFC 9106 section 5.3; the others from make_argon2id_vectors.py, whose\n")
        f.write("# reference reproduces the RFC case. Memory below 8 KiB per lane goes into\n")
        f.write("# the initial hash as given; only the block count is raised.\n")
        cases = [("RFC9106-5.3", rfc["password"], rfc["salt"], rfc["secret"], rfc["ad"],
                  rfc["time"], rfc["memkib"], rfc["lanes"])] + small
        for name, pw, salt, secret, ad, t, m, p in cases:
            tag = argon2id(pw, salt, secret, ad, t, m, p, 32)
            if name == "RFC9106-5.3":
                assert tag.hex() == rfc_tag
            f.write("[case %s]\n" % name)
            for k, v in [("password", pw.hex()), ("salt", salt.hex()), ("secret", secret.hex()),
                         ("ad", ad.hex()), ("time", t), ("memkib", m), ("lanes", p),
                         ("tag", tag.hex())]:
                f.write(field(k, v))

    # Derive's keys; Threads 260 has low bits 4.
    derive = [
        ("m1-threads1", "master password", b"0123456789abcdef", 1, 1, 1),
        ("m3-threads1", "", b"0123456789abcdef", 2, 3, 1),
        ("m16-threads4", "correct horse battery staple", b"saltsaltsaltsalt", 3, 16, 4),
        ("m16-threads260", "correct horse battery staple", b"saltsaltsaltsalt", 3, 16, 260),
        ("m64-threads4 (control)", "p\u00e4ssw\u00f6rd", b"saltsaltsaltsalt", 1, 64, 4),
    ]
    with open(os.path.join(here, "derive.vec"), "w") as f:
        f.write("# Derive: master key = Argon2id(password, salt, time, memkib, low 8 bits of\n")
        f.write("# threads, 32 bytes); enc and auth = HKDF-SHA256 of it with the labels\n")
        f.write("# \"vl-enc-v1\" and \"vl-auth-v1\". From make_argon2id_vectors.py.\n")
        for name, pw, salt, t, m, threads in derive:
            master = argon2id(pw.encode(), salt, b"", b"", t, m, threads & 0xFF, 32)
            f.write("[case %s]\n" % name)
            for k, v in [("password", pw.encode().hex()), ("salt", salt.hex()), ("time", t),
                         ("memkib", m), ("threads", threads),
                         ("enc", hk(master, b"vl-enc-v1").hex()),
                         ("auth", hk(master, b"vl-auth-v1").hex())]:
                f.write(field(k, v))


if __name__ == "__main__":
    main()
