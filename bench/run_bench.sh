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
#   PERF=1 ...                              # also a perf profile of each run in $WORK
#   COMPARAR=reuso bench/run_bench.sh       # current tree only: a first run ("primeira"), then
#                                           # 1 % of the folder files changed, then a second run
#                                           # ("segunda") that reuses the unchanged entries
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
COMPARAR=${COMPARAR:-}           # "cripto": plain against encrypted; "reuso": first and second run; current tree only

for t in isql-fb gbak python3 git cmake ninja /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "falta $t" >&2; exit 1; }
done
mkdir -p "$WORK"
DADOS="$WORK/dados-$ESCALA"

# ---------------------------------------------------------------- builds
construir() { # <source dir> <build dir>
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_TESTS=OFF \
    -DLUMIVO_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER" >/dev/null
  ninja -C "$2" -j2 LumivoBackup >/dev/null
}
ANTIGO_SRC="$WORK/fonte-antiga"
BASE_ID=$(git -C "$FONTE" rev-parse "$BASE^{commit}")
SO_ATUAL=0
if [ "$COMPARAR" = cripto ] || [ "$COMPARAR" = reuso ]; then SO_ATUAL=1; fi
if [ "$SO_ATUAL" = 0 ] && [ "$(cat "$ANTIGO_SRC/.base" 2>/dev/null)" != "$BASE_ID" ]; then
  rm -rf "$ANTIGO_SRC" "$WORK/build-antigo"
  mkdir -p "$ANTIGO_SRC"
  git -C "$FONTE" archive "$BASE_ID" | tar -x -C "$ANTIGO_SRC"
  echo "$BASE_ID" > "$ANTIGO_SRC/.base"
fi
if [ "$SO_ATUAL" = 1 ]; then
  echo "== compilando só o atual ($(git -C "$FONTE" rev-parse --short HEAD)): modo $COMPARAR"
  construir "$FONTE" "$WORK/build-atual"
else
  echo "== compilando o programa em $BASE (antigo) e o atual ($(git -C "$FONTE" rev-parse --short HEAD), árvore de trabalho)"
  construir "$ANTIGO_SRC" "$WORK/build-antigo"
  construir "$FONTE" "$WORK/build-atual"
fi

