#!/usr/bin/env bash
# Creates a fresh Lumivo Backup database at PATH from LumivoBackup_CreateDB.sql.
# Usage: db/create-db.sh PATH
# Never overwrites an existing file. Uses Firebird's embedded engine (isql-fb),
# so no server needs to run.
set -euo pipefail
# isql converts the file name with the locale: always a UTF-8 one.
export LC_ALL=C.UTF-8

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "uso: $0 CAMINHO_DO_BANCO.fdb" >&2
    exit 2
fi

alvo=$1
dir=$(cd "$(dirname "$0")" && pwd)
script="$dir/LumivoBackup_CreateDB.sql"

if [ -e "$alvo" ]; then
    echo "Arquivo já existe, nada foi alterado: $alvo" >&2
    exit 1
fi
pasta=$(dirname "$alvo")
if [ ! -d "$pasta" ]; then
    echo "Pasta não existe: $pasta" >&2
    exit 1
fi
alvo_abs="$(cd "$pasta" && pwd)/$(basename "$alvo")"

isql=$(command -v isql-fb || command -v isql || true)
if [ -z "$isql" ]; then
    echo "isql-fb não encontrado (pacote firebird3.0-utils)" >&2
    exit 1
fi

# Single quotes inside the path are doubled for the SQL literal.
literal=${alvo_abs//\'/\'\'}
senha=${LUMIVO_DB_SENHA:-bluefinch}
senha_lit=${senha//\'/\'\'}

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
    echo "SET SQL DIALECT 3;"
    echo "SET NAMES UTF8;"
    echo "CREATE DATABASE '$literal' USER 'SYSDBA' PASSWORD '$senha_lit' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"
    cat "$script"
} > "$tmp"

if ! "$isql" -q -bail -i "$tmp" > /dev/null; then
    echo "Falha ao criar o banco em $alvo_abs" >&2
    rm -f "$alvo_abs"
    exit 1
fi
echo "Banco criado: $alvo_abs"
