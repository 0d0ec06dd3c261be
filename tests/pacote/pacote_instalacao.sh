#!/usr/bin/env bash
# Install, upgrade and removal of the Debian package on this machine (needs
# root; exit 77 = skipped otherwise). The installed program is started as a
# normal user: it makes its data folder 0700 with a database and runs a
# backup; an upgrade keeps its settings and history; a removal keeps the data.
# Usage: pacote_instalacao.sh BUILD_DIR   (after pacote_conteudo.sh)
set -euo pipefail
build=$1
deb=$(ls "$build"/pacote-teste/lumivo-backup_*_amd64.deb 2>/dev/null | head -n 1 || true)
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg > /dev/null; then
    echo "precisa de root e dpkg: pulado"; exit 77
fi
[ -n "$deb" ] || { echo "pacote não encontrado em $build/pacote-teste" >&2; exit 1; }
if dpkg-query -W -f='${Status}' lumivo-backup 2>/dev/null | grep -q 'install ok installed'; then
    echo "lumivo-backup já está instalado nesta máquina: teste não executado" >&2; exit 1
fi

tmp=$(mktemp -d)
pid=
limpar() {
    [ -n "$pid" ] && kill -9 "$pid" 2> /dev/null || true
    dpkg --purge lumivo-backup > /dev/null 2>&1 || true
    [ -n "${MANTER:-}" ] || rm -rf "$tmp"
}
trap limpar EXIT
falhar() { echo "FALHA: $*" >&2; exit 1; }

# A normal user's session: nobody with a home of its own, no display.
chmod 0755 "$tmp"
casa=$tmp/casa
mkdir -p "$casa/origem/sub" "$casa/destino" "$casa/trabalho"
echo "nota fiscal" > "$casa/origem/sub/nota.xml"
echo "config" > "$casa/origem/erp.ini"
chown -R nobody:nogroup "$casa"
dados=$casa/.local/share/LumivoBackup
como_usuario() {
    ( exec_usuario "$@" )
}
# The same, replacing the calling (sub)shell: its PID is the program's.
exec_usuario() {
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env -i HOME="$casa" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"
}
sql() {
    como_usuario env FIREBIRD_LOCK="$dados/firebird" isql-fb -q -user SYSDBA -password x "$dados/LumivoBackup.fdb" <<< "$1"
}

echo "== instalação"
dpkg -i "$deb" > "$tmp/dpkg1.log" 2>&1 || { cat "$tmp/dpkg1.log"; falhar "dpkg -i"; }
[ -x /usr/bin/lumivo-backup ] || falhar "/usr/bin/lumivo-backup"
getent passwd lumivo > /dev/null || falhar "usuário de sistema lumivo"
[ "$(stat -c '%a %U' /var/lib/lumivo-backup)" = "700 lumivo" ] || falhar "/var/lib/lumivo-backup"
# Installed, not enabled.
[ ! -e /etc/systemd/system/multi-user.target.wants/lumivo-backup.service ] || falhar "serviço habilitado"
if command -v systemd-analyze > /dev/null; then
    systemd-analyze verify /lib/systemd/system/lumivo-backup.service || falhar "systemd-analyze verify"
fi

echo "== primeira execução como usuário comum"
set +e
como_usuario lumivo-backup /verificar-config > "$tmp/verif1.txt" 2>&1
codigo=$?
set -e
[ $codigo -eq 1 ] || { cat "$tmp/verif1.txt"; falhar "verificar-config: código $codigo"; }
grep -q 'Informe o nome da empresa.' "$tmp/verif1.txt" || falhar "verificar-config: $(cat "$tmp/verif1.txt")"
[ "$(stat -c '%a %U' "$dados")" = "700 nobody" ] || falhar "pasta de dados: $(stat -c '%a %U' "$dados" 2>&1)"
[ -f "$dados/LumivoBackup.fdb" ] || falhar "banco não criado"

