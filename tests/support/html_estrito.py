#!/usr/bin/env python3
"""Strict well-formedness check of an HTML report, printed as JSON.

Reads the file given on the command line (UTF-8, an optional byte-order mark).
Every element must be closed in order (void elements excepted), no text may
hold a bare "<" or "&", and every entity must be a known one. On success the
output is {"ok": true, "titulo": ..., "linhas": [[cell, ...], ...],
"classes": [[class, ...], ...]} with the text of each table row's cells (th
or td) as a browser reads it; otherwise {"ok": false, "erro": ...}.
"""
import json
import sys
from html.entities import name2codepoint
from html.parser import HTMLParser

VAZIOS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
          "track", "wbr"}


class Estrito(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.pilha = []
        self.linhas = []
        self.classes = []
        self.celula = None
        self.titulo = None
        self.no_titulo = False
        self.doctype = False

    def erro(self, texto):
        line, col = self.getpos()
        raise ValueError(f"{texto} (linha {line}, coluna {col})")

    def handle_decl(self, decl):
        if decl.lower() != "doctype html":
            self.erro(f"declaração inesperada: {decl}")
        self.doctype = True

    def unknown_decl(self, data):
        self.erro(f"declaração desconhecida: {data}")

    def handle_pi(self, data):
        self.erro(f"instrução de processamento: {data}")

    def handle_starttag(self, tag, attrs):
        if tag in VAZIOS:
            return
        self.pilha.append(tag)
        if tag == "tr":
            self.linhas.append([])
            self.classes.append([])
        elif tag in ("td", "th"):
            if not self.linhas:
                self.erro("célula fora de linha")
            self.celula = ""
            self.classes[-1].append(dict(attrs).get("class"))
        elif tag == "title":
            self.no_titulo = True
            self.titulo = ""

    def handle_startendtag(self, tag, attrs):
        if tag not in VAZIOS:
            self.erro(f"<{tag}/> não é um elemento vazio")

    def handle_endtag(self, tag):
        if tag in VAZIOS:
            self.erro(f"</{tag}> de elemento vazio")
        if not self.pilha or self.pilha[-1] != tag:
            self.erro(f"</{tag}> fecha {self.pilha[-1] if self.pilha else 'nada'}")
        self.pilha.pop()
        if tag in ("td", "th"):
            self.linhas[-1].append(self.celula)
            self.celula = None
        elif tag == "title":
            self.no_titulo = False

    def texto(self, t):
        if self.celula is not None:
            self.celula += t
        if self.no_titulo:
            self.titulo += t

    def handle_data(self, data):
        if "<" in data or "&" in data:
            self.erro(f"texto com '<' ou '&' sem escape: {data!r}")
        if self.pilha and self.pilha[-1] in ("style", "script"):
            return
        self.texto(data)

    def handle_entityref(self, name):
        if name not in name2codepoint:
            self.erro(f"entidade desconhecida: &{name};")
        self.texto(chr(name2codepoint[name]))

    def handle_charref(self, name):
        self.texto(chr(int(name[1:], 16)) if name[:1] in "xX" else chr(int(name)))


def main():
    with open(sys.argv[1], "rb") as f:
        bruto = f.read()
    try:
        texto = bruto.decode("utf-8-sig")
        p = Estrito()
        p.feed(texto)
        p.close()
        if not p.doctype:
            raise ValueError("sem <!DOCTYPE html>")
        if p.pilha:
            raise ValueError("elementos sem fechamento: " + ", ".join(p.pilha))
        if "script" in p.pilha or "<script" in texto.lower():
            raise ValueError("o relatório contém um script")
        print(json.dumps({"ok": True, "titulo": p.titulo, "linhas": p.linhas, "classes": p.classes},
                         ensure_ascii=False))
    except (ValueError, UnicodeDecodeError) as e:
        print(json.dumps({"ok": False, "erro": str(e)}, ensure_ascii=False))


if __name__ == "__main__":
    main()
