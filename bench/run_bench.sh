#!/usr/bin/env bash
# Whole-run benchmark: one complete backup ("/backup", no display) by the
# program as it was at a given commit and by the current tree, on the same
# data, alternating, RUNS times each. Prints the run's wall time (from the
# history row), the ratio new/old, CPU seconds and peak RSS of the program
# (/usr/bin/time -v) and the sizes of the archives.
#
#   bench/run_bench.sh                      # full data set (~1 GB database, ~330 MB of folders)
#   ESCALA=10 bench/run_bench.sh            # 10 % of the data set, for a quick check
#   BASE=<commit> RUNS=3 WORK=/tmp/lumivo_run_bench bench/run_bench.sh
#   COMPARAR=cripto bench/run_bench.sh      # current tree only: plain archives ("antigo")
#                                           # against encrypted ones ("atual")
#   PISO=0 bench/run_bench.sh               # skip the floor estimate
#
# The floor estimate is what the same output costs this machine when every
# core is busy all the time: the CPU seconds of gbak's dump, of our Deflate
# of the folders, of the database copy and of the dump (each at the level a
# run uses), of the full verification and of the copies, measured one by one
# and divided by the number of cores. A run cannot be faster than that.
#
# Not a test: nothing here runs in CI. Needs isql-fb, gbak, python3, git,
# cmake, ninja and /usr/bin/time. The data set is made once per ESCALA and
# kept in $WORK; both builds are Release builds in $WORK.
set -euo pipefail
export LC_ALL=C.UTF-8

FONTE=$(cd "$(dirname "$0")/.." && pwd)
BASE=${BASE:-4b461a8}
RUNS=${RUNS:-3}
ESCALA=${ESCALA:-100}            # percent of the full data set
WORK=${WORK:-/tmp/lumivo_run_bench}
LAUNCHER=${LAUNCHER:-ccache}
COMPARAR=${COMPARAR:-}           # "cripto": plain against encrypted, both by the current tree

for t in isql-fb gbak python3 git cmake ninja /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "falta $t" >&2; exit 1; }
done
mkdir -p "$WORK"
DADOS="$WORK/dados-$ESCALA"

# Builds, data set and one run of the program: shared with diario_bench.sh.
. "$FONTE/bench/comum_bench.sh"

# ---------------------------------------------------------------- builds
ANTIGO_SRC="$WORK/fonte-antiga"
BASE_ID=$(git -C "$FONTE" rev-parse "$BASE^{commit}")
if [ "$COMPARAR" != cripto ] && [ "$(cat "$ANTIGO_SRC/.base" 2>/dev/null)" != "$BASE_ID" ]; then
  rm -rf "$ANTIGO_SRC" "$WORK/build-antigo"
  mkdir -p "$ANTIGO_SRC"
  git -C "$FONTE" archive "$BASE_ID" | tar -x -C "$ANTIGO_SRC"
  echo "$BASE_ID" > "$ANTIGO_SRC/.base"
fi
if [ "$COMPARAR" = cripto ]; then
  echo "== compilando só o atual ($(git -C "$FONTE" rev-parse --short HEAD)): simples contra criptografado"
  construir "$FONTE" "$WORK/build-atual" ON
else
  echo "== compilando o programa em $BASE (antigo) e o atual ($(git -C "$FONTE" rev-parse --short HEAD), árvore de trabalho)"
  construir "$ANTIGO_SRC" "$WORK/build-antigo"
  construir "$FONTE" "$WORK/build-atual" ON
fi

