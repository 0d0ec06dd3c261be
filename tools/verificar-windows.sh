#!/usr/bin/env bash
# Windows compile check: every production source that is not Linux-only is
# compiled for Windows (syntax and types, no object code) with Debian's
# MinGW-w64 cross compiler against the installed Qt headers. Any error fails.
#
# The Linux system headers must never be reached: the headers of the few C
# libraries the program uses (curl, OpenSSL, zlib, libzip, libdeflate, ISA-L)
# are offered through a private folder of links, never /usr/include itself.
#
#   tools/verificar-windows.sh [source ...]   (default: every such source)
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
cxx=${LUMIVO_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
qt=/usr/include/x86_64-linux-gnu/qt6
multi=/usr/include/x86_64-linux-gnu

if ! command -v "$cxx" > /dev/null; then
    echo "verificar-windows: $cxx ausente (pacotes g++-mingw-w64-x86-64-posix e mingw-w64-x86-64-dev)" >&2
    exit 1
fi

pasta=$(mktemp -d)
trap 'rm -rf "$pasta"' EXIT
inc=$pasta/include
mkdir -p "$inc/openssl"
ligar() { [ -e "$1" ] && ln -s "$1" "$2"; return 0; }
ligar "$multi/curl" "$inc/curl"
for f in /usr/include/openssl/*; do ligar "$f" "$inc/openssl/$(basename "$f")"; done
# The architecture's own OpenSSL configuration headers.
for f in "$multi"/openssl/*; do ln -sf "$f" "$inc/openssl/$(basename "$f")"; done
for f in zlib.h zconf.h zip.h zipconf.h libdeflate.h isa-l.h isa-l xxhash.h; do ligar "/usr/include/$f" "$inc/$f"; done

opcoes=(-std=c++20 -fsyntax-only -DUNICODE -D_UNICODE -DNDEBUG
        -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_CAST_FROM_BYTEARRAY
        -DQT_NO_URL_CAST_FROM_STRING -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT
        -DQT_NO_FOREACH -DQT_STRICT_ITERATORS -DQT_NO_DEBUG
        -DQT_CORE_LIB -DQT_GUI_LIB -DQT_SQL_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB
        "-DLUMIVO_VERSAO=\"0.0.0\"" -DLUMIVO_COM_LIBDEFLATE -DLUMIVO_COM_ISAL
        -I"$raiz" -I"$inc")
for m in "" QtCore QtGui QtSql QtWidgets QtNetwork; do
    opcoes+=(-isystem "$qt${m:+/$m}")
done

if [ $# -gt 0 ]; then
    fontes=("$@")
else
    mapfile -t fontes < <(cd "$raiz" && find util store engine scheduler notify app ui -name '*.cpp' \
                              ! -name '*_linux.cpp' | sort)
fi

# The options go through a response file, so that parallel compilers share them.
rsp=$pasta/opcoes
for o in "${opcoes[@]}"; do printf "'%s'\n" "$o"; done > "$rsp"
falhas=$pasta/falhas
: > "$falhas"
compilar_um() {
    local saida
    if ! saida=$("$cxx" "@$rsp" "$1" 2>&1); then
        printf '%s\n' "$1" >> "$falhas"
        printf '== %s\n%s\n' "$1" "$saida" >&2
    elif [ -n "$saida" ]; then
        printf '== %s\n%s\n' "$1" "$saida" >&2
    fi
}
export -f compilar_um
export cxx rsp falhas
cd "$raiz"
printf '%s\0' "${fontes[@]}" | xargs -0 -P "${LUMIVO_MINGW_JOBS:-2}" -n 1 bash -c 'compilar_um "$1"' _
n=${#fontes[@]}
if [ -s "$falhas" ]; then
    echo "verificar-windows: $(wc -l < "$falhas") de $n fonte(s) não compilam para Windows:" >&2
    sed 's/^/  /' "$falhas" >&2
    exit 1
fi
echo "verificar-windows: $n fonte(s) compilam para Windows."
