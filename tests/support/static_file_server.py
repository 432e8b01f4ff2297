# Serves a folder on 127.0.0.1 over plain HTTP and prints the port it took
# (one line) once it listens. For the update tests' release endpoint.
#   python3 static_file_server.py FOLDER
import functools
import http.server
import sys

handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
