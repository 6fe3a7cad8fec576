#!/usr/bin/env python3
"""Independent secp256k1 values for the key-cryptography tests.

Plain integer arithmetic in affine coordinates, RFC 6979 nonces (HMAC-SHA256, with the
extra data of its section 3.6) from Python's hmac and hashlib. Nothing here shares code
with the engine; the outputs are frozen as constants in test/general/ethereum_crypto_test.cpp
and test/general/ethereum_transaction_test.cpp.

    python3 test/tools/secp256k1_reference.py
"""
import hashlib
import hmac

P = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0:
        return None
    if a == b:
        lam = 3 * a[0] * a[0] * pow(2 * a[1], P - 2, P) % P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], P - 2, P) % P
    x = (lam * lam - a[0] - b[0]) % P
    return (x, (lam * (a[0] - x) - a[1]) % P)


def mul(k, point=G):
    result = None
    while k:
        if k & 1:
            result = add(result, point)
        point = add(point, point)
        k >>= 1
    return result


def hexof(value, length=32):
    return value.to_bytes(length, "big").hex().upper()


def compressed(point):
    return ("03" if point[1] & 1 else "02") + hexof(point[0])


def rfc6979(order, key, h1, extra=b""):
    """Yields the successive nonce candidates of RFC 6979 section 3.2 with k' = extra."""
    qlen = order.bit_length()
    rolen = (qlen + 7) // 8

    def bits2int(b):
        v = int.from_bytes(b, "big")
        return v >> (len(b) * 8 - qlen) if len(b) * 8 > qlen else v

    x = key.to_bytes(rolen, "big")
    h = (bits2int(h1) % order).to_bytes(rolen, "big")
    V, K = b"\x01" * 32, b"\x00" * 32
    K = hmac.new(K, V + b"\x00" + x + h + extra, hashlib.sha256).digest()
    V = hmac.new(K, V, hashlib.sha256).digest()
    K = hmac.new(K, V + b"\x01" + x + h + extra, hashlib.sha256).digest()
    V = hmac.new(K, V, hashlib.sha256).digest()
    while True:
        T = b""
        while len(T) * 8 < qlen:
            V = hmac.new(K, V, hashlib.sha256).digest()
            T += V
        k = bits2int(T)
        if 1 <= k < order:
            yield k
        K = hmac.new(K, V + b"\x00", hashlib.sha256).digest()
        V = hmac.new(K, V, hashlib.sha256).digest()


def sign(d, z, extra=b""):
    """(r, s, v, candidates used) with low s by taking the next candidate."""
    used = 0
    for k in rfc6979(N, d, z.to_bytes(32, "big"), extra):
        used += 1
        R = mul(k)
        r = R[0]
        if r == 0 or r >= N:
            continue
        s = pow(k, N - 2, N) * (z % N + r * d) % N
        if s == 0 or s > N // 2:
            continue
        return r, s, R[1] & 1, used


def scalar(label):
    return int.from_bytes(hashlib.sha256(label.encode()).digest(), "big") % N


def main():
    p256 = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
    x = 0xC9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721
    for message in (b"sample", b"test"):
        k = next(rfc6979(p256, x, hashlib.sha256(message).digest()))
        print("P-256 SHA-256", message.decode(), hexof(k))

    print("\n# keys: label, d, X, Y")
    for i in range(3):
        d = scalar("key %d" % i)
        Q = mul(d)
        print(i, hexof(d), hexof(Q[0]), hexof(Q[1]))

    print("\n# sum of key 0 and key 1 points, compressed:", compressed(add(mul(scalar("key 0")), mul(scalar("key 1")))))
    print("# 2 * key 0 point:", compressed(mul(2 * scalar("key 0") % N)))
    print("# key 2 scalar times key 1 point:", compressed(mul(scalar("key 2"), mul(scalar("key 1")))))

    print("\n# hedged signatures: d = key i, z = sha256('message i'), extra = sha256('extra i')")
    for i in range(3):
        d = scalar("key %d" % i)
        z = int.from_bytes(hashlib.sha256(b"message %d" % i).digest(), "big")
        extra = hashlib.sha256(b"extra %d" % i).digest()
        first = next(rfc6979(N, d, z.to_bytes(32, "big"), extra))
        r, s, v, used = sign(d, z, extra)
        print(i, "first k", hexof(first), "r", hexof(r), "s", hexof(s), "v", v, "candidates", used)

    # A case whose first candidate gives a high s.
    d = scalar("key 0")
    z = int.from_bytes(hashlib.sha256(b"message 0").digest(), "big")
    for i in range(100):
        extra = hashlib.sha256(b"high %d" % i).digest()
        r, s, v, used = sign(d, z, extra)
        if used > 1:
            print("\n# first candidate high: extra = sha256('high %d')" % i)
            print("r", hexof(r), "s", hexof(s), "v", v, "candidates", used)
            break

    # EIP-155 example: its plain RFC 6979 signature, then an extra data whose r has a leading zero byte.
    d = int("46" * 32, 16)
    z = 0xDAF5A779AE972F972197303D7B574746C7EF83EADAC0F2791AD23DB92E4C8E53
    r, s, v, used = sign(d, z)
    print("\n# EIP-155 example, no extra data: r", hexof(r), "s", hexof(s), "v", v)
    for i in range(5000):
        extra = bytes([i & 0xFF, i >> 8]) + bytes(30)
        r, s, v, used = sign(d, z, extra)
        if r < 1 << 248:
            print("# EIP-155 example with extra data", extra.hex().upper(), "gives r", hexof(r), "s", hexof(s), "v", v)
            break


if __name__ == "__main__":
    main()
