"""Local SFTP server with password login for the delivery tests (loopback
only), on paramiko. OpenSSH's sshd serves the key logins; it cannot check a
password without a system account, so this one does.

Usage: sftp_servidor.py --raiz DIR --chave-host KEY --usuario U [--porta N]

The password comes in the environment variable SENHA_TESTE. Paths are those of
this machine (absolute paths work as with sshd's internal-sftp); relative ones
start at --raiz. When ready it prints "PRONTO <port>"; it stops when its
standard input is closed.
"""

import argparse
import os
import socket
import sys
import threading

import paramiko
from paramiko.sftp import SFTP_OK, SFTP_FAILURE


class Servidor(paramiko.ServerInterface):
    def __init__(self, usuario, senha):
        self.usuario = usuario
        self.senha = senha

    def check_auth_password(self, username, password):
        if username == self.usuario and password == self.senha:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def criar_sftp(raiz):
    class Identificador(paramiko.SFTPHandle):
        def stat(self):
            try:
                return paramiko.SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)

    class Sftp(paramiko.SFTPServerInterface):
        def _c(self, caminho):
            return caminho if caminho.startswith("/") else os.path.join(raiz, caminho)

        def canonicalize(self, caminho):
            return os.path.normpath(self._c(caminho))

        def list_folder(self, caminho):
            try:
                p = self._c(caminho)
                saida = []
                for nome in os.listdir(p):
                    a = paramiko.SFTPAttributes.from_stat(os.lstat(os.path.join(p, nome)))
                    a.filename = nome
                    saida.append(a)
                return saida
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)

        def stat(self, caminho):
            try:
                return paramiko.SFTPAttributes.from_stat(os.stat(self._c(caminho)))
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)

        lstat = stat

        def open(self, caminho, flags, attr):
            p = self._c(caminho)
            try:
                fd = os.open(p, flags | getattr(os, "O_BINARY", 0), 0o600)
                modo = "r+b" if flags & os.O_RDWR else ("wb" if flags & os.O_WRONLY else "rb")
                if flags & os.O_WRONLY and flags & os.O_APPEND:
                    modo = "ab"
                f = os.fdopen(fd, modo)
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)
            h = Identificador(flags)
            h.filename = p
            h.readfile = f
            h.writefile = f
            return h

        def remove(self, caminho):
            try:
                os.remove(self._c(caminho))
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)
            return SFTP_OK

        def rename(self, antigo, novo):
            novo = self._c(novo)
            if os.path.exists(novo):
                return SFTP_FAILURE
            try:
                os.rename(self._c(antigo), novo)
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)
            return SFTP_OK

        def mkdir(self, caminho, attr):
            try:
                os.mkdir(self._c(caminho))
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)
            return SFTP_OK

        def rmdir(self, caminho):
            try:
                os.rmdir(self._c(caminho))
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)
            return SFTP_OK

        def chattr(self, caminho, attr):
            return SFTP_OK

    return Sftp


def atender(conexao, chave, usuario, senha, raiz):
    t = paramiko.Transport(conexao)
    t.add_server_key(chave)
    t.set_subsystem_handler("sftp", paramiko.SFTPServer, criar_sftp(raiz))
    try:
        t.start_server(server=Servidor(usuario, senha))
    except (paramiko.SSHException, EOFError, OSError):
        return


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--raiz", required=True)
    p.add_argument("--chave-host", required=True)
    p.add_argument("--usuario", required=True)
    p.add_argument("--porta", type=int, default=0)
    a = p.parse_args()
    senha = os.environ["SENHA_TESTE"]
    chave = paramiko.Ed25519Key.from_private_key_file(a.chave_host)

    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", a.porta))
    s.listen(8)

    def vigiar():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=vigiar, daemon=True).start()
    print("PRONTO %d" % s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=atender, args=(c, chave, a.usuario, senha, a.raiz), daemon=True).start()


if __name__ == "__main__":
    main()
