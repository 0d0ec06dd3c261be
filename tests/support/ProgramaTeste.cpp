/*
 * Installs a copy of the built program in a temporary folder and drives it as a child process. A
 * test normally checks Ok(), writes the settings, calls Iniciar, and ends with AguardarFim or
 * Encerrar. The query methods open the program's database file directly, each through a temporary
 * connection made by ComConexao. FErros gathers the child's error output whenever its end is
 * awaited.
 */
#include "support/ProgramaTeste.h"

#include "support/BancoTeste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <csignal>

using namespace Qt::StringLiterals;

// Any step that fails returns early and leaves FOk false, including when the program has not been
// built.
TProgramaTeste::TProgramaTeste(bool ACriarBanco)
{
    FPasta = FDir.filePath(u"Programa com espaço e ção"_s);
    if (Executavel().isEmpty() || !QDir().mkpath(FPasta))
        return;
    if (!QFile::copy(Executavel(), FPasta + u"/LumivoBackup"_s))
        return;
    QFile::setPermissions(FPasta + u"/LumivoBackup"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (ACriarBanco && !TBancoTeste::CriarBanco(Banco()))
        return;
    FOk = true;
}

TProgramaTeste::~TProgramaTeste()
{
    // The child must be gone before the members are destroyed, as FDir then removes the folder it
    // runs from.
    if (FProcesso.state() != QProcess::NotRunning) {
        FProcesso.kill();
        FProcesso.waitForFinished(10000);
    }
}

QString TProgramaTeste::Executavel()
{
    const QString Caminho = u"" LUMIVO_BINARY_DIR "/bin/LumivoBackup"_s;
    return QFileInfo(Caminho).isExecutable() ? Caminho : QString();
}

void TProgramaTeste::EscreverIni(const QString &AConteudo)
{
    QFile F(FPasta + u"/LumivoBackup.ini"_s);
    if (F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        F.write(AConteudo.toUtf8());
}

void TProgramaTeste::Iniciar(const QStringList &AArgumentos, const QStringList &AAmbienteExtra, bool ASemTela)
{
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    // With no display variable left, the program starts as on a machine without a screen;
    // otherwise the offscreen platform lets windows work without one.
    if (ASemTela) {
        Amb.remove(u"QT_QPA_PLATFORM"_s);
        Amb.remove(u"DISPLAY"_s);
        Amb.remove(u"WAYLAND_DISPLAY"_s);
    } else {
        Amb.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }
    // Applied last, so these entries can override the settings above. Each must contain "="; the
    // first one splits it, so "A=b=c" sets A to "b=c".
    for (const QString &Par : AAmbienteExtra) {
        const int Igual = static_cast<int>(Par.indexOf(QLatin1Char('=')));
        Amb.insert(Par.left(Igual), Par.mid(Igual + 1));
    }
    FProcesso.setProcessEnvironment(Amb);
    // This is the parent of the program's folder, so a relative path does not resolve beside the
    // program.
    FProcesso.setWorkingDirectory(FDir.path());
    FProcesso.start(FPasta + u"/LumivoBackup"_s, AArgumentos);
    FProcesso.waitForStarted(10000);
}

int TProgramaTeste::AguardarFim(int AMs)
{
    // The state is tested first because waitForFinished returns false for a process that has
    // already ended.
    const bool Terminou = FProcesso.state() == QProcess::NotRunning || FProcesso.waitForFinished(AMs);
    FErros += QString::fromUtf8(FProcesso.readAllStandardError());
    if (!Terminou || FProcesso.exitStatus() != QProcess::NormalExit)
        return -1;
    return FProcesso.exitCode();
}

// SIGTERM gives the program the chance to close by itself, unlike the kill in the destructor. If
// the signal itself ends it, the result is -1, since that is not a normal exit. A program that has
// already stopped just yields its exit code.
int TProgramaTeste::Encerrar(int AMs)
{
    if (FProcesso.state() == QProcess::NotRunning)
        return AguardarFim(0);
    ::kill(static_cast<pid_t>(FProcesso.processId()), SIGTERM);
    return AguardarFim(AMs);
}

namespace {
// Lends AFuncao an open connection that is valid only during the call. Queries made from it must
// be gone on return, because the connection is then closed and removed by name.
template <typename F>
void ComConexao(const QString &ABanco, F AFuncao)
{
    const QString Nome = u"programa_teste"_s;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ABanco);
        Db.setUserName(u"SYSDBA"_s);
        if (!Db.open())
            qFatal("%s", qPrintable(Db.lastError().text()));
        AFuncao(Db);
        Db.close();
    }
    QSqlDatabase::removeDatabase(Nome);
}
} // namespace

// Returns the whole first row as text, so a query with two columns gives "a|b"; with no rows the
// QVariant is invalid.
QVariant TProgramaTeste::Valor(const QString &ASql) const
{
    const QStringList L = Linhas(ASql);
    return L.isEmpty() ? QVariant() : QVariant(L.first());
}

QStringList TProgramaTeste::Linhas(const QString &ASql) const
{
    QStringList R;
    ComConexao(Banco(), [&](QSqlDatabase &Db) {
        QSqlQuery Q(Db);
        if (!Q.exec(ASql))
            qFatal("%s: %s", qPrintable(ASql), qPrintable(Q.lastError().text()));
        while (Q.next()) {
            QStringList Campos;
            for (int I = 0; I < Q.record().count(); ++I) {
                QVariant V = Q.value(I);
                // Byte arrays are decoded explicitly as UTF-8; other types use Qt's own text form,
                // in which a null becomes an empty string.
                Campos << (V.typeId() == QMetaType::QByteArray ? QString::fromUtf8(V.toByteArray()) : V.toString());
            }
            R << Campos.join(u"|"_s);
        }
        Q.clear();
    });
    return R;
}

void TProgramaTeste::Executar(const QString &ASql) const
{
    ComConexao(Banco(), [&](QSqlDatabase &Db) {
        QSqlQuery Q(Db);
        if (!Q.exec(ASql))
            qFatal("%s: %s", qPrintable(ASql), qPrintable(Q.lastError().text()));
        Q.clear();
    });
}