sql "UPDATE TB_CONFIG SET NOME_EMPRESA = 'Empresa Instalada', PASTA_TEMP = '$casa/trabalho', GBAK_PATH = '',
     GBAK_BANCO_PATH = '' WHERE ID = 1;
UPDATE TB_DESTINOS SET ATIVO = 'S', CAMINHO = '$casa/destino' WHERE ORDEM = 1;
INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO)
    SELECT MIN(ID), '$casa/origem', 'S', '', 'S' FROM TB_GRUPOS_PASTA WHERE NOME = 'Sistema';
INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO)
    SELECT MIN(ID), '$casa/origem', 'S', '', 'S' FROM TB_GRUPOS_PASTA WHERE NOME = 'Documentos';
COMMIT;" > /dev/null

( exec_usuario lumivo-backup /backup ) > "$tmp/backup.log" 2>&1 &
pid=$!
# The archive reaches the destination; the working folder is emptied after
# the history row is closed.
for _ in $(seq 1 240); do
    if ls "$casa"/destino/LumivoBackup_*.zip > /dev/null 2>&1 && [ -z "$(ls -A "$casa/trabalho")" ]; then break; fi
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.5
done
kill -TERM "$pid"
codigo=0; wait "$pid" || codigo=$?
[ $codigo -eq 0 ] || { cat "$tmp/backup.log"; ls -la "$casa/destino" "$casa/trabalho"; falhar "programa terminou com código $codigo"; }
pid=
zip=$(ls "$casa"/destino/LumivoBackup_*.zip) || { cat "$tmp/backup.log"; falhar "nenhum arquivo no destino"; }
unzip -tq "$zip" > /dev/null || falhar "arquivo inválido: $zip"
grep -q SUCESSO <<< "$(sql "SELECT STATUS FROM TB_HISTORICO;")" || falhar "histórico: $(sql 'SELECT STATUS, MENSAGEM_ERRO FROM TB_HISTORICO;')"

echo "== atualização"
versao=$(dpkg-deb -f "$deb" Version)
mkdir "$tmp/v2"
dpkg-deb -R "$deb" "$tmp/v2"
sed -i "s/^Version: .*/Version: $versao.1/" "$tmp/v2/DEBIAN/control"
dpkg-deb -b --root-owner-group "$tmp/v2" "$tmp/v2.deb" > /dev/null
dpkg -i "$tmp/v2.deb" > "$tmp/dpkg2.log" 2>&1 || { cat "$tmp/dpkg2.log"; falhar "dpkg -i (atualização)"; }
[ "$(dpkg-query -W -f='${Version}' lumivo-backup)" = "$versao.1" ] || falhar "versão depois da atualização"
set +e
como_usuario lumivo-backup /verificar-config > "$tmp/verif2.txt" 2>&1
set -e
grep -q 'Informe o nome da empresa.' "$tmp/verif2.txt" && falhar "configurações perdidas na atualização"
grep -q 'Empresa Instalada' <<< "$(sql "SELECT NOME_EMPRESA FROM TB_CONFIG;")" || falhar "configurações perdidas"
grep -qw 1 <<< "$(sql "SELECT COUNT(*) FROM TB_HISTORICO WHERE STATUS = 'SUCESSO';")" || falhar "histórico perdido"

echo "== remoção"
dpkg -r lumivo-backup > /dev/null
[ ! -e /usr/bin/lumivo-backup ] && [ ! -e /usr/lib/lumivo-backup ] && [ ! -e /lib/systemd/system/lumivo-backup.service ] \
    || falhar "arquivos do pacote ficaram"
# The users' data and the service's folder stay.
[ -f "$dados/LumivoBackup.fdb" ] && [ -d /var/lib/lumivo-backup ] || falhar "dados removidos"
dpkg --purge lumivo-backup > /dev/null
echo "instalação, atualização e remoção conferidas"