# ---------------------------------------------------------------- data set
gerar_dados "$DADOS"
echo "== banco: $(stat -c %s "$DADOS/erp/ERP.FDB") bytes; pastas: $(find "$DADOS/pastas" -type f | wc -l) arquivos, $(du -sb "$DADOS/pastas" | cut -f1) bytes"
echo "== CPUs: $(nproc)   carga: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- floor
# CPU seconds (user + system) of one command, its output thrown away.
cpu_de() {
  local t; t=$(mktemp)
  /usr/bin/time -f "%U %S" -o "$t" "$@" >/dev/null 2>&1 || { echo "falhou: $*" >&2; rm -f "$t"; exit 1; }
  awk '{printf "%.2f", $1 + $2}' "$t"; rm -f "$t"
}
PISO_ARQ="$WORK/piso-$ESCALA.txt"
if [ "${PISO:-1}" != 0 ]; then
  echo "== medindo o piso (CPU de cada trabalho, um de cada vez)"
  p="$WORK/piso"; rm -rf "$p"; mkdir -p "$p/d1" "$p/d2"
  zb="$WORK/build-atual/bin/lumivo_zip_bench"
  cat "$DADOS/erp/ERP.FDB" > /dev/null
  find "$DADOS/pastas" -type f -exec cat {} + > /dev/null
  c_copia=$(cpu_de cp "$DADOS/erp/ERP.FDB" "$p/copia.fdb")
  c_gbak=$(cpu_de env ISC_USER=SYSDBA ISC_PASSWORD=masterkey sh -c 'exec gbak -b -v -t -g "$1" stdout > "$2"' gbak "$p/copia.fdb" "$p/dump.fbk")
  c_pastas=$(cpu_de env LUMIVO_NIVEL=6 "$zb" "$p/pastas.zip" "$DADOS/pastas/Sistema" "$DADOS/pastas/Documentos" "$DADOS/pastas/NFE")
  c_banco=$(cpu_de env LUMIVO_NIVEL=4 "$zb" "$p/banco.zip" "$p/copia.fdb")
  c_dump=$(cpu_de env LUMIVO_NIVEL=4 "$zb" "$p/dump.zip" "$p/dump.fbk")
  c_verif=$(cpu_de "$zb" --verificar "$p/pastas.zip" "$p/banco.zip" "$p/dump.zip")
  c_entrega=$(cpu_de sh -c 'for d in "$1/d1" "$1/d2"; do cp "$1/pastas.zip" "$1/banco.zip" "$1/dump.zip" "$d/"; done' x "$p")
  nucleos=$(nproc)
  awk -v a="$c_copia" -v b="$c_gbak" -v c="$c_pastas" -v d="$c_banco" -v e="$c_dump" -v f="$c_verif" -v g="$c_entrega" -v n="$nucleos" \
    'BEGIN { printf "%.2f\n", (a + b + c + d + e + f + g) / n }' > "$PISO_ARQ"
  echo "   CPU (s): cópia do banco $c_copia, gbak $c_gbak, pastas (nível 6) $c_pastas, banco (nível 4) $c_banco," \
       "dump (nível 4) $c_dump, verificação $c_verif, entregas $c_entrega; $nucleos núcleos"
  echo "   piso estimado: $(cat "$PISO_ARQ") s"
  rm -rf "$p"
else
  rm -f "$PISO_ARQ"
fi

# ---------------------------------------------------------------- one run
# Prints: wall_ms status cpu_user cpu_sys max_rss_kib zip_bytes db_zip_bytes
rodar() { # <antigo|atual> <n>
  local qual=$1 n=$2 d="$WORK/execucao"
  rm -rf "$d"
  local build=$qual cifra="CRIPTOGRAFAR_BACKUP = 'N'"
  if [ "$COMPARAR" = cripto ]; then
    build=atual
    [ "$qual" = atual ] && cifra="CRIPTOGRAFAR_BACKUP = 'S', SENHA_BACKUP = 'senha-do-bench-2024'"
  fi
  configurar_programa "$d" "$WORK/build-$build" "$DADOS" "$cifra"
  aquecer "$DADOS"
  executar_programa "$d" "$qual $n"
}

# ---------------------------------------------------------------- runs
RES="$WORK/resultados-$ESCALA.txt"
: > "$RES"
for n in $(seq "$RUNS"); do
  for qual in antigo atual; do
    r=$(rodar "$qual" "$n")
    echo "$qual $n $r" | tee -a "$RES"
  done
done
rm -rf "$WORK/execucao"

echo
echo "== resumo (médias de $RUNS execuções; tempo = duração da execução no histórico)"
awk '
  { q=$1; n[q]++; ms[q]+=$3; cpu[q]+=$5+$6; if ($7>rss[q]) rss[q]=$7; zip[q]=$8; db[q]=$9; st[q]=st[q] " " $4 }
  END {
    printf "%-7s %10s %10s %12s %14s %14s  %s\n", "", "parede(s)", "CPU(s)", "RSS máx(MB)", "ZIP(bytes)", "ZIP banco", "status"
    for (q in n) printf "%-7s %10.2f %10.2f %12.1f %14d %14d %s\n", q, ms[q]/n[q]/1000, cpu[q]/n[q], rss[q]/1024, zip[q], db[q], st[q]
    if (n["antigo"] && n["atual"]) printf "razão de parede atual/antigo: %.3f\n", (ms["atual"]/n["atual"]) / (ms["antigo"]/n["antigo"])
    if (piso > 0 && n["atual"]) printf "piso estimado: %.2f s; razão atual/piso: %.3f\n", piso, (ms["atual"]/n["atual"]/1000) / piso
  }' piso="$(cat "$PISO_ARQ" 2>/dev/null || echo 0)" "$RES"
