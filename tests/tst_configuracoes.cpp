// Settings store: write-back of changed rows, rewrites with rollback,
// passwords protected at rest and private copies for worker threads.
#include "support/BancoTeste.h"
#include "util/ErroLumivo.h"
#include "util/ProtecaoSenha.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <thread>

// Each test builds its own TBancoTeste, so no rows carry over from one test to the next. Changes
// go through the row sets of B.Dm(), while B.Executar and B.Valor act on the tables by plain SQL;
// a save is therefore checked by what the table holds, not only by what the set remembers. A slot
// whose name ends in _data supplies the rows for the slot of the same name, which runs once per
// row.
class TTstConfiguracoes : public QObject
{
    Q_OBJECT

private:
    // Reads with LerAgendamentos and not from cdsAgendamentos, so the list shows stored rows even
    // while the test has other rows in the set. Numbers are not padded: 7:15 on day 1 gives "1
    // 7:15 S" and eight o'clock on day 5 gives "5 8:0 S". The rows are not sorted here, so
    // comparisons also check the order of the read.
    static QStringList Agendamentos(TBancoTeste &B)
    {
        QStringList R;
        TRowSet S = B.Dm().LerAgendamentos();
        for (S.First(); !S.Eof(); S.Next())
            R << u"%1 %2:%3 %4"_s
                     .arg(S.AsInteger(u"DIA_SEMANA"_s))
                     .arg(S.AsInteger(u"HORA"_s))
                     .arg(S.AsInteger(u"MINUTO"_s))
                     .arg(S.AsString(u"ATIVO"_s));
        return R;
    }

    // Leaves ID unset, as the save is what gives a row its ID. The row is posted, so several calls
    // in a row leave nothing pending.
    static void NovoAgendamento(TRowSet &S, int ADia, int AHora, int AMinuto)
    {
        S.Append();
        S.SetValor(u"DIA_SEMANA"_s, ADia);
        S.SetValor(u"HORA"_s, AHora);
        S.SetValor(u"MINUTO"_s, AMinuto);
        S.SetValor(u"ATIVO"_s, u"S"_s);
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
        B.Executar(u"UPDATE TB_CONFIG SET EMAIL_SMTP = 'smtp.outro' WHERE ID = 1"_s);
        Dm.cdsConfig.Edit();
        Dm.cdsConfig.SetValor(u"NOME_EMPRESA"_s, u"Padaria São João Ltda"_s);
        // Not posted: the save completes the edit itself.
        Dm.SalvarConfig();
        QCOMPARE(B.Valor(u"SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1"_s).toString(),
                 u"Padaria São João Ltda"_s);
        // A save that wrote every column would put back the address loaded before the outside
        // UPDATE. This is why the load has to come first and the UPDATE second.
        QCOMPARE(B.Valor(u"SELECT EMAIL_SMTP FROM TB_CONFIG WHERE ID = 1"_s).toString(),
                 u"smtp.outro"_s);
        // A successful save must also clear the marks of change, or the second save below would
        // have something to write.
        QVERIFY(!Dm.cdsConfig.TemAlteracoes());
        // Nothing changed: nothing is written (an injected failure on the
        // first statement would show any write).
        Dm.DefinirFalhaNoComando(1);
        Dm.SalvarConfig();
        // The save above is expected to run no statement, so the failure is still armed and has to
        // be switched off.
        Dm.DefinirFalhaNoComando(0);
    }

