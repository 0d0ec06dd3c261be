#!/usr/bin/env bash
# Event log and dashboard query benchmark: builds a database shaped like a
# busy installation (150 000 log entries over 60 days, 4 000 runs over two
# years), times the data module's loads and summaries in-process
# (lumivo_store_bench) and shows the plans Firebird picks. Then it repeats the
# log measurements on copies with other index sets, to show what each does.
#
#   bench/store_bench.sh                  # uses /work/build-bench, /tmp/lumivo_store_bench
#   BUILD=/path/to/build WORK=/tmp/x REPS=50 VARIANTES=0 bench/store_bench.sh
#
# The build dir must have lumivo_store_bench built in Release, e.g.
#   cmake -S . -B /work/build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_APP=OFF
#   ninja -C /work/build-bench lumivo_store_bench
# The database is made fresh on every run: the queries count back from
# CURRENT_TIMESTAMP, so the dates must be recent.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-/work/build-bench}
WORK=${WORK:-/tmp/lumivo_store_bench}
REPS=${REPS:-50}
VARIANTES=${VARIANTES:-1}
BIN=${BIN:-$BUILD/bin/lumivo_store_bench}

# isql converts file names with the locale; the embedded engine needs a user
# name but no password.
export LC_ALL=C.UTF-8
export ISC_USER=SYSDBA

ISQL=$(command -v isql-fb || command -v isql || true)
[ -n "$ISQL" ] || { echo "falta isql-fb (firebird3.0-utils)" >&2; exit 1; }
[ -x "$BIN" ] || { echo "falta $BIN (compile lumivo_store_bench)" >&2; exit 1; }

mkdir -p "$WORK"
cd "$WORK"
rm -f ./*.fdb

echo "== máquina: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "== Firebird: $(dpkg-query -W -f='${Version}' firebird3.0-server-core 2>/dev/null || echo '?')," \
     "Qt: $(dpkg-query -W -f='${Version}' libqt6sql6-ibase 2>/dev/null || echo '?')"

echo "== criando e enchendo base.fdb"
"$SRC/db/create-db.sh" "$WORK/base.fdb" >/dev/null
"$BIN" --encher "$WORK/base.fdb"

# The statements as the driver sends them (each named parameter becomes "?").
cat > planos.sql <<'EOF'
SET PLANONLY ON;
SELECT ID, ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS WHERE (? = 0 OR ID_HISTORICO = ?)   AND (CAST(? AS VARCHAR(10)) = '' OR NIVEL = ?)   AND DT_EVENTO >= DATEADD(DAY, ?, CURRENT_TIMESTAMP) ORDER BY DT_EVENTO DESC ROWS 500;
SELECT ID, ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS WHERE (? = 0 OR ID_HISTORICO = ?)   AND NIVEL = ?   AND DT_EVENTO >= DATEADD(DAY, ?, CURRENT_TIMESTAMP) ORDER BY NIVEL DESC, DT_EVENTO DESC ROWS 500;
SELECT CAST(DT_INICIO AS DATE) AS DATA_BACKUP,   COUNT(*) AS TOTAL,   SUM(CASE WHEN STATUS = 'SUCESSO' THEN 1 ELSE 0 END) AS SUCESSOS,   SUM(CASE WHEN STATUS = 'FALHA'   THEN 1 ELSE 0 END) AS FALHAS,   MAX(TAMANHO_ZIP_BYTES) AS MAIOR_ZIP FROM TB_HISTORICO WHERE DT_INICIO >= DATEADD(DAY, -30, CURRENT_TIMESTAMP) GROUP BY CAST(DT_INICIO AS DATE) ORDER BY 1 DESC;
SELECT FIRST 1 DT_INICIO FROM TB_HISTORICO ORDER BY DT_INICIO DESC;
SELECT COUNT(*) FROM TB_HISTORICO WHERE DT_INICIO >= DATEADD(DAY, -30, CURRENT_TIMESTAMP)   AND STATUS = 'SUCESSO';
SELECT ID FROM TB_HISTORICO WHERE DT_INICIO >= DATEADD(DAY, ?, CURRENT_TIMESTAMP) ORDER BY DT_INICIO DESC;
EOF
rotulos=("CarregarLogs" "CarregarLogs, nível como NIVEL = ? (alternativa)" "CarregarDashboard"
         "UltimoBackup/UltimoStatus" "TotalBackupsMes/TotalFalhasMes" "CarregarHistorico")
planos() { # banco [quantos]
  local i=0 max=${2:-99} lista
  lista=$("$ISQL" -q -i planos.sql "$1" | grep '^PLAN')
  while IFS= read -r plano && [ "$i" -lt "$max" ]; do
    printf '   %-52s %s\n' "${rotulos[$i]}:" "$plano"
    i=$((i + 1))
  done <<< "$lista"
}

echo "== planos"
planos base.fdb
echo "== medição ($REPS repetições por chamada, carga: $(cut -d' ' -f1-3 /proc/loadavg))"
"$BIN" --medir base.fdb "$REPS" --alternativa | tee base.md

[ "$VARIANTES" = 1 ] || exit 0

# Other index sets, each on a copy of the same data. Indexes created here get
# real statistics at once; created by the script on an empty table (as in the
# field) they would have none: the plans below are the same either way.
variante() {
  local nome=$1 sql=$2
  cp base.fdb "$nome.fdb"
  echo "$sql COMMIT;" | "$ISQL" -q -bail "$nome.fdb"
  echo "== variante $nome: $sql"
  planos "$nome.fdb" 1
  "$BIN" --medir "$nome.fdb" "$REPS" > "$nome.md"
  grep -E '^\| `CarregarLogs' "$nome.md"
}
variante ix_nivel "CREATE INDEX IX_LOGS_NIVEL ON TB_LOGS (NIVEL);"
variante ix_nivel_dt "CREATE INDEX IX_LOGS_NIVEL_DT ON TB_LOGS (NIVEL, DT_EVENTO);"
variante sem_ix_id_historico "DROP INDEX IX_LOGS_ID_HISTORICO;"
variante estatisticas "SET STATISTICS INDEX IX_LOGS_DT_EVENTO_DESC; SET STATISTICS INDEX IX_LOGS_DT_EVENTO;
  SET STATISTICS INDEX IX_LOGS_ID_HISTORICO; SET STATISTICS INDEX IX_LOGS_NIVEL_DT_DESC;"
