#!/usr/bin/env bash
# Share of the database copy and of the gbak dump that a second run could
# take, block for block, from the first run's archive: the data set of
# comum_bench.sh, a copy of the database and a dump before and after the
# simulated day of diario_bench.sh, compared by lumivo_blocos_bench under
# several block schemes (fixed blocks aligned to the pages, content-defined
# blocks of several average sizes).
#
#   ESCALA=10 WORK=/tmp/lumivo_blocos bench/blocos_medida.sh
#
# DIAS=<n> (3 by default) then repeats the day n times on another copy (the
# updates again on the newest rows, the spread ones on other rows, the new
# rows after the previous day's; a dump after each copy, as in a run) and prints, per day, the share a second run
# could take when the database copy is cut at the previous archive's block
# positions (blocks of 1 MiB the first day, a changed block recut into
# 16 KiB pages), against page blocks every day.
#
# Not a test. Needs isql-fb, gbak, python3, cmake, ninja and libdeflate-dev
# (the tool is built only when libdeflate is found).
set -euo pipefail
export LC_ALL=C.UTF-8
FONTE=$(cd "$(dirname "$0")/.." && pwd)
ESCALA=${ESCALA:-10}
WORK=${WORK:-/tmp/lumivo_blocos}
mkdir -p "$WORK"
. "$FONTE/bench/comum_bench.sh"
# The simulated day is the daily benchmark's own.
DIA=$(awk '/^simular_dia\(\) \{/,/^\}$/' "$FONTE/bench/diario_bench.sh")
eval "$DIA"
# Day <k> (1 is simular_dia itself): the rows it adds come after day k-1's.
simular_dia_k() { # <data> <k>
  local k=$2
  eval "$(sed -e "s/^simular_dia() {/simular_dia_k_() {/" \
    -e "s/I = 37;/I = $((37 + 100 * (k - 1)));/" \
    -e "s|I = \$notas + 1;|I = \$notas + $((k - 1)) * (\$notas / 100) + 1;|" \
    -e "s|WHILE (I <= \$notas + \$notas / 100)|WHILE (I <= \$notas + $k * (\$notas / 100))|" \
    -e "s|I = \$itens + 1;|I = \$itens + $((k - 1)) * (\$itens / 100) + 1;|" \
    -e "s|WHILE (I <= \$itens + \$itens / 100)|WHILE (I <= \$itens + $k * (\$itens / 100))|" <<< "$DIA")"
  simular_dia_k_ "$1"
}
DIAS=${DIAS:-3}

LAUNCHER=${LAUNCHER:-ccache}
cmake -S "$FONTE" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_TESTS=OFF \
  -DLUMIVO_BUILD_BENCH=ON -DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER" >/dev/null
ninja -C "$WORK/build" -j2 lumivo_blocos_bench >/dev/null
FERRAMENTA="$WORK/build/bin/lumivo_blocos_bench"
gerar_dados "$WORK/dados-$ESCALA"
D="$WORK/dia"
rm -rf "$D"; cp -a "$WORK/dados-$ESCALA" "$D"
dump() { gbak -b -t -user SYSDBA -password masterkey "$D/erp/ERP.FDB" "$1"; }
cp "$D/erp/ERP.FDB" "$WORK/banco-antes.fdb"; dump "$WORK/dump-antes.fbk"
simular_dia "$D"
cp "$D/erp/ERP.FDB" "$WORK/banco-depois.fdb"; dump "$WORK/dump-depois.fbk"
echo "== cópia do banco: $(stat -c %s "$WORK/banco-antes.fdb") -> $(stat -c %s "$WORK/banco-depois.fdb") bytes"
"$FERRAMENTA" "$WORK/banco-antes.fdb" "$WORK/banco-depois.fdb"
echo "== dump: $(stat -c %s "$WORK/dump-antes.fbk") -> $(stat -c %s "$WORK/dump-depois.fbk") bytes"
"$FERRAMENTA" "$WORK/dump-antes.fbk" "$WORK/dump-depois.fbk"
rm -rf "$D"

if [ "$DIAS" -gt 0 ]; then
  cp -a "$WORK/dados-$ESCALA" "$D"
  copias=("$WORK/banco-dia0.fdb")
  # Each run copies the database and then reads all of it with gbak, which
  # also clears the old record versions it meets.
  cp "$D/erp/ERP.FDB" "${copias[0]}"; dump "$WORK/dump-dia.fbk"
  for k in $(seq "$DIAS"); do
    simular_dia_k "$D" "$k"
    cp "$D/erp/ERP.FDB" "$WORK/banco-dia$k.fdb"; dump "$WORK/dump-dia.fbk"
    copias+=("$WORK/banco-dia$k.fdb")
  done
  rm -f "$WORK/dump-dia.fbk"
  echo "== $DIAS dias seguidos, cópia do banco nas posições dos blocos do dia anterior"
  "$FERRAMENTA" --dias 1024 16 "${copias[@]}"
  rm -rf "$D" "${copias[@]}"
fi
