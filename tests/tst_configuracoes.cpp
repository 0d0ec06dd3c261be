// Settings store: write-back of changed rows, rewrites with rollback,
// passwords protected at rest and private copies for worker threads.
#include "support/BancoTeste.h"
#include "util/ErroLumivo.h"
#include "util/ProtecaoSenha.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <thread>

class TTstConfiguracoes : public QObject
{
    Q_OBJECT

private:
    static QStringList Agendamentos(TBancoTeste &B)
    {
        QStringList R;
        TRowSet S = B.Dm().LerAgendamentos();
        for (S.First(); !S.Eof(); S.Next())
            R << QStringLiteral("%1 %2:%3 %4")
                     .arg(S.AsInteger(QStringLiteral("DIA_SEMANA")))
                     .arg(S.AsInteger(QStringLiteral("HORA")))
                     .arg(S.AsInteger(QStringLiteral("MINUTO")))
                     .arg(S.AsString(QStringLiteral("ATIVO")));
        return R;
    }

    static void NovoAgendamento(TRowSet &S, int ADia, int AHora, int AMinuto)
    {
        S.Append();
        S.SetValor(QStringLiteral("DIA_SEMANA"), ADia);
        S.SetValor(QStringLiteral("HORA"), AHora);
        S.SetValor(QStringLiteral("MINUTO"), AMinuto);
        S.SetValor(QStringLiteral("ATIVO"), QStringLiteral("S"));
        S.Post();
    }

private slots:
    void salvarConfigGravaSoColunasAlteradasEEdicaoPendente()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Dm.CarregarConfig();
        // Someone else changes another column after our load: a write-back of
        // our one change must not put the old value back.
        B.Executar(QStringLiteral("UPDATE TB_CONFIG SET EMAIL_SMTP = 'smtp.outro' WHERE ID = 1"));
        Dm.cdsConfig.Edit();
        Dm.cdsConfig.SetValor(QStringLiteral("NOME_EMPRESA"), QStringLiteral("Padaria São João Ltda"));
        // Not posted: the save completes the edit itself.
        Dm.SalvarConfig();
        QCOMPARE(B.Valor(QStringLiteral("SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1")).toString(),
                 QStringLiteral("Padaria São João Ltda"));
        QCOMPARE(B.Valor(QStringLiteral("SELECT EMAIL_SMTP FROM TB_CONFIG WHERE ID = 1")).toString(),
                 QStringLiteral("smtp.outro"));
        QVERIFY(!Dm.cdsConfig.TemAlteracoes());
        // Nothing changed: nothing is written (an injected failure on the
        // first statement would show any write).
        Dm.DefinirFalhaNoComando(1);
        Dm.SalvarConfig();
        Dm.DefinirFalhaNoComando(0);
    }

    void salvarConfigRecusadoMantemTabelaEAlteracoes_data()
    {
        QTest::addColumn<QString>("coluna");
        QTest::addColumn<QString>("valor");
        QTest::newRow("longo demais") << QStringLiteral("NOME_EMPRESA") << QString(101, QLatin1Char('x'));
        QTest::newRow("fora do WIN1252") << QStringLiteral("NOME_EMPRESA") << QStringLiteral("Loja 😀 文");
    }

    void salvarConfigRecusadoMantemTabelaEAlteracoes()
    {
        QFETCH(QString, coluna);
        QFETCH(QString, valor);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Dm.CarregarConfig();
        Dm.cdsConfig.Edit();
        Dm.cdsConfig.SetValor(QStringLiteral("PASTA_TEMP"), QStringLiteral("/tmp/ok"));
        Dm.cdsConfig.SetValor(coluna, valor);
        Dm.cdsConfig.Post();
        QString Erro;
        try {
            Dm.SalvarConfig();
        } catch (const EErroBanco &E) {
            Erro = E.Mensagem();
        }
        QVERIFY2(!Erro.isEmpty(), "the save must fail with the database's error");
        // All or nothing: the valid column was not stored either.
        QCOMPARE(B.Valor(QStringLiteral("SELECT PASTA_TEMP FROM TB_CONFIG WHERE ID = 1")).toString(), QString());
        QVERIFY(Dm.cdsConfig.TemAlteracoes());
        QCOMPARE(Dm.cdsConfig.AsString(coluna), valor);
    }

    void destinosDuasLinhasTudoOuNada()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Dm.CarregarDestinos();
        Dm.cdsDestinos.First();
        Dm.cdsDestinos.SetValor(QStringLiteral("CAMINHO"), QStringLiteral("/backup/um"));
        Dm.cdsDestinos.Next();
        Dm.cdsDestinos.SetValor(QStringLiteral("CAMINHO"), QString(501, QLatin1Char('c')));
        QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.SalvarDestinos());
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_DESTINOS WHERE CAMINHO <> ''")).toInt(), 0);
        Dm.cdsDestinos.SetValor(QStringLiteral("CAMINHO"), QStringLiteral("/backup/dois"));
        Dm.SalvarDestinos();
        QCOMPARE(B.Valor(QStringLiteral("SELECT CAMINHO FROM TB_DESTINOS WHERE ORDEM = 2")).toString(),
                 QStringLiteral("/backup/dois"));
        QCOMPARE(B.Valor(QStringLiteral("SELECT CAMINHO FROM TB_DESTINOS WHERE ORDEM = 1")).toString(),
                 QStringLiteral("/backup/um"));
        // A row removed from the table meanwhile fails the save.
        Dm.cdsDestinos.SetValor(QStringLiteral("DESCRICAO"), QStringLiteral("x"));
        B.Executar(QStringLiteral("DELETE FROM TB_DESTINOS WHERE ORDEM = 2"));
        QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.SalvarDestinos());
    }

    void agendamentosReescritaOrdenadaComIdsNovos()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Dm.CarregarAgendamentos();
        NovoAgendamento(Dm.cdsAgendamentos, 5, 8, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 22, 30);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 7, 15);
        Dm.SalvarAgendamentos();
        QCOMPARE(Agendamentos(B), (QStringList{QStringLiteral("1 7:15 S"), QStringLiteral("1 22:30 S"), QStringLiteral("5 8:0 S")}));
        Dm.cdsAgendamentos.First();
        QCOMPARE(Dm.cdsAgendamentos.AsInteger(QStringLiteral("HORA")), 7);
        const int IdAntes = Dm.cdsAgendamentos.AsInteger(QStringLiteral("ID"));
        QVERIFY(IdAntes > 0);
        // Rewrite: every row gets a new ID.
        Dm.SalvarAgendamentos();
        Dm.cdsAgendamentos.First();
        QVERIFY(Dm.cdsAgendamentos.AsInteger(QStringLiteral("ID")) > IdAntes);
        // An empty set empties the table.
        Dm.cdsAgendamentos.EmptyDataSet();
        Dm.SalvarAgendamentos();
        QCOMPARE(Agendamentos(B), QStringList());
    }

    void reescritaRecusadaNoTerceiroInsertVoltaAtras_data()
    {
        QTest::addColumn<bool>("gatilho");
        QTest::newRow("gatilho do banco") << true;
        QTest::newRow("falha injetada") << false;
    }

    void reescritaRecusadaNoTerceiroInsertVoltaAtras()
    {
        QFETCH(bool, gatilho);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Dm.CarregarAgendamentos();
        NovoAgendamento(Dm.cdsAgendamentos, 2, 9, 0);
        Dm.SalvarAgendamentos();
        const QStringList Antes = Agendamentos(B);
        if (gatilho) {
            B.Executar(QStringLiteral("CREATE EXCEPTION E_TESTE 'terceiro insert recusado'"));
            B.Executar(QStringLiteral("CREATE TRIGGER T_TESTE FOR TB_AGENDAMENTOS BEFORE INSERT AS BEGIN "
                                      "IF (NEW.HORA = 13) THEN EXCEPTION E_TESTE; END"));
        }
        Dm.cdsAgendamentos.EmptyDataSet();
        NovoAgendamento(Dm.cdsAgendamentos, 1, 10, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 11, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 13, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 14, 0);
        if (!gatilho)
            Dm.DefinirFalhaNoComando(4); // delete, insert, insert, third insert
        QString Erro;
        try {
            Dm.SalvarAgendamentos();
        } catch (const EErroBanco &E) {
            Erro = E.Mensagem();
        }
        QVERIFY(!Erro.isEmpty());
        if (gatilho)
            QVERIFY2(Erro.contains(QStringLiteral("terceiro insert recusado")), qPrintable(Erro));
        QCOMPARE(Agendamentos(B), Antes);
        QCOMPARE(Dm.cdsAgendamentos.RecordCount(), 4); // the set stays as the caller filled it
    }

    void pastasDoGrupoAtualSemTocarOutros()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        B.Executar(QStringLiteral("INSERT INTO TB_GRUPOS_PASTA (ID, NOME, ATIVO) VALUES (7, 'Sete', 'S')"));
        B.Executar(QStringLiteral("INSERT INTO TB_GRUPOS_PASTA (ID, NOME, ATIVO) VALUES (8, 'Oito', 'S')"));
        B.Executar(QStringLiteral("INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (8, '/outro', 'S')"));
        Dm.CarregarPastasPorGrupo(7);
        QCOMPARE(Dm.IdGrupoPastasAtual(), 7);
        for (const QString &C : {QStringLiteral("/z/dados"), QStringLiteral("/a/fiscal")}) {
            Dm.cdsPastas.Append();
            Dm.cdsPastas.SetValor(QStringLiteral("ID_GRUPO"), 8); // ignored: the current group wins
            Dm.cdsPastas.SetValor(QStringLiteral("CAMINHO"), C);
            Dm.cdsPastas.SetValor(QStringLiteral("INCLUIR_SUBPASTAS"), QStringLiteral("S"));
            Dm.cdsPastas.SetValor(QStringLiteral("FILTRO_EXTENSAO"), QStringLiteral("*.xml;*.pdf"));
            Dm.cdsPastas.SetValor(QStringLiteral("ATIVO"), QStringLiteral("S"));
        }
        Dm.SalvarPastas();
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 7")).toInt(), 2);
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 8")).toInt(), 1);
        Dm.cdsPastas.First();
        QCOMPARE(Dm.cdsPastas.AsString(QStringLiteral("CAMINHO")), QStringLiteral("/a/fiscal")); // reloaded by CAMINHO
        QCOMPARE(Dm.cdsPastas.AsInteger(QStringLiteral("ID_GRUPO")), 7);
    }

    void configSemLinhaCarregaVazia()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        B.Executar(QStringLiteral("DELETE FROM TB_CONFIG"));
        B.Dm().CarregarConfig();
        QVERIFY(B.Dm().cdsConfig.Ativo());
        QVERIFY(B.Dm().cdsConfig.IsEmpty());
        QCOMPARE(B.Dm().cdsConfig.AsString(QStringLiteral("GBAK_PATH")), QString());
        QCOMPARE(B.Dm().cdsConfig.AsInteger(QStringLiteral("EMAIL_PORTA")), 0);
        QVERIFY(!B.Dm().cdsConfig.AsFlag(QStringLiteral("EMAIL_ATIVO")));
    }

    void senhasProtegidasLegadasEDanificadas()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        const QString Segredo = QStringLiteral("s3nh@ çã \"forte\"");
        Dm.CarregarConfig();
        Dm.cdsConfig.SetValor(QStringLiteral("GBAK_SENHA"), Segredo);
        Dm.cdsConfig.SetValor(QStringLiteral("EMAIL_SENHA"), QString(200, QChar(0x00E7)));
        Dm.SalvarConfig();
        const QString Guardado = B.Valor(QStringLiteral("SELECT GBAK_SENHA FROM TB_CONFIG WHERE ID = 1")).toString();
        QVERIFY(TProtecaoSenha::EhProtegido(Guardado));
        QVERIFY(!Guardado.contains(QStringLiteral("s3nh")));
        Dm.CarregarConfig();
        QCOMPARE(Dm.cdsConfig.AsString(QStringLiteral("GBAK_SENHA")), Segredo);
        QCOMPARE(Dm.LerConfig().AsString(QStringLiteral("EMAIL_SENHA")), QString(200, QChar(0x00E7)));

        // A value kept in the clear by an older version loads as it is.
        B.Executar(QStringLiteral("UPDATE TB_DESTINOS SET FTP_SENHA = 'legado123' WHERE ORDEM = 1"));
        Dm.CarregarDestinos();
        QCOMPARE(Dm.cdsDestinos.AsString(QStringLiteral("FTP_SENHA")), QStringLiteral("legado123"));
        Dm.cdsDestinos.SetValor(QStringLiteral("FTP_SENHA"), QStringLiteral("novo"));
        Dm.SalvarDestinos();
        QVERIFY(TProtecaoSenha::EhProtegido(B.Valor(QStringLiteral("SELECT FTP_SENHA FROM TB_DESTINOS WHERE ORDEM = 1")).toString()));

        // Damaged value: empty text, one ERRO entry naming the column, never the value.
        QString Danificado = Guardado;
        const int Pos = static_cast<int>(TProtecaoSenha::Prefixo().size()) + 20; // inside the cipher text
        Danificado[Pos] = Danificado[Pos] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        B.Executar(QStringLiteral("UPDATE TB_CONFIG SET GBAK_SENHA = '%1' WHERE ID = 1").arg(Danificado));
        Dm.CarregarConfig();
        QCOMPARE(Dm.cdsConfig.AsString(QStringLiteral("GBAK_SENHA")), QString());
        QVERIFY(!Dm.cdsConfig.TemAlteracoes());
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'ERRO' AND MENSAGEM CONTAINING 'GBAK_SENHA'")).toInt(), 1);
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM CONTAINING 's3nh' OR MENSAGEM CONTAINING '%1'")
                             .arg(Danificado.left(20))).toInt(), 0);

        // Key file gone: the value cannot be opened either.
        QVERIFY(QDir(TProtecaoSenha::PastaChave()).removeRecursively());
        Dm.CarregarConfig();
        QCOMPARE(Dm.cdsConfig.AsString(QStringLiteral("EMAIL_SENHA")), QString());
    }

    void copiaDaExecucaoNaoMexeNaEdicaoDaJanela()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        B.Executar(QStringLiteral("INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (1, '/sistema', 'S')"));
        B.Executar(QStringLiteral("INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (2, '/docs', 'S')"));
        // The window edits destinations and the folders of group 2 …
        Dm.CarregarDestinos();
        Dm.cdsDestinos.First();
        Dm.cdsDestinos.Edit();
        Dm.cdsDestinos.SetValor(QStringLiteral("CAMINHO"), QStringLiteral("/em/edicao"));
        Dm.CarregarPastasPorGrupo(2);
        Dm.cdsPastas.Append();
        Dm.cdsPastas.SetValor(QStringLiteral("CAMINHO"), QStringLiteral("/nova"));
        Dm.cdsPastas.Post();
        // … while a run on another thread reads everything it needs.
        std::thread Execucao([&] {
            TRowSet D = Dm.LerDestinos();
            D.First();
            D.SetValor(QStringLiteral("CAMINHO"), QStringLiteral("/da/execucao"));
            (void)Dm.LerGruposPasta();
            (void)Dm.LerPastasPorGrupo(1);
            (void)Dm.LerDocsFiscais();
            (void)Dm.LerConfig();
        });
        Execucao.join();
        QCOMPARE(Dm.cdsDestinos.AsString(QStringLiteral("CAMINHO")), QStringLiteral("/em/edicao"));
        QVERIFY(Dm.cdsDestinos.EmEdicao());
        QCOMPARE(Dm.IdGrupoPastasAtual(), 2);
        QCOMPARE(Dm.cdsPastas.RecordCount(), 2);
        Dm.SalvarPastas();
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 2")).toInt(), 2);
        QCOMPARE(B.Valor(QStringLiteral("SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 1")).toInt(), 1);
    }

    void flagsSoSValeSim_data()
    {
        QTest::addColumn<QString>("valor");
        QTest::addColumn<bool>("sim");
        QTest::newRow("S") << QStringLiteral("S") << true;
        QTest::newRow("s") << QStringLiteral("s") << false;
        QTest::newRow("N") << QStringLiteral("N") << false;
        QTest::newRow("1") << QStringLiteral("1") << false;
        QTest::newRow("nulo") << QString() << false;
    }

    void flagsSoSValeSim()
    {
        QFETCH(QString, valor);
        QFETCH(bool, sim);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        B.Executar(valor.isNull() ? QStringLiteral("UPDATE TB_CONFIG SET EMAIL_ATIVO = NULL")
                                  : QStringLiteral("UPDATE TB_CONFIG SET EMAIL_ATIVO = '%1'").arg(valor));
        QCOMPARE(B.Dm().LerConfig().AsFlag(QStringLiteral("EMAIL_ATIVO")), sim);
    }
};

QTEST_GUILESS_MAIN(TTstConfiguracoes)
#include "tst_configuracoes.moc"
