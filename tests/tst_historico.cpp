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
        B.Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, TAMANHO_ZIP_BYTES, DISPARADO_POR) "
                                  "VALUES (%1, %1, 'COMPLETO', '%2', %3, 'MANUAL')"_s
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

    void duracaoEmSegundosInteirosDecorridos_data()
    {
        QTest::addColumn<bool>("bancoAntigo");
        QTest::newRow("banco do script atual") << false;
        QTest::newRow("banco antigo, migrado ao conectar") << true;
    }

    void duracaoEmSegundosInteirosDecorridos()
    {
        QFETCH(bool, bancoAntigo);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        struct TCaso {
            const char *Inicio;
            const char *Fim;
            int Segundos;
        };
        const TCaso Casos[] = {
            {"2024-03-04 10:00:00.900", "2024-03-04 10:00:01.100", 0},
            {"2024-03-04 10:00:00.000", "2024-03-04 10:00:01.999", 1},
            {"2024-03-04 10:00:00.500", "2024-03-04 10:01:00.499", 59},
            {"2024-03-04 23:59:59.900", "2024-03-05 00:00:59.950", 60},
        };
        for (const TCaso &C : Casos)
            B.Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, STATUS) VALUES ('%1', '%2', 'SUCESSO')"_s
                           .arg(QLatin1String(C.Inicio), QLatin1String(C.Fim)));
        const QString Primeira = u"SELECT DURACAO_SEGUNDOS FROM TB_HISTORICO ORDER BY ID ROWS 1"_s;
        if (bancoAntigo) {
            // The definition of earlier databases counts second boundaries.
            B.Executar(u"ALTER TABLE TB_HISTORICO ALTER DURACAO_SEGUNDOS COMPUTED BY "
                       "(CAST(DATEDIFF(SECOND FROM DT_INICIO TO DT_FIM) AS INTEGER))"_s);
            QCOMPARE(B.Valor(Primeira).toInt(), 1);
            QVERIFY(B.Dm().ConectarBanco(B.Caminho()));
        }
        // A second start finds nothing to change.
        QVERIFY(B.Dm().ConectarBanco(B.Caminho()));
        for (int I = 0; I < int(std::size(Casos)); ++I)
            QCOMPARE(B.Valor(u"SELECT DURACAO_SEGUNDOS FROM TB_HISTORICO ORDER BY ID ROWS %1 TO %1"_s.arg(I + 1))
                         .toInt(),
                     Casos[I].Segundos);
    }

    void iniciarEFinalizarVisiveisParaOutraConexao()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        const int Id = Dm.IniciarBackup(u"COMPLETO"_s, u"AGENDAMENTO"_s);
        QVERIFY(Id > 0);
        // Committed at once: another connection sees the open row.
        QCOMPARE(B.Valor(u"SELECT STATUS FROM TB_HISTORICO WHERE ID = %1"_s.arg(Id)).toString(),
                 u"EXECUTANDO"_s);
        QCOMPARE(Dm.UltimoStatus(), u"EXECUTANDO"_s);
        QVERIFY(qAbs(Dm.UltimoBackup().secsTo(QDateTime::currentDateTime())) < 60);
        QTest::qWait(1100);
        Dm.FinalizarBackup(Id, u"PARCIAL"_s, u"GBak falhou."_s, u"LumivoBackup_x.zip"_s,
                           u"LumivoGBak_x.fbk"_s, 5000000000LL, 4300000000LL, 12, u"1,3"_s, QString());
        Dm.CarregarHistorico(1);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 1);
        const TRowSet &H = Dm.cdsHistorico;
        QCOMPARE(H.Colunas().size(), 18);
        QCOMPARE(H.AsString(u"RESTAURACAO_TESTADA"_s), u"N"_s);   // a run starts as "not tested"
        QCOMPARE(H.AsString(u"CRIPTOGRAFADO"_s), u"N"_s);         // and as a plain archive
        QCOMPARE(H.AsString(u"STATUS"_s), u"PARCIAL"_s);
        QCOMPARE(H.AsLargeInt(u"TAMANHO_BYTES"_s), 5000000000LL);
        QCOMPARE(H.AsLargeInt(u"TAMANHO_ZIP_BYTES"_s), 4300000000LL);
        QCOMPARE(H.AsInteger(u"QTD_ARQUIVOS"_s), 12);
        QCOMPARE(H.AsString(u"DESTINOS_OK"_s), u"1,3"_s);
        QCOMPARE(H.AsString(u"DISPARADO_POR"_s), u"AGENDAMENTO"_s);
        QVERIFY(H.AsDateTime(u"DT_FIM"_s).isValid());
        QVERIFY(H.AsInteger(u"DURACAO_SEGUNDOS"_s) >= 1);
        // Empty texts are stored as empty, not null.
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_HISTORICO WHERE DESTINOS_FALHA = ''"_s).toInt(), 1);
        // A second close overwrites the first; an unknown ID changes nothing.
        Dm.FinalizarBackup(Id, u"FALHA"_s, QString(), QString(), QString(), 0, 0, 0, QString(), u"2"_s);
        Dm.FinalizarBackup(0, u"SUCESSO"_s, QString(), QString(), QString(), 0, 0, 0, QString(), QString());
        QCOMPARE(Dm.UltimoStatus(), u"FALHA"_s);
    }

    void mensagemLongaOuQualquerCaractereFechaARodada()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        const int Id = Dm.IniciarBackup(u"COMPLETO"_s, u"MANUAL"_s);
        Dm.FinalizarBackup(Id, u"FALHA"_s, QString(2500, QLatin1Char('e')) , QString(), QString(), 0, 0, 0, QString(), QString());
        QCOMPARE(B.Valor(u"SELECT CHAR_LENGTH(MENSAGEM_ERRO) FROM TB_HISTORICO WHERE ID = %1"_s.arg(Id)).toInt(), 2000);
        const int Id2 = Dm.IniciarBackup(u"COMPLETO"_s, u"MANUAL"_s);
        Dm.FinalizarBackup(Id2, u"FALHA"_s, u"Falha em 文件.xml"_s, u"a😀.zip"_s, QString(), 0, 0, 0, QString(), QString());
        QCOMPARE(B.Valor(u"SELECT MENSAGEM_ERRO FROM TB_HISTORICO WHERE ID = %1"_s.arg(Id2)).toString(),
                 u"Falha em 文件.xml"_s);
        // Other columns are not shortened: the database refuses and the error reaches the caller.
        QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.FinalizarBackup(Id2, u"FALHA"_s, QString(), QString(), QString(), 0, 0, 0,
                                                                u"1,2,3,4,5,6"_s, QString()));
    }

    void janelasDeTrintaESeteDias()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Inserir(B, u"SUCESSO"_s, u"DATEADD(MINUTE, -5, DATEADD(DAY, -31, CURRENT_TIMESTAMP))"_s);
        Inserir(B, u"SUCESSO"_s, u"DATEADD(HOUR, -(29*24+23), CURRENT_TIMESTAMP)"_s, 10);
        Inserir(B, u"FALHA"_s, u"DATEADD(DAY, -10, CURRENT_TIMESTAMP)"_s);
        Inserir(B, u"PARCIAL"_s, u"DATEADD(DAY, -2, CURRENT_TIMESTAMP)"_s, 30);
        Inserir(B, u"SUCESSO"_s, u"DATEADD(MINUTE, -(168*60-2), CURRENT_TIMESTAMP)"_s, 20);
        Inserir(B, u"FALHA"_s, u"DATEADD(MINUTE, -(168*60+2), CURRENT_TIMESTAMP)"_s);
        QCOMPARE(Dm.TotalBackupsMes(), 2);
        QCOMPARE(Dm.TotalFalhasMes(), 2);
        Dm.CarregarHistorico(7);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 2);
        QCOMPARE(Dm.cdsHistorico.AsString(u"STATUS"_s), u"PARCIAL"_s); // newest first
        Dm.CarregarHistorico(365);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 6);

        Dm.CarregarDashboard();
        int Total = 0, Sucessos = 0, Falhas = 0;
        qint64 Maior = 0;
        QDate Anterior;
        for (Dm.cdsDashboard.First(); !Dm.cdsDashboard.Eof(); Dm.cdsDashboard.Next()) {
            const QDate Dia = Dm.cdsDashboard.AsDateTime(u"DATA_BACKUP"_s).date();
            if (Anterior.isValid())
                QVERIFY(Dia < Anterior);
            Anterior = Dia;
            Total += Dm.cdsDashboard.AsInteger(u"TOTAL"_s);
            Sucessos += Dm.cdsDashboard.AsInteger(u"SUCESSOS"_s);
            Falhas += Dm.cdsDashboard.AsInteger(u"FALHAS"_s);
            Maior = qMax(Maior, Dm.cdsDashboard.AsLargeInt(u"MAIOR_ZIP"_s));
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
        Inserir(B, u"SUCESSO"_s, u"DATEADD(DAY, -1, CURRENT_TIMESTAMP)"_s);
        Inserir(B, u"FALHA"_s, u"DATEADD(DAY, -20, CURRENT_TIMESTAMP)"_s);
        const TRowSet Janela = Dm.LerHistorico(30);
        Dm.CarregarHistorico(7); // the dashboard's load does not change the window's copy
        QCOMPARE(Janela.RecordCount(), 2);
        QCOMPARE(Dm.cdsHistorico.RecordCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TTstHistorico)
#include "tst_historico.moc"

using namespace Qt::StringLiterals;
