#!/usr/bin/env bash
# Archive writer benchmark: our writer (lumivo_zip_bench) against `zip -r -6`
# and `7z a -tzip -mx=5 -mmt=2` on a corpus shaped like our users' folders,
# plus archive sizes, peak memory and a large-file copy against `cp`.
#
#   bench/zip_bench.sh                 # uses /work/build-zip, /tmp/lumivo_bench
#   BUILD=/path/to/build WORK=/tmp/x RUNS=5 bench/zip_bench.sh
#
# The build dir must have lumivo_zip_bench built in Release, e.g.
#   cmake -S . -B /work/build-zip -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVO_BUILD_APP=OFF
#   ninja -C /work/build-zip lumivo_zip_bench
set -euo pipefail

BUILD=${BUILD:-/work/build-zip}
WORK=${WORK:-/tmp/lumivo_bench}
RUNS=${RUNS:-3}
BANCO_MIB=${BANCO_MIB:-300}
BIN=${BIN:-$BUILD/bin/lumivo_zip_bench}

for t in hyperfine zip 7z unzip /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "falta $t" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "falta $BIN (compile lumivo_zip_bench)" >&2; exit 1; }

mkdir -p "$WORK"
cd "$WORK"
if [ ! -d corpus ]; then
  echo "== gerando corpus em $WORK/corpus"
  "$BIN" --gerar corpus "$BANCO_MIB"
fi
echo "== corpus: $(find corpus -type f | wc -l) arquivos, $(du -sb corpus | cut -f1) bytes"
echo "== CPUs: $(nproc)   carga: $(cut -d' ' -f1-3 /proc/loadavg)"

# Page cache warm for everyone: the warmup run of each command reads the corpus.
hyperfine --warmup 1 --runs "$RUNS" --export-markdown tempos.md --export-json tempos.json \
  -n nosso --prepare 'rm -f nosso.zip' "$BIN nosso.zip corpus" \
  -n 'zip -r -6' --prepare 'rm -f zip.zip' 'cd corpus && zip -r -6 -q ../zip.zip .' \
  -n '7z -mx=5 -mmt=2' --prepare 'rm -f 7z.zip' 'cd corpus && 7z a -tzip -mx=5 -mmt=2 -bd ../7z.zip . >/dev/null'

echo "== tamanhos (bytes)"
ls -l nosso.zip zip.zip 7z.zip | awk '{print $5, $9}'

echo "== memória de pico (max RSS, KiB) e tempos de CPU"
rm -f nosso.zip zip.zip 7z.zip
/usr/bin/time -f "nosso  rss=%M KiB  real=%e s  user=%U s  sys=%S s" "$BIN" nosso.zip corpus 2>&1 | tail -1
(cd corpus && /usr/bin/time -f "zip    rss=%M KiB  real=%e s  user=%U s  sys=%S s" zip -r -6 -q ../zip.zip .)
(cd corpus && /usr/bin/time -f "7z     rss=%M KiB  real=%e s  user=%U s  sys=%S s" \
  7z a -tzip -mx=5 -mmt=2 -bd ../7z.zip . >/dev/null)

echo "== conferência"
unzip -tqq nosso.zip && echo "unzip -t: ok"
7z t nosso.zip >/dev/null && echo "7z t: ok"

# QFile::copy (Qt 6.4 on Linux) is sendfile + fdatasync into an unnamed file
# that is then linked: it waits for the disk, so "cp + sync" is its peer.
echo "== cópia de arquivo grande: QFile::copy e laço de leitura/gravação contra cp"
GRANDE=corpus/DADOS/EMPRESA.FDB
hyperfine --warmup 1 --runs "$RUNS" --export-markdown copia.md \
  -n cp --prepare 'rm -f copia.bin' "cp $GRANDE copia.bin" \
  -n 'cp + sync' --prepare 'rm -f copia.bin' "cp $GRANDE copia.bin && sync copia.bin" \
  -n QFile::copy --prepare 'rm -f copia.bin' "$BIN --copy $GRANDE copia.bin" \
  -n 'laço 4 MiB' --prepare 'rm -f copia.bin' "$BIN --copy-laco $GRANDE copia.bin" \
  -n 'cópia da entrega' --prepare 'rm -f copia.bin' "$BIN --copy-entrega $GRANDE copia.bin"
rm -f copia.bin
