# shellcheck shell=bash
# Shared by run_bench.sh and diario_bench.sh: sourced, not run. The builds,
# the ERP-like data set and one run of the program ("/backup", no display).
# The sourcing script sets FONTE (the source tree), ESCALA (percent of the
# full data set), WORK and LAUNCHER.

# ---------------------------------------------------------------- builds
construir() { # <source dir> <build dir> [ON: also the archive benchmark driver]
  local bench=${3:-OFF} alvos=(LumivoBackup)
  [ "$bench" = ON ] && alvos+=(lumivo_zip_bench)
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_TESTS=OFF \
    -DLUMIVO_BUILD_BENCH="$bench" -DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER" >/dev/null
  ninja -C "$2" -j2 "${alvos[@]}" >/dev/null
}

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

gerar_dados() { # <folder> — made once per ESCALA: erp/ERP.FDB and pastas/{Sistema,Documentos,NFE}
  local DADOS=$1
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
}

# ---------------------------------------------------------------- the program
lit() { local s=${1//\'/\'\'}; printf "'%s'" "$s"; }
sql_programa() { # <database> <statement>...
  local db=$1; shift
  { echo "CONNECT '$db' USER 'SYSDBA' PASSWORD 'x';"; printf '%s\n' "$@"; echo "COMMIT;"; } | isql-fb -q -bail
}

# A new installation in <folder>: the executable of <build dir>, its own
# database, local mode, two local destinations, full verification, no cloud,
# no e-mail; it backs up <data>/erp/ERP.FDB and the folders of <data>/pastas.
configurar_programa() { # <folder> <build dir> <data> [extra TB_CONFIG assignments]
  local d=$1 build=$2 dados=$3 cifra=${4:-"CRIPTOGRAFAR_BACKUP = 'N'"}
  mkdir -p "$d/programa" "$d/trabalho" "$d/destino1" "$d/destino2"
  cp "$build/bin/LumivoBackup" "$d/programa/"
  "$FONTE/db/create-db.sh" "$d/programa/LumivoBackup.fdb" >/dev/null
  sql_programa "$d/programa/LumivoBackup.fdb" \
    "UPDATE TB_CONFIG SET NOME_EMPRESA = 'Bench', MANTER_BACKUPS_QTD = 10, VERIFICAR_ZIP = 'S', EMAIL_ATIVO = 'N',
       PASTA_TEMP = $(lit "$d/trabalho"), GBAK_PATH = '/usr/bin/gbak', GBAK_HOST = '',
       GBAK_BANCO_PATH = $(lit "$dados/erp/ERP.FDB"), GBAK_USUARIO = 'SYSDBA', GBAK_SENHA = 'masterkey',
       RCLONE_PATH = '', RCLONE_REMOTE = '', $cifra WHERE ID = 1;" \
    "UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = $(lit "$d/destino1"), ATIVO = 'S' WHERE ORDEM = 1;" \
    "UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = $(lit "$d/destino2"), ATIVO = 'S' WHERE ORDEM = 2;" \
    "UPDATE TB_DESTINOS SET ATIVO = 'N' WHERE ORDEM >= 3;" \
    "INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) VALUES (1, $(lit "$dados/pastas/Sistema"), 'S', '', 'S');" \
    "INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) VALUES (2, $(lit "$dados/pastas/Documentos"), 'S', '', 'S');" \
    "UPDATE TB_PASTAS_DOCS SET ATIVO = 'N';" \
    "UPDATE TB_PASTAS_DOCS SET ATIVO = 'S', CAMINHO = $(lit "$dados/pastas/NFE") WHERE TIPO = 'NFE';"
}

aquecer() { # <data> — the page cache holds the data for every run alike
  cat "$1/erp/ERP.FDB" > /dev/null
  find "$1/pastas" -type f -exec cat {} + > /dev/null
}

ultimo() { # <glob>... — the newest archive (the names carry the date and time)
  ls "$@" 2>/dev/null | sort | tail -1
}

