# An RFC 3161 time-stamp server on 127.0.0.1 for the signing tests: each
# POSTed time-stamp query is answered by `openssl ts -reply` with the given
# TSA certificate and key. Prints the port it took (one line) once it listens.
#   python3 rfc3161_server.py TSA_CERT TSA_KEY WORK_FOLDER
import http.server
import os
import subprocess
import sys
import tempfile

cert, key, work = sys.argv[1:4]
config = os.path.join(work, "tsa.cnf")
with open(config, "w") as f:
    f.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {os.path.join(work, "serial")}
signer_cert = {cert}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
""")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory(dir=work) as d:
            with open(os.path.join(d, "query"), "wb") as f:
                f.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                   os.path.join(d, "query"), "-out", os.path.join(d, "reply")],
                                  capture_output=True)
            reply = b""
            if made.returncode == 0:
                with open(os.path.join(d, "reply"), "rb") as f:
                    reply = f.read()
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