# ---------------------------------------------------------------- data set
fazer_banco() { # <path> — ERP-like database: 16 KB pages, item rows, XML blobs, old record versions
  local alvo=$1 itens=$((1600000 * ESCALA / 100)) notas=$((40000 * ESCALA / 100))
  local sql; sql=$(mktemp)
  cat > "$sql" <<SQL
SET SQL DIALECT 3;
SET NAMES UTF8;
CREATE DATABASE '$alvo' USER 'SYSDBA' PASSWORD 'masterkey' PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;
CREATE TABLE NOTAS (ID INTEGER NOT NULL PRIMARY KEY, NUMERO INTEGER, EMISSAO TIMESTAMP,
  CHAVE VARCHAR(44), TOTAL NUMERIC(15,2), XML BLOB SUB_TYPE TEXT);
CREATE TABLE ITENS (ID INTEGER NOT NULL PRIMARY KEY, ID_NOTA INTEGER, CODIGO VARCHAR(20),
  DESCRICAO VARCHAR(120), NCM VARCHAR(10), CFOP VARCHAR(5), QTD NUMERIC(15,4), PRECO NUMERIC(15,2),
  ALTERADO TIMESTAMP);
CREATE INDEX IX_ITENS_NOTA ON ITENS (ID_NOTA);
CREATE INDEX IX_ITENS_CODIGO ON ITENS (CODIGO);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE I INTEGER = 1;
BEGIN
  WHILE (I <= $itens) DO BEGIN
    INSERT INTO ITENS VALUES (:I, MOD(:I, $notas) + 1, 'P' || LPAD(CAST(RAND() * 99999 AS INTEGER), 6, '0'),
      'PRODUTO ' || CAST(RAND() * 5000 AS INTEGER) || ' MARCA ' || CAST(RAND() * 300 AS INTEGER) || ' UN CX',
      LPAD(CAST(RAND() * 99999999 AS INTEGER), 8, '0'), '5' || LPAD(CAST(RAND() * 999 AS INTEGER), 3, '0'),
      RAND() * 100, RAND() * 1000, DATEADD(MINUTE, -:I, TIMESTAMP '2024-12-31 23:59:00'));
    I = I + 1;
  END
END^
COMMIT^
EXECUTE BLOCK AS
  DECLARE I INTEGER = 1;
  DECLARE J INTEGER;
  DECLARE X VARCHAR(16000) CHARACTER SET ASCII;
BEGIN
  WHILE (I <= $notas) DO BEGIN
    X = '<?xml version="1.0" encoding="UTF-8"?><nfeProc versao="4.00"><NFe><infNFe Id="NFe'
      || LPAD(:I, 44, '0') || '"><ide><cUF>35</cUF><nNF>' || :I || '</nNF><dhEmi>2024-'
      || LPAD(MOD(:I, 12) + 1, 2, '0') || '-10T10:00:00-03:00</dhEmi></ide>';
    J = 0;
    WHILE (J < 34) DO BEGIN
      X = X || '<det nItem="' || (J + 1) || '"><prod><cProd>' || CAST(RAND() * 999999 AS INTEGER)
        || '</cProd><xProd>PRODUTO ' || CAST(RAND() * 5000 AS INTEGER) || ' MARCA '
        || CAST(RAND() * 300 AS INTEGER) || '</xProd><NCM>' || CAST(RAND() * 99999999 AS INTEGER)
        || '</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>' || CAST(RAND() * 100 AS NUMERIC(15,4))
        || '</qCom><vUnCom>' || CAST(RAND() * 1000 AS NUMERIC(15,2)) || '</vUnCom></prod><imposto><ICMS><CST>00</CST><vBC>'
        || CAST(RAND() * 1000 AS NUMERIC(15,2)) || '</vBC><pICMS>18.00</pICMS></ICMS></imposto></det>';
      J = J + 1;
    END
    INSERT INTO NOTAS VALUES (:I, :I, DATEADD(MINUTE, -:I, TIMESTAMP '2024-12-31 23:59:00'),
      LPAD(:I, 44, '0'), RAND() * 10000, :X || '</infNFe></NFe></nfeProc>');
    I = I + 1;
  END
END^
COMMIT^
SET TERM ;^
-- Old record versions left behind: updated and deleted rows that nobody has read since.
UPDATE ITENS SET PRECO = PRECO * 1.05, ALTERADO = CURRENT_TIMESTAMP WHERE MOD(ID, 3) = 0;
COMMIT;
DELETE FROM ITENS WHERE MOD(ID, 10) = 1;
COMMIT;
UPDATE NOTAS SET XML = XML || '<!-- reemitida -->' WHERE MOD(ID, 5) = 0;
COMMIT;
SQL
  isql-fb -q -bail -i "$sql" >/dev/null
  rm -f "$sql"
}

if [ ! -f "$DADOS/pronto" ]; then
  echo "== gerando os dados em $DADOS (ESCALA=$ESCALA %)"
  rm -rf "$DADOS"
  mkdir -p "$DADOS/erp"
  fazer_banco "$DADOS/erp/ERP.FDB"
  python3 - "$DADOS/pastas" "$ESCALA" <<'PY'
import os, random, sys
raiz, escala = sys.argv[1], int(sys.argv[2]) / 100
r = random.Random(2024)
palavras = [b"cliente", b"produto", b"valor", b"nota", b"fiscal", b"emitente", b"destino",
            b"imposto", b"ICMS", b"quantidade", b"unidade", b"total", b"estoque", b"pedido"]
def texto(n):
    partes, t = [], 0
    while t < n:
        p = r.choice(palavras) + b";" + str(r.randrange(10**6)).encode() + (b"\n" if r.random() < .12 else b" ")
        partes.append(p); t += len(p)
    return b"".join(partes)[:n]
