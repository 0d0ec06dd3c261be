#!/usr/bin/env bash
# Encrypted against plain archives: the archive writer (lumivo_zip_bench) on
# the zip_bench corpus, plain and with AES-256 (LUMIVO_SENHA_ARQUIVO),
# alternating, RUNS times each, under /usr/bin/time -v. Prints wall time and
# peak RSS of each run, the means and the ratio encrypted/plain, and checks
# the encrypted archive with 7z (right password passes, wrong one fails).
#
#   bench/cripto_bench.sh        # BUILD=build, WORK=/tmp/lumivo_bench, RUNS=3, BANCO_MIB=300
#
# Not a test: nothing here runs in CI.
set -euo pipefail
export LC_ALL=C.UTF-8

FONTE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$FONTE/build}
WORK=${WORK:-/tmp/lumivo_bench}
RUNS=${RUNS:-3}
BANCO_MIB=${BANCO_MIB:-300}
BIN="$BUILD/bin/lumivo_zip_bench"
SENHA=${SENHA:-bench-Senha-2026}

[ -x "$BIN" ] || { echo "falta $BIN (ninja -C $BUILD lumivo_zip_bench)" >&2; exit 1; }
for t in 7z /usr/bin/time; do command -v "$t" >/dev/null || { echo "falta $t" >&2; exit 1; }; done
mkdir -p "$WORK"
CORPUS="$WORK/corpus"
if [ ! -d "$CORPUS" ]; then
  echo "== gerando o corpus em $CORPUS (banco de $BANCO_MIB MiB)"
  "$BIN" --gerar "$CORPUS" "$BANCO_MIB" >/dev/null
fi
# Warm cache for every run.
cat $(find "$CORPUS" -type f) > /dev/null

rodar() { # <modo> <n>
  local saida="$WORK/cripto-$1.zip" tempo="$WORK/cripto-$1-$2.time"
  rm -f "$saida"
  if [ "$1" = cifrado ]; then
    LUMIVO_SENHA_ARQUIVO="$SENHA" /usr/bin/time -v "$BIN" "$saida" "$CORPUS" > /dev/null 2> "$tempo"
  else
    env -u LUMIVO_SENHA_ARQUIVO /usr/bin/time -v "$BIN" "$saida" "$CORPUS" > /dev/null 2> "$tempo"
  fi
  local parede rss
  parede=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$tempo")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$tempo")
  echo "$1 $parede $rss $(stat -c %s "$saida")"
}

RES="$WORK/cripto.res"
: > "$RES"
for i in $(seq 1 "$RUNS"); do
  rodar simples "$i" | tee -a "$RES"
  rodar cifrado "$i" | tee -a "$RES"
done
awk '{ n[$1]++; p[$1] += $2; if ($3 > r[$1]) r[$1] = $3; t[$1] = $4 }
     END { for (m in n) printf "%-8s parede média %.2f s, RSS máx %.1f MB, tamanho %d bytes\n", m, p[m] / n[m], r[m], t[m];
           printf "razão de parede cifrado/simples: %.3f\n", (p["cifrado"] / n["cifrado"]) / (p["simples"] / n["simples"]) }' "$RES"

7z t -p"$SENHA" "$WORK/cripto-cifrado.zip" > /dev/null && echo "7z: arquivo cifrado íntegro com a senha"
if 7z t -p"errada" "$WORK/cripto-cifrado.zip" > /dev/null 2>&1; then
  echo "ERRO: 7z aceitou a senha errada" >&2; exit 1
fi
echo "7z: senha errada recusada"
