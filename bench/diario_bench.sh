#!/usr/bin/env bash
# Daily-run benchmark: our program against restic and borg doing the same two
# backups of the same data. For each tool, in turn: a fresh copy of the data
# set, a first backup, a simulated day of work (ERP rows changed and added,
# folder files touched, new fiscal XMLs), then the second backup, the one a
# user pays for every day. RUNS rounds; the tool that goes first changes from
# round to round. Prints per tool and run the wall time, CPU (user + sys),
# peak RSS (/usr/bin/time -v) and the bytes stored, and the ratio of our
# second run's wall time to restic's and borg's.
#
#   bench/diario_bench.sh                     # full data set, RUNS=3
#   ESCALA=10 RUNS=1 WORK=/tmp/db bench/diario_bench.sh   # quick check
#   FERRAMENTAS="restic borg" bench/diario_bench.sh        # some of the tools only
#
# Our program: the Release build of the current tree (as run_bench.sh), a
# "/backup" run without a window, two local destinations, full
# verification; the second run keeps the first one's database, working
# folder and destinations. Its wall time is the run's duration in the history
# (the start of the program and the 2 s wait of "/backup" are left out); the
# stored bytes are the run's two archives in one destination (the second
# destination holds the same bytes again).
# restic and borg: default settings (restic init / restic backup; borg init
# --encryption=repokey / borg create), repository, cache and key on the same
# disk, in the round's folder; their wall time is the whole command; the
# stored bytes are the repository's growth. They back up what our run
# archives: the ERP database file (the bench's database is not in use while
# they read it) and the three folders.
#
# Not a test: nothing here runs in CI. Needs isql-fb, gbak, python3, cmake,
# ninja, /usr/bin/time, and the Debian packages restic and borgbackup.
set -euo pipefail
export LC_ALL=C.UTF-8

FONTE=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-3}
ESCALA=${ESCALA:-100}            # percent of the full data set
WORK=${WORK:-/tmp/lumivo_diario_bench}
LAUNCHER=${LAUNCHER:-ccache}
SENHA=${SENHA:-senha-do-bench-2024}
read -r -a FERRAMENTAS <<< "${FERRAMENTAS:-programa restic borg}"

for t in isql-fb gbak python3 cmake ninja /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "falta $t" >&2; exit 1; }
done
faltam=()
for f in "${FERRAMENTAS[@]}"; do
  case $f in
    programa) ;;
    restic) command -v restic >/dev/null || faltam+=(restic) ;;
    borg) command -v borg >/dev/null || faltam+=(borgbackup) ;;
    *) echo "ferramenta desconhecida: $f (programa, restic, borg)" >&2; exit 1 ;;
  esac
