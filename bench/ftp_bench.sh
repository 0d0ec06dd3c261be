#!/usr/bin/env bash
# Upload of a 1 GiB archive to loopback SFTP (OpenSSH's sshd) and FTPS
# (pyftpdlib, tests/support/ftp_servidor.py) servers: our client
# (lumivo_ftp_bench, the destination's TClienteFtp) against `curl -T` and
# `sftp` doing the same transfer. Wall time of each whole command, MB/s.
#
# BUILD=build (holds bin/lumivo_ftp_bench)  WORK=/tmp/lumivo_ftp_bench  RUNS=3  MIB=1024  SO=ftps|sftp
set -euo pipefail
AQUI=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$AQUI/build}
WORK=${WORK:-/tmp/lumivo_ftp_bench}
RUNS=${RUNS:-3}
MIB=${MIB:-1024}
BENCH=$BUILD/bin/lumivo_ftp_bench
[ -x "$BENCH" ] || { echo "falta $BENCH (ninja lumivo_ftp_bench)"; exit 2; }

mkdir -p "$WORK"
cd "$WORK"
ARQ=$WORK/LumivoBackup_2026-12-15_10-00-00.zip
if [ ! -f "$ARQ" ] || [ "$(stat -c %s "$ARQ")" -ne $((MIB * 1048576)) ]; then
    head -c $((MIB * 1048576)) /dev/urandom > "$ARQ"
fi
TAM=$(stat -c %s "$ARQ")
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

# --- FTPS server: a certificate of its own, trusted through the installation's extra CA
rm -rf ftp_raiz && mkdir -p ftp_raiz/up
[ -f cert.pem ] || openssl req -x509 -newkey rsa:2048 -nodes -keyout chave.pem -out cert.pem -days 30 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
printf '[Tls]\nCaExtra=%s\n' "$WORK/cert.pem" > lumivo.ini
# The server stops when its standard input closes: a pipe this script holds open.
rm -f ftp_entrada && mkfifo -m 600 ftp_entrada
SENHA_TESTE=bench /usr/bin/python3 "$AQUI/tests/support/ftp_servidor.py" --raiz "$WORK/ftp_raiz" --usuario bench \
    --cert cert.pem --chave chave.pem < ftp_entrada > ftp.log 2>&1 &
PIDS+=($!)
exec 3> ftp_entrada
for _ in $(seq 50); do grep -q PRONTO ftp.log && break; sleep 0.2; done
FTP_PORTA=$(awk '/PRONTO/ {print $2}' ftp.log)

# --- SFTP server: sshd with its own host key, key login as the current user
rm -rf sftp_raiz && mkdir -p sftp_raiz /run/sshd
[ -f host ] || ssh-keygen -q -t ed25519 -N '' -f host
[ -f cliente ] || ssh-keygen -q -t ed25519 -N '' -f cliente
SFTP_PORTA=$((20000 + RANDOM % 20000))
cat > sshd_config <<CFG
Port $SFTP_PORTA
ListenAddress 127.0.0.1
HostKey $WORK/host
PidFile $WORK/sshd.pid
AuthorizedKeysFile $WORK/cliente.pub
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
Subsystem sftp internal-sftp
CFG
/usr/sbin/sshd -D -e -f sshd_config 2> sshd.log &
PIDS+=($!)
for _ in $(seq 50); do grep -q "Server listening" sshd.log && break; sleep 0.2; done
CHAVE_HOST=$(ssh-keygen -l -E sha256 -f host.pub | awk '{print $2}')
USUARIO=${USER:-root}
echo "127.0.0.1 $(cut -d' ' -f1,2 host.pub)" | sed "s/^127.0.0.1/[127.0.0.1]:$SFTP_PORTA/" > known_hosts

medir() {   # name, command...: wall seconds of each run, then the best and MB/s
    local nome=$1; shift
    local melhor=""
    for r in $(seq "$RUNS"); do
        local t0 t1 s
        t0=$(date +%s.%N)
        "$@" > /dev/null
        t1=$(date +%s.%N)
        s=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$melhor" ] || [ "$(echo "$s < $melhor" | bc -l)" = 1 ]; then melhor=$s; fi
    done
    printf '| %s | %.2f s | %.0f MB/s |\n' "$nome" "$melhor" "$(echo "$TAM / 1000000 / $melhor" | bc -l)"
}

limpar_ftp() { rm -rf "$WORK/ftp_raiz/up"/* "$WORK/ftp_raiz/up"/.[!.]* 2>/dev/null || true; }
limpar_sftp() { rm -rf "$WORK/sftp_raiz"/* "$WORK/sftp_raiz"/.[!.]* 2>/dev/null || true; }

echo "Arquivo: $TAM bytes, melhor de $RUNS execuções"
echo "| comando | tempo | vazão |"
echo "| --- | --- | --- |"
export LUMIVO_BENCH_SENHA=bench
if [ "${SO:-}" != sftp ]; then
medir "FTPS: nosso (TClienteFtp)" bash -c "$(declare -f limpar_ftp); WORK=$WORK; limpar_ftp; \
    exec '$BENCH' ftps 127.0.0.1 $FTP_PORTA bench /up '$ARQ' '$WORK/lumivo.ini'"
medir "FTPS: curl -T --ssl-reqd" bash -c "$(declare -f limpar_ftp); WORK=$WORK; limpar_ftp; \
    exec curl -sS --ssl-reqd --cacert '$WORK/cert.pem' -u bench:bench -T '$ARQ' ftp://127.0.0.1:$FTP_PORTA/up/"
fi
unset LUMIVO_BENCH_SENHA
[ "${SO:-}" = ftps ] && exit 0
export LUMIVO_BENCH_CHAVE=$WORK/cliente LUMIVO_BENCH_CHAVE_HOST=$CHAVE_HOST
medir "SFTP: nosso (TClienteFtp)" bash -c "$(declare -f limpar_sftp); WORK=$WORK; limpar_sftp; \
    exec '$BENCH' sftp 127.0.0.1 $SFTP_PORTA $USUARIO '$WORK/sftp_raiz' '$ARQ'"
medir "SFTP: sftp (OpenSSH)" bash -c "$(declare -f limpar_sftp); WORK=$WORK; limpar_sftp; \
    echo \"put '$ARQ' '$WORK/sftp_raiz/'\" | exec sftp -q -b - -i '$WORK/cliente' -P $SFTP_PORTA \
    -o UserKnownHostsFile='$WORK/known_hosts' -o StrictHostKeyChecking=yes $USUARIO@127.0.0.1"
medir "SFTP: curl -T" bash -c "$(declare -f limpar_sftp); WORK=$WORK; limpar_sftp; \
    exec curl -sS --key '$WORK/cliente' --pubkey '$WORK/cliente.pub' --hostpubsha256 '${CHAVE_HOST#SHA256:}' \
    -u $USUARIO: -T '$ARQ' sftp://127.0.0.1:$SFTP_PORTA'$WORK/sftp_raiz/'"
