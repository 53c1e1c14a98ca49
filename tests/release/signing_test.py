#!/usr/bin/env python3
"""Authenticode signing of the Windows build, with a throw-away certificate authority.

    signing_test.py --agent VeltoPcRepair.exe --gpu velto-gpu.exe --sign scripts/sign
                    --wine <wine-run wrapper> --prefix <WINEPREFIX>

openssl makes a root CA and a code-signing certificate issued by it (and a second,
unrelated root). scripts/sign signs velto-gpu.exe from a PKCS#12 file and
VeltoPcRepair.exe from a PEM key and certificate, as scripts/package does. Checked:

  - osslsigncode verify passes for both with that root, fails with the other root,
    and scripts/sign then refuses (status 1, no file written);
  - one flipped byte of either signed program makes verification fail;
  - osslsigncode remove-signature gives back the unsigned velto-gpu.exe byte for byte
    (it is linked without symbols, so it ends where its last section does);
  - under Wine: the signed agent's banner, `-version` and /api/state name the
    certificate's subject, the unsigned one says "Unsigned build", and a signed one
    with a byte changed says the file was changed after it was signed.

Wine 8's WinVerifyTrust checks that a signature is there and that the file's digest
matches it, and reads the signer; it does not judge the certificate chain (a root it
does not trust, a self-signed certificate, one without the code-signing purpose and an
expired one were all accepted when this was written). On Windows the throw-away root
would make the agent say "Signature not valid: the certificate chain ends in a root
this PC does not trust (0x800B0109)"; under Wine it names the subject. The test prints
what Wine says for a self-signed certificate as a note, and asserts only what Wine
does check.
"""
import argparse
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
SUBJECT = "Velto Test Code Signing"
BANNER_END = "Close this window or press Ctrl+C to stop."