done
if [ ${#faltam[@]} -gt 0 ]; then
  echo "faltam os pacotes ${faltam[*]}, com que o programa é comparado; instale com:" >&2
  echo "  apt-get install ${faltam[*]}" >&2
  exit 1
fi
mkdir -p "$WORK"
DADOS="$WORK/dados-$ESCALA"
RODADA="$WORK/rodada"          # the copy of the data set and the tool's files, one tool at a time

. "$FONTE/bench/comum_bench.sh"

if [[ " ${FERRAMENTAS[*]} " == *" programa "* ]]; then
  echo "== compilando o atual ($(git -C "$FONTE" rev-parse --short HEAD 2>/dev/null || echo '?'), árvore de trabalho)"
  construir "$FONTE" "$WORK/build-atual"
fi
gerar_dados "$DADOS"
echo "== banco: $(stat -c %s "$DADOS/erp/ERP.FDB") bytes; pastas: $(find "$DADOS/pastas" -type f | wc -l) arquivos, $(du -sb "$DADOS/pastas" | cut -f1) bytes"
echo "== ${FERRAMENTAS[*]}: $(command -v restic >/dev/null && restic version | cut -d' ' -f1-2); $(command -v borg >/dev/null && borg --version)"
echo "== CPUs: $(nproc)   carga: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- the day
# The same work for every tool, on the round's copy. In the ERP database about
# 2 % of the rows of ITENS and of NOTAS: 1 % updated (nine in ten among the
# newest notes and their items, whose emission dates are the latest, one in
# ten spread over the whole table) and 1 % new rows at the end, the values
# taken from the row's number. Every row is reached by its key: a full scan
# would also clean the old record versions of every page, which a day of
# the ERP does not do. In the folders 1 % of the files touched (two in three
# changed in place, the rest appended to) and a few new NF-e XMLs.
simular_dia() { # <data>
  local dados=$1 itens=$((1600000 * ESCALA / 100)) notas=$((40000 * ESCALA / 100))
  isql-fb -q -bail >/dev/null <<SQL
CONNECT '$dados/erp/ERP.FDB' USER 'SYSDBA' PASSWORD 'masterkey';
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE I INTEGER;
  DECLARE J INTEGER;
  DECLARE X VARCHAR(16000) CHARACTER SET ASCII;
BEGIN
  -- Updates: the newest notes (smallest numbers) one in three, and one row in a thousand anywhere.
  I = 1;
  WHILE (I <= $itens * 27 / 1000) DO BEGIN
    UPDATE ITENS SET QTD = QTD + 1, PRECO = PRECO * 1.02, ALTERADO = TIMESTAMP '2025-01-02 18:00:00' WHERE ID = :I;
    I = I + 3;
  END
  I = 37;
  WHILE (I <= $itens) DO BEGIN
    UPDATE ITENS SET QTD = QTD + 1, ALTERADO = TIMESTAMP '2025-01-02 18:00:00' WHERE ID = :I;
    I = I + 1000;
  END
  I = 1;
  WHILE (I <= $notas * 27 / 1000) DO BEGIN
    UPDATE NOTAS SET TOTAL = TOTAL * 1.02, XML = XML || '<!-- carta de correção -->' WHERE ID = :I;
    I = I + 3;
  END
  I = 37;
  WHILE (I <= $notas) DO BEGIN
    UPDATE NOTAS SET TOTAL = TOTAL * 1.02 WHERE ID = :I;
    I = I + 1000;
  END
  -- New notes and items after the last ones.
  I = $notas + 1;
  WHILE (I <= $notas + $notas / 100) DO BEGIN
    X = '<?xml version="1.0" encoding="UTF-8"?><nfeProc versao="4.00"><NFe><infNFe Id="NFe'
      || LPAD(:I, 44, '0') || '"><ide><cUF>35</cUF><nNF>' || :I || '</nNF><dhEmi>2025-01-02T10:00:00-03:00</dhEmi></ide>';
    J = 0;
    WHILE (J < 34) DO BEGIN
      X = X || '<det nItem="' || (J + 1) || '"><prod><cProd>' || MOD(I * 7919 + J * 104729, 999999)
        || '</cProd><xProd>PRODUTO ' || MOD(I * 31 + J * 17, 5000) || ' MARCA ' || MOD(I + J * 13, 300)
        || '</xProd><NCM>' || MOD(I * 104723 + J, 99999999) || '</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>'
        || MOD(I + J, 100) || '.0000</qCom><vUnCom>' || MOD(I * 13 + J, 1000) || '.50</vUnCom></prod>'
        || '<imposto><ICMS><CST>00</CST><vBC>' || MOD(I * 7 + J, 1000) || '.00</vBC><pICMS>18.00</pICMS></ICMS></imposto></det>';
      J = J + 1;
    END
    INSERT INTO NOTAS VALUES (:I, :I, TIMESTAMP '2025-01-02 10:00:00', LPAD(:I, 44, '0'),
      MOD(:I * 37, 10000), :X || '</infNFe></NFe></nfeProc>');
    I = I + 1;
  END
  I = $itens + 1;
  WHILE (I <= $itens + $itens / 100) DO BEGIN
    INSERT INTO ITENS VALUES (:I, $notas + MOD(:I, $notas / 100 + 1) + 1, 'P' || LPAD(MOD(:I * 7919, 99999), 6, '0'),
      'PRODUTO ' || MOD(:I * 31, 5000) || ' MARCA ' || MOD(:I, 300) || ' UN CX',
      LPAD(MOD(:I * 104723, 99999999), 8, '0'), '5' || LPAD(MOD(:I, 999), 3, '0'),
      MOD(:I, 100), MOD(:I * 13, 1000), TIMESTAMP '2025-01-02 18:00:00');
    I = I + 1;
  END
END^
COMMIT^
SET TERM ;^
SQL
  python3 - "$dados/pastas" <<'PY'
import os, random, sys
raiz = sys.argv[1]
r = random.Random(2025)
arquivos = sorted(os.path.join(d, f) for d, _, fs in os.walk(raiz) for f in fs)
def texto(n):
    return b" ".join(b"pedido;%d" % r.randrange(10**6) for _ in range(n // 10 + 1))[:n]
for i, c in enumerate(r.sample(arquivos, max(1, len(arquivos) // 100))):
    if i % 3 == 2:
        with open(c, "ab") as f:
            f.write(texto(r.randrange(200, 8_000)))
    else:
        tamanho = os.path.getsize(c)
        n = min(tamanho, r.randrange(16, 4_096))
        with open(c, "r+b") as f:
            f.seek(r.randrange(tamanho - n + 1))
            f.write(texto(n))
notas = sum(1 for a in arquivos if a.endswith("-nfe.xml"))
os.makedirs(f"{raiz}/NFE/2025-01", exist_ok=True)
for i in range(max(3, notas // 200)):
    itens = b"".join(b'<det nItem="%d"><prod><cProd>%d</cProd><xProd>PRODUTO %d</xProd><NCM>%08d</NCM>'
                     b'<vUnCom>%d.%02d</vUnCom></prod></det>' % (j + 1, r.randrange(10**6), r.randrange(5000),
                     r.randrange(10**8), r.randrange(1000), r.randrange(100)) for j in range(r.randrange(10, 120)))
    assinatura = r.randbytes(r.randrange(1500, 3000)).hex().encode()
    with open(f"{raiz}/NFE/2025-01/{900000 + i:06d}-nfe.xml", "wb") as f:
        f.write(b'<?xml version="1.0"?><nfeProc><NFe><infNFe Id="NFe%044d">%s</infNFe><Signature>%s</Signature>'
                b'</NFe></nfeProc>' % (900000 + i, itens, assinatura))
PY
}

# ---------------------------------------------------------------- the tools
ENTRADAS=() # what restic and borg back up: what our run archives
entradas() { ENTRADAS=("$1/erp/ERP.FDB" "$1/pastas/Sistema" "$1/pastas/Documentos" "$1/pastas/NFE"); }

# One command under /usr/bin/time -v; <bytes> is the repository whose growth
# is what the command stored.
# Prints: wall_ms status cpu_user cpu_sys max_rss_kib bytes_stored
medir() { # <repository> <label> <command>...
  local repo=$1 rotulo=$2; shift 2
  local antes depois t0 t1 status=SUCESSO
  antes=$(du -sb "$repo" | cut -f1)
  t0=$(date +%s%N)
  /usr/bin/time -v -o "$RODADA/time.txt" "$@" > "$RODADA/saida.txt" 2>&1 || status=FALHA
  t1=$(date +%s%N)
  [ "$status" = SUCESSO ] || { echo "falhou ($rotulo): $*" >&2; tail -5 "$RODADA/saida.txt" >&2; }
  depois=$(du -sb "$repo" | cut -f1)
  echo "$(( (t1 - t0) / 1000000 )) $status" \
    "$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2} END {print u, s, m}' "$RODADA/time.txt")" \
    "$((depois - antes))"
}

# Each prints two lines: "<tool> <run 1|2> <measures>".
ferramenta_programa() { # <round>
  local d="$RODADA/programa" r
  configurar_programa "$d" "$WORK/build-atual" "$RODADA/dados"
  for n in 1 2; do
    [ "$n" = 2 ] && simular_dia "$RODADA/dados"
    aquecer "$RODADA/dados"
    r=$(executar_programa "$d" "programa, rodada $1, execução $n" "$n")
    # wall_ms status user sys rss zip db_zip -> the stored bytes are both archives
    echo "programa $n $(awk '{print $1, $2, $3, $4, $5, $6 + $7}' <<< "$r")"
  done
}

ferramenta_restic() { # <round>
  export RESTIC_REPOSITORY="$RODADA/restic/repo" RESTIC_CACHE_DIR="$RODADA/restic/cache" RESTIC_PASSWORD="$SENHA"
  mkdir -p "$RODADA/restic"
  restic init > "$RODADA/restic/init.txt" 2>&1 || { cat "$RODADA/restic/init.txt" >&2; exit 1; }
  entradas "$RODADA/dados"
  for n in 1 2; do
    [ "$n" = 2 ] && simular_dia "$RODADA/dados"
    aquecer "$RODADA/dados"
    echo "restic $n $(medir "$RESTIC_REPOSITORY" "restic, rodada $1, execução $n" restic backup "${ENTRADAS[@]}")"
  done
  unset RESTIC_REPOSITORY RESTIC_CACHE_DIR RESTIC_PASSWORD
}

ferramenta_borg() { # <round>
  export BORG_REPO="$RODADA/borg/repo" BORG_BASE_DIR="$RODADA/borg/base" BORG_PASSPHRASE="$SENHA"
  mkdir -p "$BORG_BASE_DIR"
  borg init --encryption=repokey > "$RODADA/borg/init.txt" 2>&1 || { cat "$RODADA/borg/init.txt" >&2; exit 1; }
  entradas "$RODADA/dados"
  for n in 1 2; do
    [ "$n" = 2 ] && simular_dia "$RODADA/dados"
    aquecer "$RODADA/dados"
    echo "borg $n $(medir "$BORG_REPO" "borg, rodada $1, execução $n" borg create "::dia$n" "${ENTRADAS[@]}")"
  done
  unset BORG_REPO BORG_BASE_DIR BORG_PASSPHRASE
}

# ---------------------------------------------------------------- rounds
RES="$WORK/resultados-diario-$ESCALA.txt"
: > "$RES"
for rodada in $(seq "$RUNS"); do
  for i in "${!FERRAMENTAS[@]}"; do
    f=${FERRAMENTAS[$(( (rodada - 1 + i) % ${#FERRAMENTAS[@]} ))]}
    rm -rf "$RODADA"
    mkdir -p "$RODADA"
    cp -a "$DADOS" "$RODADA/dados"
    "ferramenta_$f" "$rodada" | while read -r linha; do echo "$rodada $linha"; done | tee -a "$RES"
  done
done
rm -rf "$RODADA"

echo
echo "== resumo (médias de $RUNS rodadas; programa: duração da execução no histórico, bytes dos dois arquivos num destino;"
echo "   restic e borg: o comando inteiro, bytes do crescimento do repositório)"
awk '
  { k=$2 " " $3; n[k]++; ms[k]+=$4; cpu[k]+=$6+$7; if ($8>rss[k]) rss[k]=$8; b[k]+=$9; st[k]=st[k] " " $5 }
  END {
    printf "%-8s %4s %10s %10s %12s %14s  %s\n", "", "exec", "parede(s)", "CPU(s)", "RSS máx(MB)", "gravado(bytes)", "status"
    split("programa restic borg", fs, " ")
    for (i = 1; i <= 3; i++) for (e = 1; e <= 2; e++) {
      k = fs[i] " " e
      if (n[k]) printf "%-8s %4d %10.2f %10.2f %12.1f %14d %s\n", fs[i], e, ms[k]/n[k]/1000, cpu[k]/n[k], rss[k]/1024, b[k]/n[k], st[k]
    }
    for (e = 1; e <= 2; e++) for (i = 2; i <= 3; i++) {
      p = "programa " e; o = fs[i] " " e
      if (n[p] && n[o] && ms[o] > 0)
        printf "razão de parede programa/%s na %sª execução: %.2f\n", fs[i], e, (ms[p]/n[p]) / (ms[o]/n[o])
    }
  }' "$RES"
