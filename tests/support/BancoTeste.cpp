/*
 * Gives a test a database file of its own and makes it the process-wide one while the fixture
 * lives. The constructor copies a model file, connects a TDmBackup to the copy and publishes it in
 * DmBackup; the destructor disconnects and puts the earlier pointer back. Executar and Valor reach
 * the same file through short-lived Qt connections of their own. Check Ok() before Dm(), which has
 * no object to return if the file could not be created.
 */
#include "support/BancoTeste.h"

#include "util/ProtecaoSenha.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace {
// The script takes a couple of seconds: each test process makes one fresh
// database from it and copies that file for every fixture.
QString ModeloDoProcesso(QString *AErro)
{
    static QTemporaryDir Dir;
    static QString Modelo;
    static QString Erro;
    // Either outcome is remembered, so the model is attempted once per process and later calls get
    // the stored path or error at once.
    if (Modelo.isEmpty() && Erro.isEmpty()) {
        const QString Caminho = Dir.filePath(u"modelo.fdb"_s);
        QProcess P;
        P.start(u"/bin/bash"_s, {u"" LUMIVO_SOURCE_DIR "/db/create-db.sh"_s, Caminho});
        // The suffix keeps Erro non-empty even when the script printed nothing; otherwise the
        // failed attempt would be repeated.
        if (!P.waitForFinished(120000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
            Erro = QString::fromUtf8(P.readAllStandardError()) + u" (create-db.sh)"_s;
        else
            Modelo = Caminho;
    }
    if (AErro)
        *AErro = Erro;
    return Modelo;
}
} // namespace

bool TBancoTeste::CriarBanco(const QString &ACaminho, QString *AErro)
{
    const QString Modelo = ModeloDoProcesso(AErro);
    // The script runs directly when there is no model or the target already exists, since
    // QFile::copy does not overwrite.
    if (!Modelo.isEmpty() && !QFileInfo::exists(ACaminho))
        return QFile::copy(Modelo, ACaminho);

    QProcess P;
    P.start(u"/bin/bash"_s,
            {u"" LUMIVO_SOURCE_DIR "/db/create-db.sh"_s, ACaminho});
    if (!P.waitForFinished(120000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        if (AErro)
            *AErro = QString::fromUtf8(P.readAllStandardError());
        return false;
    }
    return true;
}

TBancoTeste::TBancoTeste()
{
    FAnterior = DmBackup;
    FCaminho = FDir.filePath(u"LumivoBackup.fdb"_s);
    TProtecaoSenha::DefinirPastaChave(FDir.filePath(u"chave"_s));
    if (!CriarBanco(FCaminho, &FErro))
        return;
    FDm = std::make_unique<TDmBackup>();
    try {
        FDm->ConectarBanco(FCaminho);
        FOk = true;
    } catch (const std::exception &E) {
        FErro = QString::fromUtf8(E.what());
    }
    DmBackup = FDm.get();
}

TBancoTeste::~TBancoTeste()
{
    if (FDm)
        FDm->DesconectarBanco();
    // FDm is destroyed only after this body, and FDir after FDm, so nobody sees a dangling
    // DmBackup and the folder goes last.
    DmBackup = FAnterior;
}

void TBancoTeste::Executar(const QString &ASql)
{
    const QString Nome = u"teste_setup"_s;
    {
        // The inner block destroys Db and Q before removeDatabase, which requires that no object
        // still uses the connection.
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(FCaminho);
        Db.setUserName(u"SYSDBA"_s);
        Db.setPassword(u"bluefinch"_s);
        if (!Db.open())
            qFatal("setup: %s", qPrintable(Db.lastError().text()));
        QSqlQuery Q(Db);
        if (!Q.exec(ASql))
            qFatal("setup: %s: %s", qPrintable(ASql), qPrintable(Q.lastError().text()));
        Q.clear();
        Db.close();
    }
    QSqlDatabase::removeDatabase(Nome);
}

QVariant TBancoTeste::Valor(const QString &ASql)
{
    const QString Nome = u"teste_valor"_s;
    QVariant R;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(FCaminho);
        Db.setUserName(u"SYSDBA"_s);
        Db.setPassword(u"bluefinch"_s);
        if (!Db.open())
            qFatal("valor: %s", qPrintable(Db.lastError().text()));
        QSqlQuery Q(Db);
        if (!Q.exec(ASql))
            qFatal("valor: %s: %s", qPrintable(ASql), qPrintable(Q.lastError().text()));
        // Without a row, R stays an invalid QVariant.
        if (Q.next())
            R = Q.value(0);
        if (R.typeId() == QMetaType::QByteArray)
            R = QString::fromUtf8(R.toByteArray());
        Q.clear();
        Db.close();
    }
    QSqlDatabase::removeDatabase(Nome);
    return R;
}
