#!/usr/bin/env bash
# Timeline of one whole run: every INTERVALO_MS (100 ms by default) the CPU
# time of every thread of the program and of its child processes (gbak,
# nbackup) is read from /proc, and the run's log rows (TB_LOGS) are printed at
# their moment among the samples. One line per sample:
#
#   time since the start (s) | cores busy | threads busy (name:cores, "D" when
#   the thread waits on the disk)
#
# At the end, the stretches where fewer than LIMIAR cores (1.8 by default) were
# busy for at least 0.3 s, with the log row they started after and the threads
# busy in them.
#
#   bench/linha_do_tempo.sh                       # ESCALA=30 of run_bench.sh's data set
#   ESCALA=10 PROGRAMA=/path/to/build bench/linha_do_tempo.sh
#   SAIDA=/tmp/linha.txt bench/linha_do_tempo.sh  # the timeline also into a file
#
# PROGRAMA is a build folder holding bin/LumivoBackup (built here as a Release
# build in $WORK/build-atual when not given). Not a test. Needs isql-fb, gbak,
# python3, cmake, ninja and /usr/bin/time.
set -euo pipefail
export LC_ALL=C.UTF-8

FONTE=$(cd "$(dirname "$0")/.." && pwd)
ESCALA=${ESCALA:-30}
WORK=${WORK:-/tmp/lumivo_run_bench}
LAUNCHER=${LAUNCHER:-ccache}
INTERVALO_MS=${INTERVALO_MS:-100}
LIMIAR=${LIMIAR:-1.8}
SAIDA=${SAIDA:-}
PROGRAMA=${PROGRAMA:-}
DADOS="$WORK/dados-$ESCALA"
mkdir -p "$WORK"

. "$FONTE/bench/comum_bench.sh"

if [ -z "$PROGRAMA" ]; then
  PROGRAMA="$WORK/build-atual"
  echo "== compilando o atual em $PROGRAMA" >&2
  construir "$FONTE" "$PROGRAMA"
fi
gerar_dados "$DADOS"

d="$WORK/linha"
rm -rf "$d"
configurar_programa "$d" "$PROGRAMA" "$DADOS"
aquecer "$DADOS"

# The sampler waits for the program of this installation and samples it
# until it ends.
AMOSTRAS="$d/amostras.txt"
python3 - "$d/programa/LumivoBackup" "$INTERVALO_MS" "$AMOSTRAS" <<'PY' &
import os, sys, time
exe, passo, saida = sys.argv[1], int(sys.argv[2]) / 1000, sys.argv[3]
hz = os.sysconf("SC_CLK_TCK")

def ler(caminho):
    try:
        with open(caminho) as f:
            return f.read()
    except OSError:
        return None

def campos(stat):  # comm, state, ppid, utime + stime
    a, b = stat.index("("), stat.rindex(")")
    resto = stat[b + 2:].split()
    return stat[a + 1:b], resto[0], int(resto[1]), int(resto[11]) + int(resto[12])

def achar():
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                if os.readlink(f"/proc/{p}/exe") == exe:
                    return int(p)
            except OSError:
                pass
    return None

pid = None
for _ in range(200):
    pid = achar()
    if pid:
        break
    time.sleep(0.025)
if not pid:
    sys.exit("o programa não apareceu")

def processos():  # the program and its descendants
    pais = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            s = ler(f"/proc/{p}/stat")
            if s:
                pais[int(p)] = campos(s)[2]
    nossos, mudou = {pid}, True
    while mudou:
        mudou = False
        for p, pai in pais.items():
            if pai in nossos and p not in nossos:
                nossos.add(p); mudou = True
    return nossos

def amostra():
    r = {}
    for p in processos():
        tarefas = os.listdir(f"/proc/{p}/task") if os.path.isdir(f"/proc/{p}/task") else []
        prog = "" if p == pid else (campos(ler(f"/proc/{p}/stat") or "(?) X 0" + " 0" * 12)[0] + "/")
        for t in tarefas:
            s = ler(f"/proc/{p}/task/{t}/stat")
            if s:
                nome, estado, _, ticks = campos(s)
                r[(p, int(t))] = (prog + nome, estado, ticks)
    return r

def maquina():  # busy jiffies of the whole machine (every core)
    v = [int(x) for x in ler("/proc/stat").split("\n", 1)[0].split()[1:]]
    return sum(v) - v[3] - v[4]

inicio = time.monotonic()
inicio_real = time.time()
antes = amostra()
ocupada = maquina()
with open(saida, "w") as f:
    f.write(f"# inicio {inicio_real:.3f} hz {hz}\n")
    anterior = inicio
    while os.path.exists(f"/proc/{pid}"):
        time.sleep(passo)
        agora = time.monotonic()
        atual = amostra()
        agora_ocupada = maquina()
        linha = [f"0\t*máquina\tR\t{agora_ocupada - ocupada}"]
        ocupada = agora_ocupada
        for k, (nome, estado, ticks) in atual.items():
            # A thread born in the interval counts all it has used.
            d = ticks - antes[k][2] if k in antes else ticks
            linha.append(f"{k[1]}\t{nome}\t{estado}\t{d}")
        f.write(f"{agora - inicio:.3f}\t{agora - anterior:.3f}\t" + "\x1f".join(linha) + "\n")
        f.flush()
        antes, anterior = atual, agora
PY
AMOSTRADOR=$!

