"""Local FTP / FTPS server for the delivery tests (loopback only), on pyftpdlib.

Usage: ftp_servidor.py --raiz DIR --usuario U [--cert PEM --chave KEY]
                       [--porta N] [--cair-apos BYTES] [--somente-leitura SUBPASTA]...

The password comes in the environment variable SENHA_TESTE (never on a
command line). With --cert/--chave the server offers explicit TLS (AUTH TLS) and requires it
on the control and data connections; without them it speaks plain FTP only.
--somente-leitura makes a folder under the root listable but not writable
(the server refuses uploads there even to root). --cair-apos ends the whole process abruptly once that many bytes of one upload
were written (a server that dies half-way). When ready it prints
"PRONTO <port>"; it stops when its standard input is closed.
"""

import argparse
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--raiz", required=True)
    p.add_argument("--usuario", required=True)
    p.add_argument("--cert")
    p.add_argument("--chave")
    p.add_argument("--porta", type=int, default=0)
    p.add_argument("--cair-apos", type=int, default=0)
    p.add_argument("--somente-leitura", action="append", default=[])
    a = p.parse_args()

    autorizador = DummyAuthorizer()
    autorizador.add_user(a.usuario, os.environ["SENHA_TESTE"], a.raiz, perm="elradfmwMT")
    for pasta in a.somente_leitura:
        caminho = os.path.join(a.raiz, pasta)
        os.makedirs(caminho, exist_ok=True)
        autorizador.override_perm(a.usuario, caminho, "elr", recursive=True)

    limite = a.cair_apos

    class Arquivo:
        def __init__(self, f):
            self._f = f
            self._n = 0

        def write(self, dados):
            self._n += len(dados)
            if limite and self._n > limite:
                os._exit(3)
            return self._f.write(dados)

        def __getattr__(self, nome):
            return getattr(self._f, nome)

    class Sistema(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            return Arquivo(f) if "w" in mode or "a" in mode else f

    if a.cert:
        class Dados(TLS_DTPHandler):
            # libcurl starts the TLS handshake of a data connection as soon
            # as it connects, before it sends the transfer command; pyftpdlib
            # 1.5.7 takes an idle data connection that turns readable before
            # that command for a closed one and drops it. While the handshake
            # is pending the connection is read (the handshake goes on).
            def readable(self):
                if self._ssl_accepting:
                    return True
                return super().readable()

        class Tratador(TLS_FTPHandler):
            pass
        Tratador.dtp_handler = Dados
        Tratador.certfile = a.cert
        Tratador.keyfile = a.chave
        Tratador.tls_control_required = True
        Tratador.tls_data_required = True
    else:
        class Tratador(FTPHandler):
            pass
    Tratador.authorizer = autorizador
    Tratador.abstracted_fs = Sistema
    Tratador.passive_ports = None
    Tratador.permit_foreign_addresses = False

    servidor = FTPServer(("127.0.0.1", a.porta), Tratador)
    porta = servidor.socket.getsockname()[1]

    def vigiar():
        sys.stdin.read()
        servidor.close_all()
        os._exit(0)

    threading.Thread(target=vigiar, daemon=True).start()
    print("PRONTO %d" % porta, flush=True)
    servidor.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
