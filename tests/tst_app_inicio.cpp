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
        const QString Esperado = u"Erro ao inicializar o banco de dados.\n\nBanco de dados não encontrado:\n"_s +
                                 P.Banco() + u"\n\nExecute o script LumivoBackup_CreateDB.sql"_s;
        QVERIFY2(P.Erros().contains(Esperado), qPrintable(P.Erros()));
        QCOMPARE(P.Erros().count(u"Erro ao inicializar"_s), 1);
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
        QVERIFY2(P.Erros().contains(u"Erro ao inicializar o banco de dados.\n\nErro ao conectar ao banco de dados.\nCaminho: "_s +
                                    P.Banco() + u"\nDetalhe: "_s),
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
        P.Iniciar({u"/minimized"_s}, {}, semTela);
        // Resident: still running after a while.
        QVERIFY(!P.Processo().waitForFinished(4000));
        QCOMPARE(P.Encerrar(), 0);
        QVERIFY2(!P.Erros().contains(u"Could not load"_s), qPrintable(P.Erros()));
        const QStringList Log = P.Linhas(u"SELECT NIVEL, CATEGORIA, MENSAGEM, COALESCE(ID_HISTORICO, 0) FROM TB_LOGS ORDER BY ID"_s);
        // No tray host without a display: the icon's failure is the first entry.
        QCOMPARE(Log, (QStringList{
                          u"ERRO|SISTEMA|Não foi possível adicionar o ícone na bandeja do sistema.|0"_s,
                          u"INFO|AGENDADOR|Agendador iniciado. Verificação a cada 30 segundos.|0"_s,
                          u"INFO|SISTEMA|Lumivo Backup iniciado. Versão 1.0.0|0"_s,
                          u"INFO|AGENDADOR|Agendador parado.|0"_s,
                          u"INFO|SISTEMA|Lumivo Backup encerrado.|0"_s}));
        // The migration ran on the program's own database.
        P.Executar(u"UPDATE TB_CONFIG SET CNPJ_EMPRESA = '1' WHERE ID = 1"_s);
    }

    void encerrarDuranteUmBackupFechaComoFalhaELimpa()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        const QString Trabalho = P.Pasta() + u"/trabalho"_s;
        const QString Erp = P.Pasta() + u"/erp.fdb"_s;
        QFile::copy(P.Banco(), Erp);
        // A dump that never ends on its own.
        const QString Gbak = P.Pasta() + u"/gbak lento"_s;
        {
            QFile F(Gbak);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write("#!/bin/sh\nsleep 120\n");
        }
        QFile::setPermissions(Gbak, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        P.Executar(u"UPDATE TB_CONFIG SET GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', PASTA_TEMP = '%3' WHERE ID = 1"_s
                       .arg(Gbak, Erp, Trabalho));
        P.Iniciar({u"/backup"_s});
        // The run copied the database into the working folder and is waiting for gbak.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Trabalho + u"/erp.fdb"_s), 30000);
        QTest::qWait(500);
        QElapsedTimer Relogio;
        Relogio.start();
        QCOMPARE(P.Encerrar(), 0);
        QVERIFY2(Relogio.elapsed() < 60000, "shutdown must not wait for the outside program");
        QCOMPARE(P.Valor(u"SELECT STATUS FROM TB_HISTORICO"_s).toString(), u"FALHA"_s);
        QVERIFY(P.Valor(u"SELECT MENSAGEM_ERRO FROM TB_HISTORICO"_s).toString().startsWith(u"Backup interrompido"_s));
        QCOMPARE(QDir(Trabalho).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(P.Linhas(u"SELECT MENSAGEM FROM TB_LOGS ORDER BY ID DESC ROWS 1"_s),
                 QStringList{u"Lumivo Backup encerrado."_s});
    }
};

QTEST_GUILESS_MAIN(TTstAppInicio)
#include "tst_app_inicio.moc"

using namespace Qt::StringLiterals;
