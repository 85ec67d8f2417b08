"""Throw-away certificates for the update tests, made with the `openssl` command.

Writes into a folder (nothing on the machine's trust store changes):
  ca.pem                      a test CA, to be trusted through the client's extra CA file
  server.pem, server.key      a server certificate from that CA, for 127.0.0.1 and localhost
  untrusted-ca.pem            a second CA that nothing trusts
  untrusted.pem, untrusted.key  a server certificate from the untrusted CA (same names)
  wrongname.pem, wrongname.key  a certificate from the test CA for another name only
                              (wrong.zembu.example), for host name checks

Usage: /usr/bin/python3 certs.py DIR     (or certs.make(DIR) from Python)
"""

import pathlib
import subprocess
import sys

SERVER_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost"
EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def _ca(folder, stem, name):
    _openssl("req", "-x509", *EC_KEY, "-days", "2", "-subj", f"/CN={name}",
             "-keyout", str(folder / f"{stem}.key"), "-out", str(folder / f"{stem}.pem"),
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def _server(folder, stem, ca_stem, names=SERVER_NAMES, common_name="127.0.0.1"):
    key, csr, cert = (folder / f"{stem}.{ext}" for ext in ("key", "csr", "pem"))
    extensions = folder / f"{stem}.ext"
    extensions.write_text(
        f"{names}\nbasicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    _openssl("req", "-new", *EC_KEY, "-subj", f"/CN={common_name}",
             "-keyout", str(key), "-out", str(csr))
    _openssl("x509", "-req", "-in", str(csr), "-days", "2", "-set_serial", "0x" + stem.encode().hex(),
             "-CA", str(folder / f"{ca_stem}.pem"), "-CAkey", str(folder / f"{ca_stem}.key"),
             "-extfile", str(extensions), "-out", str(cert))
    csr.unlink()
    extensions.unlink()


def make(folder):
    """Makes both CAs and their server certificates in `folder`; returns the paths."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    _ca(folder, "ca", "Zembu test CA")
    _server(folder, "server", "ca")
    _ca(folder, "untrusted-ca", "Zembu untrusted test CA")
    _server(folder, "untrusted", "untrusted-ca")
    _server(folder, "wrongname", "ca", "subjectAltName=DNS:wrong.zembu.example",
            "wrong.zembu.example")
    return {name: str(folder / name) for name in (
        "ca.pem", "server.pem", "server.key", "untrusted-ca.pem", "untrusted.pem",
        "untrusted.key", "wrongname.pem", "wrongname.key")}


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: certs.py DIR")
    make(sys.argv[1])
