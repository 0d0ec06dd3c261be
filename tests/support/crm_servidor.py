"""Local HTTPS server standing in for the CRM in the tests (loopback only).

Usage: crm_servidor.py --pasta DIR [--cert PEM --chave KEY] [--porta N]
                       [--modo 201|200|travar] [--corpo TEXT] [--atraso-ms N]
                       [--atraso-conexao-ms N]

Without --cert the server speaks plain HTTP (monitor pings).
--porta 0 (default) picks a free port. When ready it prints "PRONTO <port>".
Modes: 201 answers "201 Created"; 200 answers "200 OK" with --corpo as the
body; travar reads the request and never answers. --atraso-ms waits that
long before answering; --atraso-conexao-ms waits that long before the TLS
handshake of each connection (a slow connection).

Every request is recorded before the answer: DIR/req_<n>.body holds the
body exactly as received and DIR/req_<n>.json the method, path and headers
(in the order and spelling sent). The .json file is written last. The server
stops when its standard input is closed.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    p.add_argument("--cert", default="")
    p.add_argument("--chave", default="")
    p.add_argument("--porta", type=int, default=0)
    p.add_argument("--modo", default="201", choices=["201", "200", "travar"])
    p.add_argument("--corpo", default="")
    p.add_argument("--atraso-ms", type=int, default=0)
    p.add_argument("--atraso-conexao-ms", type=int, default=0)
    a = p.parse_args()

    ctx = None
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.chave)
    contador = {"n": 0}
    trava = threading.Lock()

    class Tratador(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            # TLS per connection, in the connection's own thread.
            if a.atraso_conexao_ms > 0:
                time.sleep(a.atraso_conexao_ms / 1000.0)
            if ctx is not None:
                self.request = ctx.wrap_socket(self.request, server_side=True)
            super().setup()

        def log_message(self, *args):
            pass

        def _gravar(self, corpo):
            with trava:
                contador["n"] += 1
                n = contador["n"]
            base = os.path.join(a.pasta, "req_%d" % n)
            with open(base + ".body", "wb") as f:
                f.write(corpo)
            registro = {
                "metodo": self.command,
                "caminho": self.path,
                "cabecalhos": [[k, v] for k, v in self.headers.items()],
            }
            with open(base + ".json.tmp", "w", encoding="utf-8") as f:
                json.dump(registro, f, ensure_ascii=False)
            os.replace(base + ".json.tmp", base + ".json")

        def _tratar(self):
            tamanho = int(self.headers.get("Content-Length") or 0)
            corpo = self.rfile.read(tamanho) if tamanho > 0 else b""
            self._gravar(corpo)
            if a.modo == "travar":
                while True:
                    time.sleep(3600)
            if a.atraso_ms > 0:
                time.sleep(a.atraso_ms / 1000.0)
            if a.modo == "201":
                codigo, resposta = 201, b'{"ok":true}'
            else:
                codigo, resposta = 200, a.corpo.encode("utf-8")
            self.send_response(codigo)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(resposta)))
            self.end_headers()
            self.wfile.write(resposta)

        do_POST = _tratar
        do_GET = _tratar
        do_PUT = _tratar

    class Servidor(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

        def handle_error(self, request, client_address):
            # Refused handshakes (untrusted certificate) are part of the tests.
            pass

    srv = Servidor(("127.0.0.1", a.porta), Tratador)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("PRONTO %d" % srv.server_address[1], flush=True)
    try:
        sys.stdin.read()
    finally:
        os._exit(0)


if __name__ == "__main__":
    main()