CA_CONFIG = """
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Velto Throw-away Root CA
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def flipped_copy(src, dst, offset):
    data = bytearray(read(src))
    data[offset] ^= 0x01
    with open(dst, "wb") as f:
        f.write(data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SigningTest(unittest.TestCase):
    work = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velto-signing-")
        w = cls.path
        with open(w("ca.cnf"), "w") as f:
            f.write(CA_CONFIG)
        openssl = ["openssl"]
        t0 = time.monotonic()
        for args in (
                ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", w("ca.key"), "-out", w("ca.pem"),
                 "-days", "7", "-config", w("ca.cnf"), "-extensions", "root"],
                ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", w("cs.key"), "-out", w("cs.csr"),
                 "-subj", f"/CN={SUBJECT}/O=Velto Test"],
                ["x509", "-req", "-in", w("cs.csr"), "-CA", w("ca.pem"), "-CAkey", w("ca.key"), "-CAcreateserial",
                 "-out", w("cs.pem"), "-days", "7", "-extfile", w("ca.cnf"), "-extensions", "codesign"],
                ["pkcs12", "-export", "-inkey", w("cs.key"), "-in", w("cs.pem"), "-certfile", w("ca.pem"),
                 "-out", w("cs.p12"), "-passout", "pass:throw-away password"],
                ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", w("other.key"), "-out", w("other.pem"),
                 "-days", "7", "-subj", "/CN=Some Other Root"],
                ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", w("self.key"), "-out", w("self.pem"),
                 "-days", "7", "-subj", "/CN=Self-signed Signer", "-addext", "extendedKeyUsage=codeSigning"]):
            r = run(*openssl, *args)
            assert r.returncode == 0, r.stderr
        with open(w("pass.txt"), "w") as f:
            f.write("throw-away password\n")
        t1 = time.monotonic()
        cls.unsigned_agent = w("VeltoPcRepair.exe")
        cls.unsigned_gpu = w("velto-gpu.exe")
        shutil.copyfile(ARGS.agent, cls.unsigned_agent)
        shutil.copyfile(ARGS.gpu, cls.unsigned_gpu)
        cls.signed_gpu = w("signed-velto-gpu.exe")
        cls.signed_agent = w("signed-VeltoPcRepair.exe")
        cls.sign(["--pkcs12", w("cs.p12"), "--pass-file", w("pass.txt")], cls.unsigned_gpu, cls.signed_gpu)
        cls.sign(["--key", w("cs.key"), "--cert", w("cs.pem")], cls.unsigned_agent, cls.signed_agent)
        print(f"  note  certificates made in {t1 - t0:.2f} s, both programs signed and verified in "
              f"{time.monotonic() - t1:.2f} s")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.work, name)

    @classmethod
    def sign(cls, signer, src, dst, ca="ca.pem"):
        r = run(ARGS.sign, "--ca-file", cls.path(ca), *signer, src, dst)
        assert r.returncode == 0, r.stdout + r.stderr
        return r

    def verify(self, program, ca="ca.pem"):
        return run("osslsigncode", "verify", "-CAfile", self.path(ca), "-in", program)

    def test_both_programs_verify_against_the_chain(self):
        for program in (self.signed_gpu, self.signed_agent):
            with self.subTest(program=os.path.basename(program)):
                r = self.verify(program)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn(f"Subject: /CN={SUBJECT}/O=Velto Test", r.stdout)
                self.assertIn("Message digest algorithm  : SHA256", r.stdout)

    def test_one_flipped_byte_fails_verification(self):
        for program, unsigned in ((self.signed_gpu, self.unsigned_gpu), (self.signed_agent, self.unsigned_agent)):
            with self.subTest(program=os.path.basename(program)):
                changed = self.path("changed-" + os.path.basename(program))
                # A byte of the program itself, half way through it, not of the signature.
                flipped_copy(program, changed, os.path.getsize(unsigned) // 2)
                r = self.verify(changed)
                self.assertNotEqual(r.returncode, 0, r.stdout)

    def test_another_root_does_not_verify_and_sign_refuses(self):
        r = self.verify(self.signed_gpu, ca="other.pem")
        self.assertNotEqual(r.returncode, 0, r.stdout)
        out = self.path("refused.exe")
        r = run(ARGS.sign, "--ca-file", self.path("other.pem"), "--pkcs12", self.path("cs.p12"), "--pass-file",
                self.path("pass.txt"), self.unsigned_gpu, out)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("does not verify against", r.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(out + ".signing"))

    def test_sign_refuses_an_incomplete_command(self):
        for args, text in (([self.unsigned_gpu, self.path("x.exe")], "--ca-file is needed"),
                           (["--ca-file", self.path("ca.pem"), self.unsigned_gpu, self.path("x.exe")],
                            "give a code-signing certificate"),
                           (["--ca-file", self.path("ca.pem"), "--pkcs12", self.path("cs.p12"), self.unsigned_gpu,
                             self.path("x.exe")], "--pkcs12 needs --pass-file")):
            with self.subTest(text=text):
                r = run(ARGS.sign, *args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(text, r.stderr)

    def test_remove_signature_gives_back_the_unsigned_bytes(self):
        back = self.path("unsigned-again.exe")
        r = run("osslsigncode", "remove-signature", "-in", self.signed_gpu, "-out", back)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(sha256(back), sha256(self.unsigned_gpu))
        self.assertNotEqual(sha256(self.signed_gpu), sha256(self.unsigned_gpu))

    # Under Wine.

    def wine(self, program, *args):
        return run(ARGS.wine, program, *args, env=self.wine_env(), timeout=120)

    @staticmethod
    def wine_env():
        env = dict(os.environ, WINEPREFIX=os.path.abspath(ARGS.prefix), WINEDEBUG="-all")
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "DISPLAY"):
            env.pop(k, None)
        return env

    def banner_and_state(self, program):
        """The banner lines and the /api/state of the program started under Wine."""
        port = free_port()
        site = "http://127.0.0.1:9"
        proc = subprocess.Popen([ARGS.wine, program, "-no-open", "-addr", f"127.0.0.1:{port}", "-site", site,
                                 "-benchmark-site", site, "-latency-target", "127.0.0.1:9"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                env=self.wine_env(), text=True, errors="replace")
        try:
            banner = []
            for line in proc.stdout:
                banner.append(line.rstrip("\r\n"))
                if BANNER_END in line:
                    break
            self.assertIn(BANNER_END, banner[-1] if banner else "", proc.stderr.read() if proc.poll() else banner)
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
                reply = b""
                while chunk := s.recv(65536):
                    reply += chunk
            return banner, json.loads(reply.split(b"\r\n\r\n", 1)[1])
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def version_lines(self, program):
        r = self.wine(program, "-version")
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.replace("\r\n", "\n").splitlines()

    def test_under_wine_signed_and_unsigned_programs_say_so(self):
        cases = (
            (self.signed_agent, f"Signed by {SUBJECT}"),
            (self.unsigned_agent, "Unsigned build"),
        )
        for program, text in cases:
            with self.subTest(program=os.path.basename(program)):
                t0 = time.monotonic()
                lines = self.version_lines(program)
                took = time.monotonic() - t0
                self.assertEqual(lines[-1], "signature: " + text)
                # The embedded velto-gpu is the one the build made.
                self.assertEqual(lines[3], "velto-gpu sha256: " + sha256(ARGS.gpu))
                banner, state = self.banner_and_state(program)
                self.assertEqual(banner[4], "  " + text, banner)
                self.assertEqual(state["signature"], text)
                print(f"  note  {os.path.basename(program)} -version under Wine: {took:.2f} s")

    def test_under_wine_a_changed_signed_program_says_its_signature_is_not_valid(self):
        changed = self.path("changed-embedded-VeltoPcRepair.exe")
        # A byte inside the embedded velto-gpu: the agent still starts, Windows must see the change.
        data = read(self.signed_agent)
        gpu = read(ARGS.gpu)
        at = data.find(gpu)
        self.assertGreater(at, 0, "velto-gpu.exe is embedded byte for byte")
        flipped_copy(self.signed_agent, changed, at + len(gpu) // 2)
        self.assertEqual(self.version_lines(changed)[-1],
                         "signature: Signature not valid: the file was changed after it was signed (0x80096010)")

    def test_under_wine_what_a_self_signed_certificate_gives(self):
        signed = self.path("self-signed-VeltoPcRepair.exe")
        r = run("osslsigncode", "sign", "-certs", self.path("self.pem"), "-key", self.path("self.key"), "-h", "sha256",
                "-in", self.unsigned_agent, "-out", signed)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Windows refuses this chain (CERT_E_UNTRUSTEDROOT); Wine 8 does not judge chains.
        line = self.version_lines(signed)[-1]
        self.assertTrue(line.startswith("signature: Signed by Self-signed Signer") or
                        line.startswith("signature: Signature not valid: "), line)
        print(f"  note  Wine says of a self-signed certificate: {line}")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--gpu", required=True)
    ap.add_argument("--sign", required=True)
    ap.add_argument("--wine", required=True)
    ap.add_argument("--prefix", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
