#include "support/BancoTeste.h"

#include "util/ProtecaoSenha.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// The script takes a couple of seconds: each test process makes one fresh
// database from it and copies that file for every fixture.
QString ModeloDoProcesso(QString *AErro)
{
    static QTemporaryDir Dir;
    static QString Modelo;
    static QString Erro;
    if (Modelo.isEmpty() && Erro.isEmpty()) {
        const QString Caminho = Dir.filePath(QStringLiteral("modelo.fdb"));
        QProcess P;
        P.start(QStringLiteral("/bin/bash"), {QStringLiteral(LUMIVO_SOURCE_DIR "/db/create-db.sh"), Caminho});
        if (!P.waitForFinished(120000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
            Erro = QString::fromUtf8(P.readAllStandardError()) + QStringLiteral(" (create-db.sh)");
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
    if (!Modelo.isEmpty() && !QFileInfo::exists(ACaminho))
        return QFile::copy(Modelo, ACaminho);

    QProcess P;
    P.start(QStringLiteral("/bin/bash"),
            {QStringLiteral(LUMIVO_SOURCE_DIR "/db/create-db.sh"), ACaminho});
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
    FCaminho = FDir.filePath(QStringLiteral("LumivoBackup.fdb"));
    TProtecaoSenha::DefinirPastaChave(FDir.filePath(QStringLiteral("chave")));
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
    DmBackup = FAnterior;
}

void TBancoTeste::Executar(const QString &ASql)
{
    const QString Nome = QStringLiteral("teste_setup");
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), Nome);
        Db.setDatabaseName(FCaminho);
        Db.setUserName(QStringLiteral("SYSDBA"));
        Db.setPassword(QStringLiteral("bluefinch"));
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
    const QString Nome = QStringLiteral("teste_valor");
    QVariant R;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), Nome);
        Db.setDatabaseName(FCaminho);
        Db.setUserName(QStringLiteral("SYSDBA"));
        Db.setPassword(QStringLiteral("bluefinch"));
        if (!Db.open())
            qFatal("valor: %s", qPrintable(Db.lastError().text()));
        QSqlQuery Q(Db);
        if (!Q.exec(ASql))
            qFatal("valor: %s: %s", qPrintable(ASql), qPrintable(Q.lastError().text()));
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
