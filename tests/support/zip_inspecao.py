"""Reads a ZIP archive with the system Python's zipfile, independently of the
program's own reader (tests only).

Usage: zip_inspecao.py ARQUIVO [--extrair NOME DESTINO]

Prints one JSON object (ASCII, non-ASCII names escaped):
  {"testzip": null or the first bad entry,
   "entradas": [{"nome": ..., "bruto": hex of the name's bytes as stored,
                 "tamanho": ..., "sha256": ..., "utf8": true/false}]}
in the order of the central directory. With --extrair, the entry NOME is
also written to the file DESTINO. Exit code 0 when the archive could be
opened, 1 otherwise.
"""

import hashlib
import json
import sys
import zipfile


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 4) or (len(args) == 4 and args[1] != "--extrair"):
        sys.stderr.write(__doc__)
        return 2
    try:
        with zipfile.ZipFile(args[0]) as z:
            resultado = {"testzip": z.testzip(), "entradas": []}
            for info in z.infolist():
                dados = z.read(info)
                utf8 = bool(info.flag_bits & 0x800)
                # zipfile decodes a name without the UTF-8 flag as CP437,
                # which maps every byte: encoding back gives the stored bytes.
                bruto = info.orig_filename.encode("utf-8" if utf8 else "cp437")
                resultado["entradas"].append({
                    "nome": info.filename,
                    "bruto": bruto.hex(),
                    "tamanho": info.file_size,
                    "sha256": hashlib.sha256(dados).hexdigest(),
                    "utf8": utf8,
                })
            if len(args) == 4:
                with open(args[3], "wb") as f:
                    f.write(z.read(args[2]))
    except Exception as e:  # noqa: BLE001 - reported to the test
        sys.stderr.write("%s: %s\n" % (type(e).__name__, e))
        return 1
    sys.stdout.write(json.dumps(resultado, ensure_ascii=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
