"""Opens a sealed graph packet and seals one back, with python3-cryptography.

Usage: cipher_peer.py KEY_HEX PACKET_HEX
Prints the opened payload on the first line and, on the second, the hex of
a packet sealed under the same key id with the payload "from python".
"""
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

HEADER = 14


def main():
    key = bytes.fromhex(sys.argv[1])
    packet = bytes.fromhex(sys.argv[2])
    aead = ChaCha20Poly1305(key)
    header = packet[:HEADER]
    assert header[0] == 1, "version"
    payload = aead.decrypt(header[2:HEADER], packet[HEADER:], header)
    print(payload.decode())
    counter = struct.unpack(">Q", header[6:HEADER])[0] + 1
    reply_header = bytes([1, header[1]]) + os.urandom(4) + struct.pack(">Q", counter)
    sealed = reply_header + aead.encrypt(reply_header[2:], b"from python", reply_header)
    print(sealed.hex())


if __name__ == "__main__":
    main()