# One run of the installation in <folder> ("/backup" under /usr/bin/time -v).
# The run is over when both destinations hold <n> archives of each kind and
# the working folder, emptied last, holds nothing beyond what it held before
# the run. The history row of the run is the <n>th.
# Prints: wall_ms status cpu_user cpu_sys max_rss_kib zip_bytes db_zip_bytes
executar_programa() { # <folder> <label for messages> [<n>, 1 by default]
  local d=$1 rotulo=$2 n=${3:-1}
  # The waits below use shell builtins only: a poll that starts ls, find and
  # sort ten times a second takes about half a core of a two-core machine
  # away from the run it measures.
  local restaura_nullglob; restaura_nullglob=$(shopt -p nullglob)
  shopt -s nullglob
  local espera; exec {espera}<> <(:)
  pausa() { read -r -t "$1" -u "$espera" _ || true; }
  # The reuse indexes of the last approved archives stay in the working
  # folder and are replaced by each run: they are not working files.
  trabalho() {
    local f lista=""
    for f in "$d/trabalho"/* "$d/trabalho"/.[!.]*; do
      case ${f##*/} in
        .LumivoBackup-reuso.idx|.LumivoBackup-reuso-dump.idx) ;;
        *) lista+="${f##*/}/" ;;
      esac
    done
    echo "$lista"
  }
  local antes; antes=$(trabalho)
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    /usr/bin/time -v -o "$d/time.txt" "$d/programa/LumivoBackup" /backup > "$d/saida.txt" 2>&1 &
  local tempo=$! programa=""
  for _ in $(seq 100); do
    programa=$(pgrep -P "$tempo" || true)
    [ -n "$programa" ] && break
    pausa 0.05
  done
  [ -n "$programa" ] || { echo "o programa não partiu" >&2; cat "$d/saida.txt" >&2; exit 1; }
  if [ -n "${AMOSTRAS_RSS:-}" ]; then # VmRSS every 0.5 s: seconds since the start, KiB
    local inicio=${EPOCHREALTIME/[.,]/}
    ( while kill -0 "$programa" 2>/dev/null; do
        kib=""
        while read -r chave valor _; do
          [ "$chave" = VmRSS: ] && { kib=$valor; break; }
        done < "/proc/$programa/status" 2>/dev/null || true
        decimos=$(( (${EPOCHREALTIME/[.,]/} - inicio) / 100000 ))
        echo "$((decimos / 10)).$((decimos % 10)) $kib"
        pausa 0.5
      done ) > "$AMOSTRAS_RSS" &
  fi
  local fim=0 k p arquivos
  for _ in $(seq 36000); do
    k=0
    for p in destino1/LumivoBackup_ destino2/LumivoBackup_ destino1/LumivoGBak_ destino2/LumivoGBak_; do
      arquivos=("$d/$p"*.zip)
      if [ "${#arquivos[@]}" -ge "$n" ]; then k=$((k + 1)); fi
    done
    if [ "$k" = 4 ] && [ "$(trabalho)" = "$antes" ]; then
      fim=1; break
    fi
    kill -0 "$programa" 2>/dev/null || break
    pausa 0.1
  done
  exec {espera}>&-
  eval "$restaura_nullglob"
  sleep 1 # the history row and the log are closed right after the cleanup
  kill -TERM "$programa" 2>/dev/null || true
  wait "$tempo" || true
  [ "$fim" = 1 ] || { echo "a execução não terminou ($rotulo)" >&2; cat "$d/saida.txt" >&2; }

  local linha
  linha=$(sql_programa "$d/programa/LumivoBackup.fdb" "SET HEADING OFF;" \
    "SELECT DATEDIFF(MILLISECOND FROM DT_INICIO TO DT_FIM), STATUS FROM TB_HISTORICO ORDER BY ID;" |
    awk -v n="$n" 'NF { if (++i == n) { print $1, $2; exit } }')
  local user sys rss
  user=$(awk -F': ' '/User time/ {print $2}' "$d/time.txt")
  sys=$(awk -F': ' '/System time/ {print $2}' "$d/time.txt")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$d/time.txt")
  local zip banco z1 z2
  z1=$(ultimo "$d"/destino1/LumivoBackup_*.zip); z2=$(ultimo "$d"/destino2/LumivoBackup_*.zip)
  zip=$(stat -c %s "$z1" 2>/dev/null || true)
  banco=$(stat -c %s "$(ultimo "$d"/destino1/LumivoGBak_*.zip)" 2>/dev/null || true)
  # Both destinations must hold the same bytes.
  cmp -s "$z1" "$z2" || echo "destinos diferentes ($rotulo)" >&2
  echo "$linha ${user:-?} ${sys:-?} ${rss:-?} ${zip:-0} ${banco:-0}"
}