    void salvarConfigRecusadoMantemTabelaEAlteracoes_data()
    {
        QTest::addColumn<QString>("coluna");
        QTest::addColumn<QString>("valor");
        // Both rows hold a value that is refused for its length: 101 characters for the name,
        // three for an indicator that elsewhere in these tests is a single letter.
        QTest::newRow("longo demais") << u"NOME_EMPRESA"_s << QString(101, QLatin1Char('x'));
        QTest::newRow("indicador longo demais") << u"VERIFICAR_ZIP"_s << u"SIM"_s;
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
        // A valid change in the same row as the bad one. Without it, a partial write could not be
        // told from a complete refusal.
        Dm.cdsConfig.SetValor(u"PASTA_TEMP"_s, u"/tmp/ok"_s);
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
        QCOMPARE(B.Valor(u"SELECT PASTA_TEMP FROM TB_CONFIG WHERE ID = 1"_s).toString(), QString());
        // The refused save keeps the edits and their marks, so the caller can correct the value
        // and save again without retyping the rest.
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
        // The values are set without Edit or Post around them, and the save has to pick them up
        // all the same.
        Dm.cdsDestinos.SetValor(u"CAMINHO"_s, u"/backup/um"_s);
        Dm.cdsDestinos.Next();
        // Row one is valid and row two, with 501 characters, is not. The count of 0 after the
        // refusal shows that the good row did not stay behind alone.
        Dm.cdsDestinos.SetValor(u"CAMINHO"_s, QString(501, QLatin1Char('c')));
        QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.SalvarDestinos());
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_DESTINOS WHERE CAMINHO <> ''"_s).toInt(), 0);
        // Only the second row is corrected. The path of the first is not set again, so finding it
        // in the table below proves that its change was still pending after the failed save.
        Dm.cdsDestinos.SetValor(u"CAMINHO"_s, u"/backup/dois"_s);
        Dm.SalvarDestinos();
        QCOMPARE(B.Valor(u"SELECT CAMINHO FROM TB_DESTINOS WHERE ORDEM = 2"_s).toString(),
                 u"/backup/dois"_s);
        QCOMPARE(B.Valor(u"SELECT CAMINHO FROM TB_DESTINOS WHERE ORDEM = 1"_s).toString(),
                 u"/backup/um"_s);
        // A row removed from the table meanwhile fails the save.
        Dm.cdsDestinos.SetValor(u"DESCRICAO"_s, u"x"_s);
        B.Executar(u"DELETE FROM TB_DESTINOS WHERE ORDEM = 2"_s);
        // The pending change belongs to the row with ORDEM 2, which the cursor has not left. The
        // save now finds no row to update and must report that, because passing over it would lose
        // the edit without a word.
        QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.SalvarDestinos());
    }

    void agendamentosReescritaOrdenadaComIdsNovos()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Dm.CarregarAgendamentos();
        // Added out of order on purpose: day 5 at 8:00, day 1 at 22:30, day 1 at 7:15. The stored
        // list must come back by day, then hour, then minute.
        NovoAgendamento(Dm.cdsAgendamentos, 5, 8, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 22, 30);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 7, 15);
        Dm.SalvarAgendamentos();
        QCOMPARE(Agendamentos(B), (QStringList{u"1 7:15 S"_s, u"1 22:30 S"_s, u"5 8:0 S"_s}));
        Dm.cdsAgendamentos.First();
        // The save also brings the set itself into the stored order, with IDs filled in: its first
        // row is now 7:15, which was added last. A cursor position from before the save cannot be
        // relied on.
        QCOMPARE(Dm.cdsAgendamentos.AsInteger(u"HORA"_s), 7);
        const int IdAntes = Dm.cdsAgendamentos.AsInteger(u"ID"_s);
        QVERIFY(IdAntes > 0);
        // Rewrite: every row gets a new ID.
        Dm.SalvarAgendamentos();
        Dm.cdsAgendamentos.First();
        // An ID kept from before a save points to no row afterwards, even when nothing was edited.
        QVERIFY(Dm.cdsAgendamentos.AsInteger(u"ID"_s) > IdAntes);
        // An empty set empties the table.
        Dm.cdsAgendamentos.EmptyDataSet();
        // The set is empty but still open, which is a valid request to remove everything. A closed
        // set is a different case and must be refused, as regravarDeConjuntoFechadoNaoApaga
        // checks.
        Dm.SalvarAgendamentos();
        QCOMPARE(Agendamentos(B), QStringList());
    }

    void reescritaRecusadaNoTerceiroInsertVoltaAtras_data()
    {
        QTest::addColumn<bool>("gatilho");
        // Two ways to the same failure: a trigger lets the database itself refuse the row, and the
        // injected failure stops the save at a counted statement.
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
        // Holds the single row "2 9:0 S", which the refused rewrite must leave in the table.
        const QStringList Antes = Agendamentos(B);
        if (gatilho) {
            B.Executar(u"CREATE EXCEPTION E_TESTE 'terceiro insert recusado'"_s);
            // The trigger looks at the row and not at a count: of the hours 10, 11, 13 and 14
            // saved below, only the third matches.
            B.Executar(u"CREATE TRIGGER T_TESTE FOR TB_AGENDAMENTOS BEFORE INSERT AS BEGIN "
                                      "IF (NEW.HORA = 13) THEN EXCEPTION E_TESTE; END"_s);
        }
        Dm.cdsAgendamentos.EmptyDataSet();
        NovoAgendamento(Dm.cdsAgendamentos, 1, 10, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 11, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 13, 0);
        NovoAgendamento(Dm.cdsAgendamentos, 1, 14, 0);
        // With the counter at 4 the injected failure hits the 13:00 row, the same one the trigger
        // refuses. The 14:00 row is still waiting in both cases, so the save is broken off in the
        // middle.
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
            QVERIFY2(Erro.contains(u"terceiro insert recusado"_s), qPrintable(Erro));
        // The rewrite deletes before it inserts, so the old row was already gone when the failure
        // came. Only a rollback of the whole save can bring it back.
        QCOMPARE(Agendamentos(B), Antes);
        QCOMPARE(Dm.cdsAgendamentos.RecordCount(), 4); // the set stays as the caller filled it
    }

    void pastasDoGrupoAtualSemTocarOutros()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        B.Executar(u"INSERT INTO TB_GRUPOS_PASTA (ID, NOME, ATIVO) VALUES (7, 'Sete', 'S')"_s);
        B.Executar(u"INSERT INTO TB_GRUPOS_PASTA (ID, NOME, ATIVO) VALUES (8, 'Oito', 'S')"_s);
        B.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (8, '/outro', 'S')"_s);
        // Besides filling cdsPastas, the load fixes the current group, and SalvarPastas later
        // writes under that group.
        Dm.CarregarPastasPorGrupo(7);
        QCOMPARE(Dm.IdGrupoPastasAtual(), 7);
        // The path starting with /z goes in first, so that finding /a/fiscal on top after the save
        // shows a reload in sorted order and not the order of entry.
        for (const QString &C : {u"/z/dados"_s, u"/a/fiscal"_s}) {
            Dm.cdsPastas.Append();
            Dm.cdsPastas.SetValor(u"ID_GRUPO"_s, 8); // ignored: the current group wins
            Dm.cdsPastas.SetValor(u"CAMINHO"_s, C);
            Dm.cdsPastas.SetValor(u"INCLUIR_SUBPASTAS"_s, u"S"_s);
            Dm.cdsPastas.SetValor(u"FILTRO_EXTENSAO"_s, u"*.xml;*.pdf"_s);
            Dm.cdsPastas.SetValor(u"ATIVO"_s, u"S"_s);
        }
        Dm.SalvarPastas();
        // If the 8 set in the new rows counted, group 7 would hold no rows. The next check covers
        // the other side: group 8 keeps exactly its own /outro, neither deleted by the rewrite nor
        // joined by the new folders.
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 7"_s).toInt(), 2);
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 8"_s).toInt(), 1);
        Dm.cdsPastas.First();
        QCOMPARE(Dm.cdsPastas.AsString(u"CAMINHO"_s), u"/a/fiscal"_s); // reloaded by CAMINHO
        QCOMPARE(Dm.cdsPastas.AsInteger(u"ID_GRUPO"_s), 7);
    }

    void configSemLinhaCarregaVazia()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        B.Executar(u"DELETE FROM TB_CONFIG"_s);
        B.Dm().CarregarConfig();
        // No row is not an error: the set opens with zero rows, and reading a column then gives
        // empty text, 0 or false. Callers can read settings without asking IsEmpty first.
        QVERIFY(B.Dm().cdsConfig.Ativo());
        QVERIFY(B.Dm().cdsConfig.IsEmpty());
        QCOMPARE(B.Dm().cdsConfig.AsString(u"GBAK_PATH"_s), QString());
        QCOMPARE(B.Dm().cdsConfig.AsInteger(u"EMAIL_PORTA"_s), 0);
        QVERIFY(!B.Dm().cdsConfig.AsFlag(u"EMAIL_ATIVO"_s));
    }

    void senhasProtegidasLegadasEDanificadas()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        // Accents, an at sign, a space and double quotes must all survive protecting, storing and
        // opening.
        const QString Segredo = u"s3nh@ çã \"forte\""_s;
        Dm.CarregarConfig();
        Dm.cdsConfig.SetValor(u"GBAK_SENHA"_s, Segredo);
        // A long value of non-ASCII characters, each taking two bytes in UTF-8, checks that the
        // longer protected form still fits its column and comes back whole.
        Dm.cdsConfig.SetValor(u"EMAIL_SENHA"_s, QString(200, QChar(0x00E7)));
        Dm.SalvarConfig();
        const QString Guardado = B.Valor(u"SELECT GBAK_SENHA FROM TB_CONFIG WHERE ID = 1"_s).toString();
        // B.Valor reads the raw column, so this sees the stored form. The set and LerConfig, read
        // further down, both hand out the opened text.
        QVERIFY(TProtecaoSenha::EhProtegido(Guardado));
        QVERIFY(!Guardado.contains(u"s3nh"_s));
        Dm.CarregarConfig();
        QCOMPARE(Dm.cdsConfig.AsString(u"GBAK_SENHA"_s), Segredo);
        QCOMPARE(Dm.LerConfig().AsString(u"EMAIL_SENHA"_s), QString(200, QChar(0x00E7)));

        // A value kept in the clear by an older version loads as it is.
        B.Executar(u"UPDATE TB_DESTINOS SET FTP_SENHA = 'legado123' WHERE ORDEM = 1"_s);
        Dm.CarregarDestinos();
        QCOMPARE(Dm.cdsDestinos.AsString(u"FTP_SENHA"_s), u"legado123"_s);
        Dm.cdsDestinos.SetValor(u"FTP_SENHA"_s, u"novo"_s);
        Dm.SalvarDestinos();
        QVERIFY(TProtecaoSenha::EhProtegido(B.Valor(u"SELECT FTP_SENHA FROM TB_DESTINOS WHERE ORDEM = 1"_s).toString()));

        // Damaged value: empty text, one ERRO entry naming the column, never the value.
        QString Danificado = Guardado;
        const int Pos = static_cast<int>(TProtecaoSenha::Prefixo().size()) + 20; // inside the cipher text
        // Swapping A for B, or anything else for A, is sure to change the character. The prefix
        // stays intact, so the value still counts as protected and fails only when it is opened.
        Danificado[Pos] = Danificado[Pos] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        B.Executar(u"UPDATE TB_CONFIG SET GBAK_SENHA = '%1' WHERE ID = 1"_s.arg(Danificado));
        Dm.CarregarConfig();
        QCOMPARE(Dm.cdsConfig.AsString(u"GBAK_SENHA"_s), QString());
        // Blanking an unreadable password must not count as an edit. Otherwise a later save of
        // some other setting could write the empty text over the stored value.
        QVERIFY(!Dm.cdsConfig.TemAlteracoes());
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'ERRO' AND MENSAGEM CONTAINING 'GBAK_SENHA'"_s).toInt(), 1);
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM CONTAINING 's3nh' OR MENSAGEM CONTAINING '%1'"_s
                             .arg(Danificado.left(20))).toInt(), 0);

        // Key file gone: the value cannot be opened either.
        QVERIFY(QDir(TProtecaoSenha::PastaChave()).removeRecursively());
        Dm.CarregarConfig();
        // This password was not damaged and opened correctly before, so the empty text comes from
        // the missing key alone.
        QCOMPARE(Dm.cdsConfig.AsString(u"EMAIL_SENHA"_s), QString());
    }

    void senhaIlegivelRegistradaUmaVezPorColuna_data()
    {
        QTest::addColumn<QString>("coluna");
        QTest::addColumn<QString>("tabela");
        QTest::newRow("senha do gbak") << u"GBAK_SENHA"_s << u"TB_CONFIG"_s;
        QTest::newRow("senha do e-mail") << u"EMAIL_SENHA"_s << u"TB_CONFIG"_s;
        QTest::newRow("senha de FTP") << u"FTP_SENHA"_s << u"TB_DESTINOS"_s;
        QTest::newRow("senha dos arquivos") << u"SENHA_BACKUP"_s << u"TB_CONFIG"_s;
    }

    void senhaIlegivelRegistradaUmaVezPorColuna()
    {
        QFETCH(QString, coluna);
        QFETCH(QString, tabela);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        const bool EhConfig = tabela == u"TB_CONFIG"_s;
        auto Carregar = [&] {
            if (EhConfig)
                Dm.CarregarConfig();
            else
                Dm.CarregarDestinos();
        };
        auto Ler = [&] { return EhConfig ? Dm.LerConfig() : Dm.LerDestinos(); };
        auto Entradas = [&] {
            return B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'ERRO' AND MENSAGEM CONTAINING '%1'"_s
                               .arg(coluna))
                .toInt();
        };
        // A value protected with a key that is not this installation's.
        const QString Estranho = TProtecaoSenha::Proteger(u"segredo"_s);
        // The order matters: the value is protected first and the key folder removed afterwards,
        // which leaves a well-formed value that no later key can open.
        QVERIFY(QDir(TProtecaoSenha::PastaChave()).removeRecursively());
        B.Executar(u"UPDATE %1 SET %2 = '%3' WHERE %4 = 1"_s.arg(tabela, coluna, Estranho, EhConfig ? u"ID"_s : u"ORDEM"_s));
        // Storing the bad value by SQL does not set the flag yet; a read has to come across it
        // first.
        QVERIFY(!Dm.SenhaIlegivel(coluna));

        // Settings are read on every run and by every window: one entry.
        for (int I = 0; I < 3; ++I) {
            Carregar();
            (void)Ler();
        }
        // Three rounds with a load and a separate read make six meetings with the same bad value,
        // all covered by one entry.
        QCOMPARE(Entradas(), 1);
        QVERIFY(Dm.SenhaIlegivel(coluna));
        // The state is kept per column: one unreadable password must not make the other three look
        // unreadable.
        for (const QString &Outra : {u"GBAK_SENHA"_s, u"EMAIL_SENHA"_s, u"FTP_SENHA"_s, u"SENHA_BACKUP"_s})
            QCOMPARE(Dm.SenhaIlegivel(Outra), Outra == coluna);

        // Typed again: readable from the next load on, and still one entry.
        TRowSet &Set = EhConfig ? Dm.cdsConfig : Dm.cdsDestinos;
        Set.First();
        Set.SetValor(coluna, u"nova"_s);
        if (EhConfig)
            Dm.SalvarConfig();
        else
            Dm.SalvarDestinos();
        Carregar();
        QVERIFY(!Dm.SenhaIlegivel(coluna));
        QCOMPARE(Set.AsString(coluna), u"nova"_s);
        // Neither the save nor the successful load adds an entry, so the count stays where the
        // first failure put it.
        QCOMPARE(Entradas(), 1);
    }

    void regravarDeConjuntoFechadoNaoApaga_data()
    {
        QTest::addColumn<bool>("pastas");
        QTest::addColumn<bool>("cargaFalhou");
        QTest::newRow("agendamentos nunca carregados") << false << false;
        QTest::newRow("agendamentos com carga que falhou") << false << true;
        QTest::newRow("pastas nunca carregadas") << true << false;
        QTest::newRow("pastas com carga que falhou") << true << true;
    }

    // Saving schedules or folders replaces the stored rows with those of the set. A set that is
    // not open has no rows to offer, so treating it as empty would wipe the table; the save has to
    // throw instead.
    void regravarDeConjuntoFechadoNaoApaga()
    {
        QFETCH(bool, pastas);
        QFETCH(bool, cargaFalhou);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (1, 8, 0, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (3, 18, 30, 'S')"_s);
        B.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (1, '/sistema', 'S')"_s);
        B.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (1, '/dados', 'S')"_s);
        const QString Contagem = pastas ? u"SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 1"_s
                                        : u"SELECT COUNT(*) FROM TB_AGENDAMENTOS"_s;
        auto Carregar = [&] {
            if (pastas)
                Dm.CarregarPastasPorGrupo(1);
            else
                Dm.CarregarAgendamentos();
        };
        // The first load succeeds and opens the set, then the second fails on its first statement.
        // This shows that a failed reload closes a set that was open, and does not leave the
        // earlier rows there to be saved.
        if (cargaFalhou) {
            Carregar();
            Dm.DefinirFalhaNoComando(1);
            QVERIFY_THROWS_EXCEPTION(EErroBanco, Carregar());
        }
        QVERIFY(!(pastas ? Dm.cdsPastas : Dm.cdsAgendamentos).Ativo());

        if (pastas)
            QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.SalvarPastas());
        else
            QVERIFY_THROWS_EXCEPTION(EErroBanco, Dm.SalvarAgendamentos());
        QCOMPARE(B.Valor(Contagem).toInt(), 2);
        // Checked for the folder cases too, where the schedules must be untouched as well.
        QCOMPARE(Agendamentos(B), QStringList({u"1 8:0 S"_s, u"3 18:30 S"_s}));
    }

    void copiaDaExecucaoNaoMexeNaEdicaoDaJanela()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        B.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (1, '/sistema', 'S')"_s);
        B.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, ATIVO) VALUES (2, '/docs', 'S')"_s);
        // The window edits destinations and the folders of group 2 …
        Dm.CarregarDestinos();
        Dm.cdsDestinos.First();
        // The edit stays open, without Post, while the other thread reads. EmEdicao below would be
        // false if the run had closed or reloaded the set.
        Dm.cdsDestinos.Edit();
        Dm.cdsDestinos.SetValor(u"CAMINHO"_s, u"/em/edicao"_s);
        Dm.CarregarPastasPorGrupo(2);
        Dm.cdsPastas.Append();
        Dm.cdsPastas.SetValor(u"CAMINHO"_s, u"/nova"_s);
        Dm.cdsPastas.Post();
        // … while a run on another thread reads everything it needs.
        std::thread Execucao([&] {
            TRowSet D = Dm.LerDestinos();
            D.First();
            // Changes the thread's own row set. If it shared data with cdsDestinos, the check
            // after the join would find /da/execucao there.
            D.SetValor(u"CAMINHO"_s, u"/da/execucao"_s);
            (void)Dm.LerGruposPasta();
            (void)Dm.LerPastasPorGrupo(1);
            (void)Dm.LerDocsFiscais();
            (void)Dm.LerConfig();
        });
        // The checks below use the same Dm, so the thread has to be finished before they start.
        Execucao.join();
        QCOMPARE(Dm.cdsDestinos.AsString(u"CAMINHO"_s), u"/em/edicao"_s);
        QVERIFY(Dm.cdsDestinos.EmEdicao());
        QCOMPARE(Dm.IdGrupoPastasAtual(), 2);
        // The stored /docs plus the added /nova. The run has read group 1 meanwhile, and that must
        // change neither these rows nor the current group.
        QCOMPARE(Dm.cdsPastas.RecordCount(), 2);
        // Had the run switched the current group to 1, this save would replace /sistema with the
        // folders of group 2. The two counts below rule that out.
        Dm.SalvarPastas();
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 2"_s).toInt(), 2);
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_PASTAS WHERE ID_GRUPO = 1"_s).toInt(), 1);
    }

    void flagsSoSValeSim_data()
    {
        QTest::addColumn<QString>("valor");
        QTest::addColumn<bool>("sim");
        QTest::newRow("S") << u"S"_s << true;
        QTest::newRow("s") << u"s"_s << false;
        QTest::newRow("N") << u"N"_s << false;
        QTest::newRow("1") << u"1"_s << false;
        QTest::newRow("nulo") << QString() << false;
    }

    void flagsSoSValeSim()
    {
        QFETCH(QString, valor);
        QFETCH(bool, sim);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        // The null case needs its own statement, because the quoted form would store an empty text
        // and not NULL.
        B.Executar(valor.isNull() ? u"UPDATE TB_CONFIG SET EMAIL_ATIVO = NULL"_s
                                  : u"UPDATE TB_CONFIG SET EMAIL_ATIVO = '%1'"_s.arg(valor));
        QCOMPARE(B.Dm().LerConfig().AsFlag(u"EMAIL_ATIVO"_s), sim);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TTstConfiguracoes)
#include "tst_configuracoes.moc"

using namespace Qt::StringLiterals;
