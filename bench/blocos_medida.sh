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
# Not a test. Needs isql-fb, gbak, python3, g++ and libxxhash-dev.
set -euo pipefail
export LC_ALL=C.UTF-8
FONTE=$(cd "$(dirname "$0")/.." && pwd)
ESCALA=${ESCALA:-10}
WORK=${WORK:-/tmp/lumivo_blocos}
mkdir -p "$WORK"
. "$FONTE/bench/comum_bench.sh"
# The simulated day is the daily benchmark's own.
eval "$(awk '/^simular_dia\(\) \{/,/^\}$/' "$FONTE/bench/diario_bench.sh")"

g++ -O2 -std=c++20 -o "$WORK/lumivo_blocos_bench" "$FONTE/bench/blocos_bench.cpp" -lxxhash -ldeflate
gerar_dados "$WORK/dados-$ESCALA"
D="$WORK/dia"
rm -rf "$D"; cp -a "$WORK/dados-$ESCALA" "$D"
dump() { gbak -b -t -user SYSDBA -password masterkey "$D/erp/ERP.FDB" "$1"; }
cp "$D/erp/ERP.FDB" "$WORK/banco-antes.fdb"; dump "$WORK/dump-antes.fbk"
simular_dia "$D"
cp "$D/erp/ERP.FDB" "$WORK/banco-depois.fdb"; dump "$WORK/dump-depois.fbk"
echo "== cópia do banco: $(stat -c %s "$WORK/banco-antes.fdb") -> $(stat -c %s "$WORK/banco-depois.fdb") bytes"
"$WORK/lumivo_blocos_bench" "$WORK/banco-antes.fdb" "$WORK/banco-depois.fdb"
echo "== dump: $(stat -c %s "$WORK/dump-antes.fbk") -> $(stat -c %s "$WORK/dump-depois.fbk") bytes"
"$WORK/lumivo_blocos_bench" "$WORK/dump-antes.fbk" "$WORK/dump-depois.fbk"
