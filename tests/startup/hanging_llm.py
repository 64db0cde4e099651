#!/usr/bin/python3
"""A chat endpoint for tests whose streamed answers never end.

  hanging_llm.py PORT_FILE REQUESTS [EXEC_PROGRAM EXEC_CWD]
      listens on 127.0.0.1 at a free port, written to PORT_FILE; a POST gets the first chunk
      of a streamed answer and then nothing more, and its body is appended to REQUESTS as one
      line once that chunk is out; any other request gets 404. With EXEC_PROGRAM, the first
      POST that offers tools is answered in full instead, with one call of the exec tool running that program
      (no arguments) in EXEC_CWD.
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FIRST_CHUNK = b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"..."}}]}\n\n'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        # The first request that offers tools (a turn's, not a title's or a probe's).
        with self.server.lock:
            first = not self.server.answered and b'"tools"' in body
            self.server.answered = self.server.answered or first
        if first and self.server.exec_call:
            self.answer_with_exec_call(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(FIRST_CHUNK), FIRST_CHUNK))
        self.wfile.flush()
        with open(self.server.requests, "ab") as f:
            f.write(body.replace(b"\n", b" ") + b"\n")
        threading.Event().wait()

    def answer_with_exec_call(self, body):
        program, cwd = self.server.exec_call
        arguments = json.dumps({"program": program, "args": [], "cwd": cwd})
        call = {"index": 0, "id": "call_exec", "type": "function",
                "function": {"name": "exec", "arguments": arguments}}
        events = [{"choices": [{"index": 0, "delta": {"role": "assistant", "tool_calls": [call]}}]},
                  {"choices": [{"index": 0, "delta": {}, "finish_reason": "tool_calls"}]}]
        payload = b"".join(b"data: " + json.dumps(e).encode() + b"\n\n" for e in events)
        payload += b"data: [DONE]\n\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()
        with open(self.server.requests, "ab") as f:
            f.write(body.replace(b"\n", b" ") + b"\n")

    def do_GET(self):
        self.send_error(404)

    def log_message(self, *args):
        pass


def main(port_file, requests, exec_call=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.requests = requests
    server.exec_call = exec_call
    server.answered = False
    server.lock = threading.Lock()
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    # Renamed into place, so a reader never sees a half-written port.
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], tuple(sys.argv[3:5]) if len(sys.argv) > 4 else None)
