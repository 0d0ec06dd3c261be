// The program itself: start-up failures, the start and end entries and the
// headless fallback.
#include "support/ProgramaTeste.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

class TTstAppInicio : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (TProgramaTeste::Executavel().isEmpty())
            QSKIP("program not built in this configuration");
    }

    void semBancoUmaMensagemESaiComErro()
    {
        TProgramaTeste P(false);
        QVERIFY(P.Ok());
        P.Iniciar();
        QVERIFY(P.AguardarFim() > 0);
        const QString Esperado = QStringLiteral("Erro ao inicializar o banco de dados.\n\nBanco de dados não encontrado:\n") +
                                 P.Banco() + QStringLiteral("\n\nExecute o script LumivoBackup_CreateDB.sql");
        QVERIFY2(P.Erros().contains(Esperado), qPrintable(P.Erros()));
        QCOMPARE(P.Erros().count(QStringLiteral("Erro ao inicializar")), 1);
        QVERIFY(!QFile::exists(P.Banco())); // nothing created
    }

    void bancoInvalidoMostraCaminhoEDetalhe()
    {
        TProgramaTeste P(false);
        QVERIFY(P.Ok());
        QFile F(P.Banco());
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(QByteArray(16384, 'z'));
        F.close();
        P.Iniciar();
        QVERIFY(P.AguardarFim() > 0);
        QVERIFY2(P.Erros().contains(QStringLiteral("Erro ao inicializar o banco de dados.\n\nErro ao conectar ao banco de dados.\nCaminho: ") +
                                    P.Banco() + QStringLiteral("\nDetalhe: ")),
                 qPrintable(P.Erros()));
        QCOMPARE(QFile(P.Banco()).size(), qint64(16384));
    }

    void iniciaResidenteEEncerraNoSigterm_data()
    {
        QTest::addColumn<bool>("semTela");
        QTest::newRow("offscreen") << false;
        QTest::newRow("sem DISPLAY") << true;
    }

    void iniciaResidenteEEncerraNoSigterm()
    {
        QFETCH(bool, semTela);
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Iniciar({QStringLiteral("/minimized")}, {}, semTela);
        // Resident: still running after a while.
        QVERIFY(!P.Processo().waitForFinished(4000));
        QCOMPARE(P.Encerrar(), 0);
        QVERIFY2(!P.Erros().contains(QStringLiteral("Could not load")), qPrintable(P.Erros()));
        const QStringList Log = P.Linhas(QStringLiteral(
            "SELECT NIVEL, CATEGORIA, MENSAGEM, COALESCE(ID_HISTORICO, 0) FROM TB_LOGS ORDER BY ID"));
        QCOMPARE(Log, (QStringList{
                          QStringLiteral("INFO|AGENDADOR|Agendador iniciado. Verificação a cada 30 segundos.|0"),
                          QStringLiteral("INFO|SISTEMA|Lumivo Backup iniciado. Versão 1.0.0|0"),
                          QStringLiteral("INFO|AGENDADOR|Agendador parado.|0"),
                          QStringLiteral("INFO|SISTEMA|Lumivo Backup encerrado.|0")}));
        // The migration ran on the program's own database.
        P.Executar(QStringLiteral("UPDATE TB_CONFIG SET CNPJ_EMPRESA = '1' WHERE ID = 1"));
    }

    void encerrarDuranteUmBackupFechaComoFalhaELimpa()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        const QString Trabalho = P.Pasta() + QStringLiteral("/trabalho");
        const QString Erp = P.Pasta() + QStringLiteral("/erp.fdb");
        QFile::copy(P.Banco(), Erp);
        // A dump that never ends on its own.
        const QString Gbak = P.Pasta() + QStringLiteral("/gbak lento");
        {
            QFile F(Gbak);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write("#!/bin/sh\nsleep 120\n");
        }
        QFile::setPermissions(Gbak, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        P.Executar(QStringLiteral("UPDATE TB_CONFIG SET GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', PASTA_TEMP = '%3' WHERE ID = 1")
                       .arg(Gbak, Erp, Trabalho));
        P.Iniciar({QStringLiteral("/backup")});
        // The run copied the database into the working folder and is waiting for gbak.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Trabalho + QStringLiteral("/erp.fdb")), 30000);
        QTest::qWait(500);
        QElapsedTimer Relogio;
        Relogio.start();
        QCOMPARE(P.Encerrar(), 0);
        QVERIFY2(Relogio.elapsed() < 60000, "shutdown must not wait for the outside program");
        QCOMPARE(P.Valor(QStringLiteral("SELECT STATUS FROM TB_HISTORICO")).toString(), QStringLiteral("FALHA"));
        QVERIFY(P.Valor(QStringLiteral("SELECT MENSAGEM_ERRO FROM TB_HISTORICO")).toString().startsWith(QStringLiteral("Backup interrompido")));
        QCOMPARE(QDir(Trabalho).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(P.Linhas(QStringLiteral("SELECT MENSAGEM FROM TB_LOGS ORDER BY ID DESC ROWS 1")),
                 QStringList{QStringLiteral("Lumivo Backup encerrado.")});
    }
};

QTEST_GUILESS_MAIN(TTstAppInicio)
#include "tst_app_inicio.moc"
