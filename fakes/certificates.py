"""A throw-away certificate authority and server certificates for HTTPS tests."""
import os
import shutil
import ssl
import subprocess


def make_test_certificates(directory):
    """A CA and two server certificates signed by it, made with the openssl tool: one for
    127.0.0.1 and one for another name. Returns a dict of PEM file paths (ca, ca_dir with the
    CA under its hashed name, good_cert, good_key, wrong_cert, wrong_key), or None when the
    openssl tool is missing."""
    openssl = shutil.which("openssl")
    if openssl is None:
        return None
    d = str(directory)

    def run(*args):
        subprocess.run([openssl, *args], check=True, capture_output=True, cwd=d)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Tunelo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, san in (("good", "IP:127.0.0.1"), ("wrong", "DNS:elsewhere.invalid")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
            f"{name}.csr", "-subj", f"/CN={name}")
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n")
        run("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext")
    subject_hash = subprocess.run([openssl, "x509", "-noout", "-hash", "-in", "ca.pem"],
                                  check=True, capture_output=True, text=True, cwd=d).stdout.strip()
    ca_dir = os.path.join(d, "ca_dir")
    os.makedirs(ca_dir)
    shutil.copy(os.path.join(d, "ca.pem"), os.path.join(ca_dir, f"{subject_hash}.0"))
    return {"ca": os.path.join(d, "ca.pem"), "ca_dir": ca_dir,
            "good_cert": os.path.join(d, "good.pem"), "good_key": os.path.join(d, "good.key"),
            "wrong_cert": os.path.join(d, "wrong.pem"), "wrong_key": os.path.join(d, "wrong.key")}


def server_tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context
