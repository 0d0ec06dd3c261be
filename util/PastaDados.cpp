/*
 * Decides where the program's data lives and makes that place ready. Pasta works the choice out on
 * each call from two facts, whether the program's folder can be written and whether the mark file
 * is there. Preparar acts only on the user's folder and goes in order: the folder, the engine's
 * lock folder, the password key folder, then the database if it is missing. CriarBanco writes a
 * command file, runs isql on it and renames the result into place.
 */
#include "util/PastaDados.h"

#include "util/ConfiguracaoInstalacao.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/ProcessoExterno.h"
#include "util/ProtecaoSenha.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// Two minutes, before TProcessoExterno applies its factor.
constexpr int KLimiteCriacaoMs = 120000;

QString ComBarra(const QString &APasta)
{
    // cleanPath drops a trailing slash except at the root, so exactly one separator ends the
    // result.
    QString P = QDir::toNativeSeparators(QDir::cleanPath(APasta));
    if (!P.endsWith(QDir::separator()))
        P += QDir::separator();
    return P;
}

bool PastaDoProgramaGravavel()
{
    return QFileInfo(TLumivoUtil::PastaExe()).isWritable();
}

bool MarcaPacotePresente()
{
    return QFileInfo::exists(TLumivoUtil::PastaExe() + TPastaDados::NomeMarcaPacote());
}

QString LiteralSql(const QString &ATexto)
{
    // Doubling a quote keeps it inside the literal: d'agua becomes 'd''agua'.
    return u"'"_s + QString(ATexto).replace(u"'"_s, u"''"_s) + u"'"_s;
}

} // namespace

QString TPastaDados::NomeMarcaPacote()
{
    return u"LumivoBackup.instalado"_s;
}

bool TPastaDados::UsarPastaDoPrograma(bool AGravavel, bool AMarcaPacote)
{
    // The package's folder belongs to the package manager even for root,
    // who could write it.
    return AGravavel && !AMarcaPacote;
}

bool TPastaDados::EhPastaUsuario()
{
    return !UsarPastaDoPrograma(PastaDoProgramaGravavel(), MarcaPacotePresente());
}

QString TPastaDados::PastaUsuario()
{
    QString Base = qEnvironmentVariable("XDG_DATA_HOME");
    // The base directory rules ignore a relative value.
    if (Base.isEmpty() || QDir::isRelativePath(Base))
        Base = QDir::homePath() + u"/.local/share"_s;
    return ComBarra(Base + u"/LumivoBackup"_s);
}

QString TPastaDados::Pasta()
{
    return EhPastaUsuario() ? PastaUsuario() : TLumivoUtil::PastaExe();
}

QString TPastaDados::ScriptCriacao()
{
    const QString Nome = u"LumivoBackup_CreateDB.sql"_s;
    const QString Exe = TLumivoUtil::PastaExe();
    // Beside the program, or in the package's shared folder
    // (<prefix>/lib/lumivo-backup/ → <prefix>/share/lumivo-backup/).
    for (const QString &C : {Exe + Nome, Exe + u"../../share/lumivo-backup/"_s + Nome}) {
        if (QFileInfo(C).isFile())
            return QDir::cleanPath(C);
    }
    return QString();
}

void TPastaDados::Preparar()
{
    if (!EhPastaUsuario())
        return;
    const QString Pasta = PastaUsuario();
    if (!QFileInfo(Pasta).isDir()) {
        if (!QDir().mkpath(Pasta))
            throw EErroLumivo(u"Não foi possível criar a pasta de dados:\r\n%1"_s.arg(Pasta));
        // Only a folder made here gets these rights; one that already exists keeps its own.
        QFile::setPermissions(Pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The embedded engine keeps its lock files in a shared folder of /tmp that
    // another user (root) may own; each user's data gets its own.
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK")) {
        const QString Trava = Pasta + u"firebird"_s;
        QDir().mkpath(Trava);
        qputenv("FIREBIRD_LOCK", QFile::encodeName(Trava));
    }
    TProtecaoSenha::DefinirPastaChave(Pasta);

    const QString Banco = Pasta + u"LumivoBackup.fdb"_s;
    // The script is looked for only when a database has to be made, so a missing script does not
    // stop a program that already has one.
    if (QFileInfo::exists(Banco))
        return;
    const QString Script = ScriptCriacao();
    if (Script.isEmpty())
        throw EErroLumivo(u"Script de criação do banco não encontrado (LumivoBackup_CreateDB.sql)."_s);
    CriarBanco(Banco, Script);
}

void TPastaDados::CriarBanco(const QString &ACaminho, const QString &AScript)
{
    QFile Fonte(AScript);
    if (!Fonte.open(QIODevice::ReadOnly))
        throw EErroLumivo(u"Não foi possível ler o script de criação do banco:\r\n%1"_s.arg(AScript));
    // isql-fb goes first because plain isql is a name that other tools use too.
    const QString Isql = [] {
        for (const QString &N : {u"isql-fb"_s, u"isql"_s}) {
            const QString C = QStandardPaths::findExecutable(N);
            if (!C.isEmpty())
                return C;
        }
        return QString();
    }();
    if (Isql.isEmpty())
        throw EErroLumivo(u"isql-fb não encontrado: instale o pacote firebird3.0-utils."_s);

    // Made under a temporary name and renamed: an interrupted creation never
    // leaves a half database where the program looks for one.
    const QString Temporario = ACaminho + u".criando"_s;
    const QString Comandos = ACaminho + u".criar.sql"_s;
    // A leftover of an interrupted run would make CREATE DATABASE fail.
    QFile::remove(Temporario);
    {
        QFile Saida(Comandos);
        if (!Saida.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw EErroLumivo(u"Não foi possível criar o banco de dados em:\r\n%1"_s.arg(ACaminho));
        // The file will hold the database password, so its rights are narrowed before anything is
        // written.
        Saida.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The two-argument arg fills both places in one pass, so a %2 within the path is not taken
        // for a place marker.
        const QString Inicio = u"SET SQL DIALECT 3;\nSET NAMES UTF8;\nCREATE DATABASE %1 USER 'SYSDBA' PASSWORD %2 "
                               u"PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\n"_s.arg(
                                   LiteralSql(Temporario), LiteralSql(TConfiguracaoInstalacao::SenhaBanco()));
        Saida.write(Inicio.toUtf8());
        // The script's statements follow CREATE DATABASE in the same session, so they run against
        // the new file. The end of this block closes and flushes the file before isql reads it.
        Saida.write(Fonte.readAll());
    }
    const TResultadoProcesso R = TProcessoExterno::Executar(
        Isql, {u"-q"_s, u"-bail"_s, u"-i"_s, Comandos}, {u"LC_ALL=C.UTF-8"_s}, KLimiteCriacaoMs);
    QFile::remove(Comandos);
    // With -bail, isql stops at the first failing statement instead of going on. QFile::rename
    // does not overwrite, so a database that already exists at ACaminho makes this fail and is
    // kept.
    if (!R.Iniciou || R.TempoEsgotado || R.CodigoSaida != 0 || !QFileInfo::exists(Temporario)
        || !QFile::rename(Temporario, ACaminho)) {
        QFile::remove(Temporario);
        throw EErroLumivo(u"Não foi possível criar o banco de dados em:\r\n%1"_s.arg(ACaminho));
    }
    QFile::setPermissions(ACaminho, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