def binario(n):  # executable-like: half text, half noise
    return b"".join(texto(4096) if r.random() < .5 else r.randbytes(4096) for _ in range(n // 4096 + 1))[:n]
def nfe(i):
    itens = b"".join(b'<det nItem="%d"><prod><cProd>%d</cProd><xProd>PRODUTO %d</xProd><NCM>%08d</NCM>'
                     b'<vUnCom>%d.%02d</vUnCom></prod></det>' % (j + 1, r.randrange(10**6), r.randrange(5000),
                     r.randrange(10**8), r.randrange(1000), r.randrange(100)) for j in range(r.randrange(10, 120)))
    assinatura = r.randbytes(r.randrange(1500, 3000)).hex().encode()
    return b'<?xml version="1.0"?><nfeProc><NFe><infNFe Id="NFe%044d">%s</infNFe><Signature>%s</Signature></NFe></nfeProc>' % (i, itens, assinatura)
def gravar(caminho, dados):
    os.makedirs(os.path.dirname(caminho), exist_ok=True)
    with open(caminho, "wb") as f:
        f.write(dados)
n = lambda x: max(1, int(x * escala))
# Group 1: the system folder: programs, libraries, reports, a few big files.
for i in range(n(500)):
    gravar(f"{raiz}/Sistema/bin/modulo{i:04d}.dll", binario(r.randrange(20_000, 400_000)))
for i in range(n(8)):
    gravar(f"{raiz}/Sistema/dados/tabela{i}.dat", texto(8_000_000))
for i in range(n(1400)):
    gravar(f"{raiz}/Sistema/relatorios/rel{i:04d}.fr3", texto(r.randrange(2_000, 40_000)))
# Group 2: documents: PDFs (noise) and spreadsheets.
for i in range(n(400)):
    gravar(f"{raiz}/Documentos/pdf/doc{i:04d}.pdf", b"%PDF-1.4\n" + r.randbytes(r.randrange(20_000, 200_000)))
for i in range(n(1500)):
    gravar(f"{raiz}/Documentos/planilhas/p{i:04d}.csv", texto(r.randrange(1_000, 20_000)))
# Fiscal documents: NF-e XMLs by month.
for i in range(n(8000)):
    gravar(f"{raiz}/NFE/2024-{i % 12 + 1:02d}/{i:06d}-nfe.xml", nfe(i))
PY
  touch "$DADOS/pronto"
fi
echo "== banco: $(stat -c %s "$DADOS/erp/ERP.FDB") bytes; pastas: $(find "$DADOS/pastas" -type f | wc -l) arquivos, $(du -sb "$DADOS/pastas" | cut -f1) bytes"
echo "== CPUs: $(nproc)   carga: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- one run
lit() { local s=${1//\'/\'\'}; printf "'%s'" "$s"; }
sql_programa() { # <database> <statement>...
  local db=$1; shift
  { echo "CONNECT '$db' USER 'SYSDBA' PASSWORD 'x';"; printf '%s\n' "$@"; echo "COMMIT;"; } | isql-fb -q -bail
}

# Prints: wall_ms status cpu_user cpu_sys max_rss_kib zip_bytes db_zip_bytes
rodar() { # <antigo|atual|primeira|segunda> <n>
  local qual=$1 n=$2 d="$WORK/execucao"
  # The second run keeps the first one's program, working folder (the reuse
  # index) and destinations: it finds its archives there.
  local esperados=1
  if [ "$qual" = segunda ]; then
    esperados=2
  else
    rm -rf "$d"
    mkdir -p "$d/programa" "$d/trabalho" "$d/destino1" "$d/destino2"
  fi
  local build=$qual cifra="CRIPTOGRAFAR_BACKUP = 'N'"
  if [ "$SO_ATUAL" = 1 ]; then
    build=atual
    [ "$COMPARAR" = cripto ] && [ "$qual" = atual ] && cifra="CRIPTOGRAFAR_BACKUP = 'S', SENHA_BACKUP = 'senha-do-bench-2024'"
  fi
  if [ "$qual" != segunda ]; then
    cp "$WORK/build-$build/bin/LumivoBackup" "$d/programa/"
    "$FONTE/db/create-db.sh" "$d/programa/LumivoBackup.fdb" >/dev/null
    sql_programa "$d/programa/LumivoBackup.fdb" \
      "UPDATE TB_CONFIG SET NOME_EMPRESA = 'Bench', MANTER_BACKUPS_QTD = 10, VERIFICAR_ZIP = 'S', EMAIL_ATIVO = 'N',
         PASTA_TEMP = $(lit "$d/trabalho"), GBAK_PATH = '/usr/bin/gbak', GBAK_HOST = '',
         GBAK_BANCO_PATH = $(lit "$DADOS/erp/ERP.FDB"), GBAK_USUARIO = 'SYSDBA', GBAK_SENHA = 'masterkey',
         RCLONE_PATH = '', RCLONE_REMOTE = '', $cifra WHERE ID = 1;" \
      "UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = $(lit "$d/destino1"), ATIVO = 'S' WHERE ORDEM = 1;" \
      "UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = $(lit "$d/destino2"), ATIVO = 'S' WHERE ORDEM = 2;" \
      "UPDATE TB_DESTINOS SET ATIVO = 'N' WHERE ORDEM >= 3;" \
      "INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) VALUES (1, $(lit "$DADOS/pastas/Sistema"), 'S', '', 'S');" \
      "INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) VALUES (2, $(lit "$DADOS/pastas/Documentos"), 'S', '', 'S');" \
      "UPDATE TB_PASTAS_DOCS SET ATIVO = 'N';" \
      "UPDATE TB_PASTAS_DOCS SET ATIVO = 'S', CAMINHO = $(lit "$DADOS/pastas/NFE") WHERE TIPO = 'NFE';"
  fi

  # The page cache holds the data for every run alike.
  cat "$DADOS/erp/ERP.FDB" > /dev/null
  find "$DADOS/pastas" -type f -exec cat {} + > /dev/null

  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    /usr/bin/time -v -o "$d/time.txt" "$d/programa/LumivoBackup" /backup > "$d/saida.txt" 2>&1 &
  local tempo=$! programa=""
  for _ in $(seq 100); do
    programa=$(pgrep -P "$tempo" || true)
    [ -n "$programa" ] && break
    sleep 0.05
  done
  [ -n "$programa" ] || { echo "o programa não partiu" >&2; cat "$d/saida.txt" >&2; exit 1; }
  # PERF=1: a profile of the program for "perf report -i $WORK/perf-<qual>-<n>.data".
  [ -n "${PERF:-}" ] && { perf record -q -F 499 -g -p "$programa" -o "$WORK/perf-$qual-$n.data" >/dev/null 2>&1 & }
  # The run is over when both destinations hold both archives and the
  # working folder, emptied last, is empty again (but for the reuse index).
  local fim=0
  contar() { ls "$@" 2>/dev/null | wc -l; }
  for _ in $(seq 36000); do
    if [ "$(contar "$d"/destino1/LumivoBackup_*.zip)" = $esperados ] && [ "$(contar "$d"/destino2/LumivoBackup_*.zip)" = $esperados ] &&
       [ "$(contar "$d"/destino1/LumivoGBak_*.zip)" = $esperados ] && [ "$(contar "$d"/destino2/LumivoGBak_*.zip)" = $esperados ] &&
       [ -z "$(ls -A "$d/trabalho" | grep -vx '.LumivoBackup-reuso.idx')" ]; then
      fim=1; break
    fi
    kill -0 "$programa" 2>/dev/null || break
    sleep 0.1
  done
  sleep 1 # the history row and the log are closed right after the cleanup
  kill -TERM "$programa" 2>/dev/null || true
  wait "$tempo" || true
  [ "$fim" = 1 ] || { echo "a execução não terminou ($qual $n)" >&2; cat "$d/saida.txt" >&2; }

  local linha
  linha=$(sql_programa "$d/programa/LumivoBackup.fdb" "SET HEADING OFF;" \
    "SELECT DATEDIFF(MILLISECOND FROM DT_INICIO TO DT_FIM), STATUS FROM TB_HISTORICO ORDER BY ID DESC;" | awk 'NF {print $1, $2; exit}')
  local user sys rss
  user=$(awk -F': ' '/User time/ {print $2}' "$d/time.txt")
  sys=$(awk -F': ' '/System time/ {print $2}' "$d/time.txt")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$d/time.txt")
  local zip banco
  local novo novobanco
  novo=$(ls -t "$d"/destino1/LumivoBackup_*.zip 2>/dev/null | head -1)
  novobanco=$(ls -t "$d"/destino1/LumivoGBak_*.zip 2>/dev/null | head -1)
  zip=$(stat -c %s "$novo" 2>/dev/null || true)
  banco=$(stat -c %s "$novobanco" 2>/dev/null || true)
  # Both destinations must hold the same bytes.
  cmp -s "$novo" "$d/destino2/$(basename "$novo")" || echo "destinos diferentes ($qual $n)" >&2
  if [ "$COMPARAR" = reuso ]; then
    # What the second run took from the first archive, and a reader of its own.
    sql_programa "$d/programa/LumivoBackup.fdb" "SET HEADING OFF;" \
      "SELECT MENSAGEM FROM TB_LOGS WHERE MENSAGEM STARTING 'Arquivos sem alteração copiados' ORDER BY ID DESC ROWS 1;" \
      | awk 'NF' | sed "s/^/   ($qual $n) /" >&2
    # The folders' part of the run: from the start of the archive stage to
    # the last fiscal folder (the database copy follows).
    sql_programa "$d/programa/LumivoBackup.fdb" "SET HEADING OFF;" \
      "SELECT DATEDIFF(MILLISECOND FROM (SELECT MAX(DT_EVENTO) FROM TB_LOGS WHERE MENSAGEM = 'Iniciando compactação das pastas do ERP...')
         TO (SELECT MAX(DT_EVENTO) FROM TB_LOGS WHERE MENSAGEM STARTING 'Docs fiscais NFE:')) FROM RDB\$DATABASE;" \
      | awk 'NF {print "   ('"$qual $n"') pastas: " $1 " ms"}' >&2
    unzip -tq "$novo" >/dev/null || echo "unzip -t falhou ($qual $n)" >&2
  fi
  echo "$linha ${user:-?} ${sys:-?} ${rss:-?} ${zip:-0} ${banco:-0}"
}

# ---------------------------------------------------------------- runs
RES="$WORK/resultados-$ESCALA.txt"
: > "$RES"
# A simulated day for the reuse mode: 1 % of the folder files get a line
# more (new content, size and date), a different 1 % each repetition.
mudar_pastas() { # <n>
  python3 - "$DADOS/pastas" "$1" <<'PY'
import os, random, sys
raiz, n = sys.argv[1], int(sys.argv[2])
arquivos = sorted(os.path.join(p, a) for p, _, nomes in os.walk(raiz) for a in nomes)
for caminho in random.Random(n).sample(arquivos, max(1, len(arquivos) // 100)):
    with open(caminho, "ab") as f:
        f.write(b"\nalterado no dia %d\n" % n)
PY
}
QUAIS="antigo atual"
[ "$COMPARAR" = reuso ] && QUAIS="primeira segunda"
for n in $(seq "$RUNS"); do
  for qual in $QUAIS; do
    [ "$qual" = segunda ] && mudar_pastas "$n"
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
    if (n["primeira"] && n["segunda"]) printf "razão de parede segunda/primeira: %.3f\n", (ms["segunda"]/n["segunda"]) / (ms["primeira"]/n["primeira"])
    if (n["antigo"] && n["atual"]) printf "razão de parede atual/antigo: %.3f\n", (ms["atual"]/n["atual"]) / (ms["antigo"]/n["antigo"])
  }' "$RES"
