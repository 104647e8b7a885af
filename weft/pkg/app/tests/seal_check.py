"""Opens weft's sealed bytes with an independent AES-256-GCM implementation.
Arguments: the 32-character key and the sealed bytes in hex. Prints the
plain text."""
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = sys.argv[1].encode()
sealed = bytes.fromhex(sys.argv[2])
print(AESGCM(key).decrypt(sealed[:12], sealed[12:], None).decode(), end="")
