// The program itself: start-up failures, the start and end entries and the
// headless fallback.
#include "support/ProgramaTeste.h"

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
};

QTEST_GUILESS_MAIN(TTstAppInicio)
#include "tst_app_inicio.moc"
