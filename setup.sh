#!/usr/bin/env bash
# Lumivo Backup — set-up on a fresh Debian 12 machine (run as root).
#
#   ./setup.sh start   install what is missing, build, create the database
#                      beside the program when absent, and start the program
#   ./setup.sh test    the same set-up, then every test (also the sanitizer build)
#   ./setup.sh pacote  the same set-up, then the Debian package
#                      build/lumivo-backup_<versão>_amd64.deb
#
# Idempotent: packages already present are not installed again.
set -euo pipefail

acao=${1:-start}
raiz=$(cd "$(dirname "$0")" && pwd)
build=${LUMIVO_BUILD_DIR:-$raiz/build}
build_san=${LUMIVO_BUILD_SAN_DIR:-$raiz/build-san}
build_zlib=${LUMIVO_BUILD_ZLIB_DIR:-$raiz/build-zlib}

pacotes=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools libqt6sql6-ibase libgl-dev
    firebird3.0-server-core firebird3.0-utils libfbclient2
    libcurl4-openssl-dev libssl-dev openssl ca-certificates zlib1g-dev libzip-dev libdeflate-dev libisal-dev
    rclone unzip zip p7zip-full python3 python3-aiosmtpd
    xvfb locales hyperfine time ccache
    trayer xdotool imagemagick x11-utils desktop-file-utils tidy chromium
    fonts-noto-core fonts-noto-color-emoji fonts-dejavu-core
    # FTP/FTPS/SFTP delivery tests: pyftpdlib (with pyOpenSSL for TLS), sshd + ssh-keygen, paramiko (SFTP password login)
    python3-pyftpdlib python3-openssl openssh-server python3-paramiko
    # bsdtar: independent reader of the encrypted archives in the tests
    libarchive-tools
    # Qt's own texts in Portuguese; the Windows compile check
    qt6-translations-l10n g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    # Debian package: dpkg-shlibdeps (dpkg-dev), the package check, the unit check
    dpkg-dev lintian file systemd
    # XXH3-128 content hash of the entries reused from the previous archive
    libxxhash-dev
)

instalar_pacotes() {
    local faltando=()
    for p in "${pacotes[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltando+=("$p")
    done
    if [ ${#faltando[@]} -gt 0 ]; then
        echo "Instalando: ${faltando[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${faltando[@]}" > /dev/null
    fi
    if ! locale -a 2>/dev/null | grep -qi '^pt_BR.utf8$'; then
        sed -i 's/^# *pt_BR.UTF-8 UTF-8/pt_BR.UTF-8 UTF-8/' /etc/locale.gen
        grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' >> /etc/locale.gen
        locale-gen > /dev/null
    fi
}

compilar() {
    local dir=$1; shift
    # ccache with paths relative to the clone: another clone of the same
    # sources on this machine builds from the cache.
    export CCACHE_BASEDIR=$raiz
    # The debug information keeps the paths of the first build; objects are
    # shared by every clone and work tree of the sources.
    export CCACHE_NOHASHDIR=1
    # Options for cmake, then (after "--") the targets, all when none.
    local opcoes=() alvos=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do opcoes+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    alvos=("$@")
    cmake -S "$raiz" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${opcoes[@]}" > "$dir.cmake.log" 2>&1 \
        || { cat "$dir.cmake.log"; exit 1; }
    ninja -C "$dir" "${alvos[@]}" > "$dir.ninja.log" 2>&1 || { tail -n 80 "$dir.ninja.log"; exit 1; }
}

criar_banco() {
    local banco="$build/bin/LumivoBackup.fdb"
    if [ ! -e "$banco" ]; then
        "$raiz/db/create-db.sh" "$banco"
    fi
}

instalar_pacotes
mkdir -p "$build"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
compilar "$build" -DLUMIVO_WERROR=$werror
criar_banco

case "$acao" in
start)
    echo "Iniciando $build/bin/LumivoBackup"
    cd "$build/bin"
    exec ./LumivoBackup
    ;;
test)
    export LANG=pt_BR.UTF-8
    # Every source that is not Linux-only must also compile for Windows.
    "$raiz/tools/verificar-windows.sh"
    ( cd "$build" && ctest --output-on-failure -j2 )
    # Core and its tests again under AddressSanitizer and UBSan.
    mkdir -p "$build_san"
    compilar "$build_san" -DLUMIVO_SANITIZE=ON -DLUMIVO_BUILD_APP=OFF -DLUMIVO_BUILD_BENCH=OFF -DLUMIVO_WERROR=$werror
    ( cd "$build_san" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -j2 -E 'tst_zip64' )
    # The archive writer and the verification with zlib alone, as on a system
    # without libdeflate and ISA-L.
    mkdir -p "$build_zlib"
    compilar "$build_zlib" -DLUMIVO_ACELERADORES=OFF -DLUMIVO_BUILD_APP=OFF -DLUMIVO_BUILD_BENCH=OFF \
        -DLUMIVO_WERROR=$werror -- tst_zipwriter tst_zipinicioadiado tst_deflatecontinuavel tst_zipcifrado
    ( cd "$build_zlib" && ctest --output-on-failure -j2 -R 'tst_zipwriter|tst_zipinicioadiado|tst_deflatecontinuavel|tst_zipcifrado' )
    ;;
pacote)
    ( cd "$build" && cpack -G DEB > "$build/cpack.log" 2>&1 ) || { cat "$build/cpack.log"; exit 1; }
    ls "$build"/lumivo-backup_*_amd64.deb
    ;;
*)
    echo "uso: $0 start|test|pacote" >&2
    exit 2
    ;;
esac
