"""Local SMTP server for the e-mail tests (aiosmtpd, loopback only).

Usage: smtp_servidor.py --pasta DIR [--porta N] [--cert PEM --chave KEY]
                        [--usuario NAME]

--porta 0 (default) picks a free port. When ready it prints "PRONTO <port>".
--cert/--chave: offer STARTTLS and refuse everything else until it is done.
--usuario: require AUTH (LOGIN/PLAIN); the password comes from the
           environment variable LUMIVO_SMTP_SENHA, never from the command line.
Without --cert the server speaks plain SMTP only (no STARTTLS offered).

Every message accepted is written to DIR/msg_<n>.json (envelope, TLS state,
login, decoded headers and body, raw data); every AUTH attempt is appended
to DIR/auth.txt as "<mechanism> <login> <ok|falha>". The server stops when
its standard input is closed.
"""

import argparse
import asyncio
import email
import email.policy
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Guardiao:
    def __init__(self, pasta):
        self.pasta = pasta
        self.contador = 0

    async def handle_DATA(self, server, session, envelope):
        self.contador += 1
        bruto = envelope.original_content or envelope.content
        if isinstance(bruto, str):
            bruto = bruto.encode("utf-8", "surrogateescape")
        msg = email.message_from_bytes(bruto, policy=email.policy.default)
        corpo = None
        parte = msg.get_body(preferencelist=("html", "plain"))
        if parte is not None:
            corpo = parte.get_content()
        registro = {
            "de": envelope.mail_from,
            "para": list(envelope.rcpt_tos),
            "tls": session.ssl is not None,
            "login": (session.auth_data.login.decode("utf-8", "replace")
                      if isinstance(session.auth_data, LoginPassword) else None),
            "assunto": str(msg["Subject"]) if msg["Subject"] is not None else None,
            "assunto_bruto": _cabecalho_bruto(bruto, b"Subject"),
            "from_nome": msg["From"].addresses[0].display_name if msg["From"] else None,
            "from_endereco": msg["From"].addresses[0].addr_spec if msg["From"] else None,
            "to": [a.addr_spec for a in msg["To"].addresses] if msg["To"] else [],
            "content_type": msg.get_content_type(),
            "charset": msg.get_content_charset(),
            "cte": str(msg.get("Content-Transfer-Encoding", "")),
            "mime_version": str(msg.get("MIME-Version", "")),
            "date": str(msg.get("Date", "")),
            "date_valida": msg["Date"] is not None and msg["Date"].datetime is not None,
            "message_id": str(msg.get("Message-ID", "")),
            "cabecalhos": list(msg.keys()),
            "multiparte": msg.is_multipart(),
            "defeitos": [type(d).__name__ for d in msg.defects] + [
                type(d).__name__ for k in msg.keys() for d in getattr(msg[k], "defects", ())],
            "corpo": corpo,
            "bruto": bruto.decode("utf-8", "replace"),
        }
        destino = os.path.join(self.pasta, "msg_%d.json" % self.contador)
        temporario = destino + ".tmp"
        with open(temporario, "w", encoding="utf-8") as f:
            json.dump(registro, f, ensure_ascii=False)
        os.replace(temporario, destino)
        return "250 OK"


def _cabecalho_bruto(bruto, nome):
    """Raw value of a header, unfolded lines kept as they came."""
    cabecalhos = bruto.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    valor = None
    for linha in cabecalhos:
        if valor is not None:
            if linha[:1] in (b" ", b"\t"):
                valor.append(linha.decode("ascii", "replace"))
                continue
            break
        if linha.lower().startswith(nome.lower() + b":"):
            valor = [linha[len(nome) + 1:].decode("ascii", "replace")]
    return valor


class Autenticador:
    def __init__(self, pasta, usuario, senha):
        self.pasta = pasta
        self.usuario = usuario.encode("utf-8")
        self.senha = senha.encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == self.usuario and auth_data.password == self.senha)
        login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else "-"
        with open(os.path.join(self.pasta, "auth.txt"), "a", encoding="utf-8") as f:
            f.write("%s %s %s\n" % (mechanism, login, "ok" if ok else "falha"))
        # handled=False makes aiosmtpd answer 535 itself.
        return AuthResult(success=True, auth_data=auth_data) if ok else AuthResult(success=False, handled=False)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    p.add_argument("--porta", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--chave")
    p.add_argument("--usuario")
    a = p.parse_args()

    contexto = None
    if a.cert:
        contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        contexto.load_cert_chain(a.cert, a.chave)

    opcoes = {
        "hostname": "teste.local",
        "tls_context": contexto,
        "require_starttls": contexto is not None,
    }
    if a.usuario:
        senha = os.environ.get("LUMIVO_SMTP_SENHA", "")
        opcoes["authenticator"] = Autenticador(a.pasta, a.usuario, senha)
        opcoes["auth_required"] = True
        opcoes["auth_require_tls"] = contexto is not None
    else:
        opcoes["auth_require_tls"] = False

    guardiao = Guardiao(a.pasta)
    laco = asyncio.new_event_loop()
    asyncio.set_event_loop(laco)
    servidor = laco.run_until_complete(
        laco.create_server(lambda: SMTP(guardiao, **opcoes), host="127.0.0.1", port=a.porta))
    porta = servidor.sockets[0].getsockname()[1]

    def parar(*_):
        laco.stop()

    def vigiar_entrada():
        # The parent holds our standard input open while it wants us alive.
        while sys.stdin.buffer.read1(4096):
            pass
        laco.call_soon_threadsafe(parar)

    threading.Thread(target=vigiar_entrada, daemon=True).start()
    laco.add_signal_handler(signal.SIGTERM, parar)
    print("PRONTO %d" % porta, flush=True)
    try:
        laco.run_forever()
    finally:
        servidor.close()


if __name__ == "__main__":
    main()