r=$(executar_programa "$d" "linha do tempo")
wait "$AMOSTRADOR" || true
echo "== execução: $r (parede_ms status cpu_user cpu_sys rss_kib zip banco)" >&2

LOGS="$d/logs.txt"
sql_programa "$d/programa/LumivoBackup.fdb" "SET HEADING OFF;" \
  "SELECT CAST(DT_EVENTO AS VARCHAR(30)) || ' | ' || CATEGORIA || ' | ' || MENSAGEM FROM TB_LOGS ORDER BY ID;" \
  | awk 'NF' > "$LOGS"

python3 - "$AMOSTRAS" "$LOGS" "$LIMIAR" <<'PY' | { if [ -n "$SAIDA" ]; then tee "$SAIDA"; else cat; fi; }
import sys, datetime
amostras, logs, limiar = sys.argv[1], sys.argv[2], float(sys.argv[3])
linhas = open(amostras).read().splitlines()
cab = linhas[0].split()
inicio, hz = float(cab[2]), int(cab[4])
eventos = []
for l in open(logs):
    data, _, resto = l.rstrip("\n").partition(" | ")
    try:
        t = datetime.datetime.strptime(data.strip()[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp() - inicio
    except ValueError:
        continue
    eventos.append((t, resto.strip()))
pontos = []
for l in linhas[1:]:
    t, dt, resto = l.split("\t", 2)
    t, dt = float(t), float(dt)
    fios = {}
    maq = 0.0
    for item in filter(None, resto.split("\x1f")):
        _, nome, estado, d = item.split("\t")
        c = int(d) / hz / dt
        if nome == "*máquina":
            maq = c
            continue
        n = fios.setdefault(nome, [0.0, ""])
        n[0] += c
        if estado == "D":
            n[1] = "D"
    pontos.append((t, sum(v[0] for v in fios.values()), fios, maq))
e = 0
for t, nucleos, fios, maq in pontos:
    while e < len(eventos) and eventos[e][0] <= t:
        print(f"        --- {eventos[e][0]:7.2f} {eventos[e][1]}")
        e += 1
    ocupados = sorted(((v[0], k, v[1]) for k, v in fios.items() if v[0] >= 0.05 or v[1]), reverse=True)
    print(f"{t:7.2f} {nucleos:4.2f} [{maq:4.2f}] " + " ".join(f"{k}:{c:.2f}{m}" for c, k, m in ocupados))
for t, m in eventos[e:]:
    print(f"        --- {t:7.2f} {m}")

# The run's window: from its first row to its last.
ini = next((t for t, m in eventos if m.endswith("| Backup iniciado.")), 0.0)
fim = next((t for t, m in eventos if "| Backup concluído" in m), pontos[-1][0] if pontos else 0.0)
janela = [p for p in pontos if ini < p[0] <= fim + 0.1]

def media(ps, k):
    return sum(p[k] for p in ps) / len(ps) if ps else 0.0

def quem(ps):
    soma = {}
    for p in ps:
        for k, v in p[2].items():
            soma[k] = soma.get(k, 0) + v[0] / len(ps)
    return " ".join(f"{k}:{v:.2f}" for v, k in sorted(((v, k) for k, v in soma.items() if v >= 0.05), reverse=True))

# Between two log rows (progress rows left out), at least 0.2 s.
print(f"\n== entre as linhas do log (≥ 0,2 s): duração, núcleos nossos, núcleos da máquina inteira, threads")
marcas = [(t, m) for t, m in eventos if ini <= t <= fim and "compactados..." not in m]
for (t0, m0), (t1, _) in zip(marcas, marcas[1:] + [(fim, "")]):
    ps = [p for p in janela if t0 < p[0] <= t1 + 0.05]
    if t1 - t0 >= 0.2 and ps:
        print(f"{t0 - ini:6.2f} {t1 - t0:5.2f} s  {media(ps, 1):4.2f} [{media(ps, 3):4.2f}]  {m0[:60]:60s}  {quem(ps)}")

cpu = sum(p[1] * (p[0] - (pontos[i - 1][0] if i else 0)) for i, p in enumerate(pontos) if p in janela)
print(f"\nexecução (linhas 'Backup iniciado' a 'Backup concluído'): {fim - ini:.2f} s, {cpu:.2f} CPU-s amostrados, "
      f"média {cpu / (fim - ini) if fim > ini else 0:.2f} núcleos nossos, {media(janela, 3):.2f} da máquina inteira")

# Stretches below the threshold, at least 0.3 s long.
print(f"\n== trechos com menos de {limiar} núcleos nossos ocupados (≥ 0,3 s)")
i = 0
ocioso = 0.0
while i < len(janela):
    if janela[i][1] >= limiar:
        i += 1
        continue
    j = i
    while j + 1 < len(janela) and janela[j + 1][1] < limiar:
        j += 1
    t0 = janela[i - 1][0] if i else ini
    t1 = janela[j][0]
    if t1 - t0 >= 0.3:
        ps = janela[i:j + 1]
        m = media(ps, 1)
        antes = [x for t, x in eventos if t <= t0 + 0.05]
        ocioso += (2 - m) * (t1 - t0)
        print(f"{t0 - ini:6.2f}–{t1 - ini:6.2f} ({t1 - t0:5.2f} s) média {m:.2f} nossos [{media(ps, 3):.2f} máquina]: {quem(ps)}")
        print(f"         depois de: {antes[-1] if antes else '(início)'}")
    i = j + 1
print(f"núcleo-segundos ociosos nesses trechos (2 núcleos): {ocioso:.2f}")
PY
