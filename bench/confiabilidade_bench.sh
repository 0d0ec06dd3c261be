#!/usr/bin/env bash
# Cost of the consistent database copy (nbackup -L, copy, -N, -F) against the
# plain copy, and of the test restore (gbak -c + row counts) against the dump
# (gbak -b -g), on a database of about 1 GB made here with isql EXECUTE BLOCK
# loops. Not part of CI.
#
#   bench/confiabilidade_bench.sh              # BUILD=build WORK=/tmp/lumivo_conf_bench RODADAS=3 BANCO_MIB=1024
set -euo pipefail

dir=$(cd "$(dirname "$0")" && pwd)
BUILD=${BUILD:-$dir/../build}
WORK=${WORK:-/tmp/lumivo_conf_bench}
RODADAS=${RODADAS:-3}
BANCO_MIB=${BANCO_MIB:-1024}
BIN=${BIN:-$BUILD/bin/lumivo_conf_bench}
export LC_ALL=C.UTF-8 ISC_USER=SYSDBA ISC_PASSWORD=masterkey

for t in isql-fb gbak nbackup gfix; do
  command -v "$t" >/dev/null || { echo "falta $t (firebird3.0-utils)" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "falta $BIN (ninja -C $BUILD lumivo_conf_bench)" >&2; exit 1; }

mkdir -p "$WORK/trabalho"
banco=$WORK/erp.fdb
if [ ! -f "$banco" ]; then
  echo "== criando $banco (~${BANCO_MIB} MiB)"
  # Rows of ~1 KB in batches of 100,000 per transaction; forced writes off
  # while loading, back on afterwards as an ERP database has them.
  lotes=$(( BANCO_MIB * 1024 / 100000 + 1 ))
  {
    echo "CREATE DATABASE '$banco' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"
    echo "CREATE TABLE MOVIMENTO (ID BIGINT NOT NULL PRIMARY KEY, CLIENTE INTEGER, VALOR NUMERIC(15,2), HISTORICO VARCHAR(1000));"
    echo "CREATE INDEX IX_MOV_CLIENTE ON MOVIMENTO (CLIENTE);"
    echo "COMMIT;"
  } | isql-fb -q
  gfix -write async "$banco"
  for ((l = 0; l < lotes; l++)); do
    cat <<SQL | isql-fb -q "$banco"
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE I INTEGER = 0;
  DECLARE B BIGINT;
BEGIN
  B = $l * 100000;
  WHILE (I < 100000) DO BEGIN
    INSERT INTO MOVIMENTO VALUES (:B + :I, MOD(:I, 5000), :I * 1.25,
      LPAD(UUID_TO_CHAR(GEN_UUID()), 1000, UUID_TO_CHAR(GEN_UUID()) || ' historico do movimento '));
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
    tam=$(stat -c %s "$banco")
    [ "$tam" -ge $(( BANCO_MIB * 1024 * 1024 )) ] && break
  done
  gfix -write sync "$banco"
fi
echo "== banco: $(du -h "$banco" | cut -f1), $RODADAS rodadas (mediana)"
"$BIN" "$banco" "$WORK/trabalho" "$(command -v gbak)" "$(command -v nbackup)" "$RODADAS"
