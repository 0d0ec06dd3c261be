// Run history and the dashboard summaries against a real database.
#include "support/BancoTeste.h"
#include "util/ErroLumivo.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

class TTstHistorico : public QObject
{
    Q_OBJECT

private:
    // A closed run that started AExpr before now (Firebird expression).
    static void Inserir(TBancoTeste &B, const QString &AStatus, const QString &AExprInicio, qint64 AZip = 0)
    {
        B.Executar(QStringLiteral("INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, TAMANHO_ZIP_BYTES, DISPARADO_POR) "
                                  "VALUES (%1, %1, 'COMPLETO', '%2', %3, 'MANUAL')")
                       .arg(AExprInicio, AStatus)
                       .arg(AZip));
    }

private slots:
    void historicoVazio()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        QVERIFY(!Dm.UltimoBackup().isValid());
        QCOMPARE(Dm.UltimoStatus(), QString());
        QCOMPARE(Dm.TotalBackupsMes(), 0);
        QCOMPARE(Dm.TotalFalhasMes(), 0);
        Dm.CarregarDashboard();
        Dm.CarregarHistorico(7);
        QVERIFY(Dm.cdsDashboard.IsEmpty());
        QVERIFY(Dm.cdsHistorico.IsEmpty());
    }

    void iniciarEFinalizarVisiveisParaOutraConexao()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        const int Id = Dm.IniciarBackup(QStringLiteral("COMPLETO"), QStringLiteral("AGENDAMENTO"));
        QVERIFY(Id > 0);
        // Committed at once: another connection sees the open row.
        QCOMPARE(B.Valor(QStringLiteral("SELECT STATUS FROM TB_HISTORICO WHERE ID = %1").arg(Id)).toString(),
                 QStringLiteral("EXECUTANDO"));
        QCOMPARE(Dm.UltimoStatus(), QStringLiteral("EXECUTANDO"));
        QVERIFY(qAbs(Dm.UltimoBackup().secsTo(QDateTime::currentDateTime())) < 60);
        QTest::qWait(1100);
        Dm.FinalizarBackup(Id, QStringLiteral("PARCIAL"), QStringLiteral("GBak falhou."), QStringLiteral("LumivoBackup_x.zip"),
                           QStringLiteral("LumivoGBak_x.fbk"), 5000000000LL, 4300000000LL, 12, QStringLiteral("1,3"), QString());
        Dm.CarregarHistorico(1);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 1);
        const TRowSet &H = Dm.cdsHistorico;
        QCOMPARE(H.Colunas().size(), 16);
        QCOMPARE(H.AsString(QStringLiteral("STATUS")), QStringLiteral("PARCIAL"));
        QCOMPARE(H.AsLargeInt(QStringLiteral("TAMANHO_BYTES")), 5000000000LL);
        QCOMPARE(H.AsLargeInt(QStringLiteral("TAMANHO_ZIP_BYTES")), 4300000000LL);
        QCOMPARE(H.AsInteger(QStringLiteral("QTD_ARQUIVOS")), 12);
        QCOMPARE(H.AsString(QStringLiteral("DESTINOS_OK")), QStringLiteral("1,3"));
        QCOMPARE(H.AsString(QStringLiteral("DISPARADO_POR")), QStringLiteral("AGENDAMENTO"));
        QVERIFY(H.AsDateTime(QStringLiteral("DT_FIM")).isValid());
        QVERIFY(H.AsInteger(QStringLiteral("DURACAO_SEGUNDOS")) >= 1);
        // Empty texts are stored as empty, not null.
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_HISTORICO WHERE DESTINOS_FALHA = ''")).toInt(), 1);
        // A second close overwrites the first; an unknown ID changes nothing.
        Dm.FinalizarBackup(Id, QStringLiteral("FALHA"), QString(), QString(), QString(), 0, 0, 0, QString(), QStringLiteral("2"));
        Dm.FinalizarBackup(0, QStringLiteral("SUCESSO"), QString(), QString(), QString(), 0, 0, 0, QString(), QString());
        QCOMPARE(Dm.UltimoStatus(), QStringLiteral("FALHA"));
    }

    void mensagemLongaOuForaDoWin1252AindaFechaARodada()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        const int Id = Dm.IniciarBackup(QStringLiteral("COMPLETO"), QStringLiteral("MANUAL"));
        Dm.FinalizarBackup(Id, QStringLiteral("FALHA"), QString(2500, QLatin1Char('e')) , QString(), QString(), 0, 0, 0, QString(), QString());
        QCOMPARE(B.Valor(QStringLiteral("SELECT CHAR_LENGTH(MENSAGEM_ERRO) FROM TB_HISTORICO WHERE ID = %1").arg(Id)).toInt(), 2000);
        const int Id2 = Dm.IniciarBackup(QStringLiteral("COMPLETO"), QStringLiteral("MANUAL"));
        Dm.FinalizarBackup(Id2, QStringLiteral("FALHA"), QStringLiteral("Falha em 文件.xml"), QStringLiteral("a😀.zip"), QString(), 0, 0, 0, QString(), QString());
        QCOMPARE(B.Valor(QStringLiteral("SELECT MENSAGEM_ERRO FROM TB_HISTORICO WHERE ID = %1").arg(Id2)).toString(),
                 QStringLiteral("Falha em ??.xml"));
        // Other columns are not shortened: the database refuses and the error reaches the caller.
        QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.FinalizarBackup(Id2, QStringLiteral("FALHA"), QString(), QString(), QString(), 0, 0, 0,
                                                                QStringLiteral("1,2,3,4,5,6"), QString()));
    }

    void janelasDeTrintaESeteDias()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Inserir(B, QStringLiteral("SUCESSO"), QStringLiteral("DATEADD(MINUTE, -5, DATEADD(DAY, -31, CURRENT_TIMESTAMP))"));
        Inserir(B, QStringLiteral("SUCESSO"), QStringLiteral("DATEADD(HOUR, -(29*24+23), CURRENT_TIMESTAMP)"), 10);
        Inserir(B, QStringLiteral("FALHA"), QStringLiteral("DATEADD(DAY, -10, CURRENT_TIMESTAMP)"));
        Inserir(B, QStringLiteral("PARCIAL"), QStringLiteral("DATEADD(DAY, -2, CURRENT_TIMESTAMP)"), 30);
        Inserir(B, QStringLiteral("SUCESSO"), QStringLiteral("DATEADD(MINUTE, -(168*60-2), CURRENT_TIMESTAMP)"), 20);
        Inserir(B, QStringLiteral("FALHA"), QStringLiteral("DATEADD(MINUTE, -(168*60+2), CURRENT_TIMESTAMP)"));
        QCOMPARE(Dm.TotalBackupsMes(), 2);
        QCOMPARE(Dm.TotalFalhasMes(), 2);
        Dm.CarregarHistorico(7);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 2);
        QCOMPARE(Dm.cdsHistorico.AsString(QStringLiteral("STATUS")), QStringLiteral("PARCIAL")); // newest first
        Dm.CarregarHistorico(365);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 6);

        Dm.CarregarDashboard();
        int Total = 0, Sucessos = 0, Falhas = 0;
        qint64 Maior = 0;
        QDate Anterior;
        for (Dm.cdsDashboard.First(); !Dm.cdsDashboard.Eof(); Dm.cdsDashboard.Next()) {
            const QDate Dia = Dm.cdsDashboard.AsDateTime(QStringLiteral("DATA_BACKUP")).date();
            if (Anterior.isValid())
                QVERIFY(Dia < Anterior);
            Anterior = Dia;
            Total += Dm.cdsDashboard.AsInteger(QStringLiteral("TOTAL"));
            Sucessos += Dm.cdsDashboard.AsInteger(QStringLiteral("SUCESSOS"));
            Falhas += Dm.cdsDashboard.AsInteger(QStringLiteral("FALHAS"));
            Maior = qMax(Maior, Dm.cdsDashboard.AsLargeInt(QStringLiteral("MAIOR_ZIP")));
        }
        QCOMPARE(Total, 5);
        QCOMPARE(Sucessos, 2);
        QCOMPARE(Falhas, 2);
        QCOMPARE(Maior, qint64(30));
    }

    void cadaLeitorTemSuaCopia()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Inserir(B, QStringLiteral("SUCESSO"), QStringLiteral("DATEADD(DAY, -1, CURRENT_TIMESTAMP)"));
        Inserir(B, QStringLiteral("FALHA"), QStringLiteral("DATEADD(DAY, -20, CURRENT_TIMESTAMP)"));
        const TRowSet Janela = Dm.LerHistorico(30);
        Dm.CarregarHistorico(7); // the dashboard's load does not change the window's copy
        QCOMPARE(Janela.RecordCount(), 2);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TTstHistorico)
#include "tst_historico.moc"
