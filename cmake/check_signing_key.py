"""Refuses a release-signing key file the launcher could not use: 64 hexadecimal digits and a
line end (white space around them is trimmed, as the launcher trims it), encoding a point of
Ed25519's curve (RFC 8032, 5.1.3) that the launcher's libgcrypt decodes. Prints the reason and
exits 1."""
import string
import sys

P = 2**255 - 19
D = -121665 * pow(121666, P - 2, P) % P


def is_point(encoded: bytes) -> bool:
    # The launcher's libgcrypt cannot take a value whose top 64 bits (less the sign) are zero.
    if not any(encoded[24:31]) and not encoded[31] & 0x7F:
        return False
    y = int.from_bytes(encoded, "little") & ((1 << 255) - 1)
    sign = encoded[31] >> 7
    if y >= P:
        return False
    u = (y * y - 1) % P
    v = (D * y * y + 1) % P
    x = u * pow(v, 3, P) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P
    if v * x * x % P == (-u) % P:
        x = x * pow(2, (P - 1) // 4, P) % P
    elif v * x * x % P != u:
        return False
    # x = 0 leaves (0, -1), a point of order two that no signing key has, and on which
    # libgcrypt 1.10 aborts the decoding process.
    return x != 0


def main() -> int:
    try:
        with open(sys.argv[1], "rb") as file:
            text = file.read()
    except OSError as error:
        print(f"cannot read it: {error.strerror}", file=sys.stderr)
        return 1
    digits = text.strip().decode("ascii", "replace")
    if len(digits) != 64 or any(c not in string.hexdigits for c in digits):
        print("not an Ed25519 public key: expected 64 hexadecimal digits and a line end",
              file=sys.stderr)
        return 1
    if not text.endswith(b"\n"):
        print("the 64 hexadecimal digits must end with a line end", file=sys.stderr)
        return 1
    if not is_point(bytes.fromhex(digits)):
        print("not an Ed25519 public key: the 64 hexadecimal digits are no point of the curve",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
