#!/usr/bin/env bash
# The Debian package, built from this build and inspected: files, control
# fields and dependencies, desktop entry, service unit, lintian.
# Usage: pacote_conteudo.sh BUILD_DIR
set -euo pipefail
build=$1
saida=$build/pacote-teste
falhas=0
falha() { echo "FALHA: $*" >&2; falhas=$((falhas + 1)); }

cmake --build "$build" --target LumivoBackup lumivo_pacote_docs > /dev/null
rm -rf "$saida"
mkdir -p "$saida"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$saida" > "$saida/cpack.log" 2>&1 \
    || { cat "$saida/cpack.log"; exit 1; }
deb=$(ls "$saida"/lumivo-backup_*_amd64.deb)
echo "pacote: $deb"

conteudo=$(dpkg-deb -c "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}')
for f in ./usr/lib/lumivo-backup/LumivoBackup ./usr/lib/lumivo-backup/LumivoBackup.instalado \
         "./usr/bin/lumivo-backup -> ../lib/lumivo-backup/LumivoBackup" \
         ./usr/share/applications/lumivo-backup.desktop ./usr/share/icons/hicolor/64x64/apps/lumivo-backup.png \
         ./usr/share/lumivo-backup/LumivoBackup_CreateDB.sql ./lib/systemd/system/lumivo-backup.service \
         ./usr/share/doc/lumivo-backup/copyright ./usr/share/doc/lumivo-backup/changelog.gz \
         ./usr/share/man/man1/lumivo-backup.1.gz; do
    grep -qxF -- "$f" <<< "$conteudo" || falha "falta no pacote: $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
# The tools it runs and the engine it loads, then libraries found by shlibdeps.
for d in firebird3.0-utils firebird3.0-server-core libqt6sql6-ibase rclone adduser \
         libc6 libqt6core6 libqt6widgets6 libcurl4 libssl3 libzip4; do
    grep -qE "(^|, )$d( |,|$)" <<< "$depends" || falha "dependência ausente: $d ($depends)"
done
[ "$(dpkg-deb -f "$deb" Package)" = lumivo-backup ] || falha "nome do pacote"

x=$saida/raiz
dpkg-deb -x "$deb" "$x"
desktop-file-validate "$x/usr/share/applications/lumivo-backup.desktop" || falha "entrada de menu inválida"
grep -qx 'Exec=lumivo-backup' "$x/usr/share/applications/lumivo-backup.desktop" || falha "Exec da entrada de menu"
grep -qx 'Icon=lumivo-backup' "$x/usr/share/applications/lumivo-backup.desktop" || falha "Icon da entrada de menu"
file "$x/usr/share/icons/hicolor/64x64/apps/lumivo-backup.png" | grep -q '64 x 64' || falha "ícone não é 64x64"
file -L "$x/usr/lib/lumivo-backup/LumivoBackup" | grep -q 'stripped' && ! file "$x/usr/lib/lumivo-backup/LumivoBackup" | grep -q 'not stripped' \
    || falha "programa sem strip"
unidade=$x/lib/systemd/system/lumivo-backup.service
for l in 'User=lumivo' 'ExecStart=/usr/bin/lumivo-backup /servico' 'Environment=XDG_DATA_HOME=/var/lib/lumivo-backup' \
         'ProtectSystem=strict' 'ReadWritePaths=/var/lib/lumivo-backup' 'NoNewPrivileges=yes' 'Restart=on-failure'; do
    grep -qxF "$l" "$unidade" || falha "unidade sem '$l'"
done

if command -v lintian > /dev/null; then
    lintian --fail-on error,warning "$deb" || falha "lintian"
else
    echo "lintian ausente: verificação pulada"
fi

[ $falhas -eq 0 ] || exit 1
echo "pacote conferido"
