// Connection, migration and event log of the data module against real
// database files made by the creation script.
#include "store/ErroBanco.h"
#include "support/BancoTeste.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <unistd.h>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

// Each slot builds its own TBancoTeste or TDmBackup on temporary files, so the tests share no
// state and can run in any order.
class TTstStore : public QObject
{
    Q_OBJECT

private:
    // Turns the exception of a failed connection into its message, so that callers can compare
    // text. An empty result means that no EErroLumivo was thrown; other exception types pass
    // through and fail the test.
    static QString ErroDeConexao(TDmBackup &ADm, const QString &ACaminho)
    {
        try {
            ADm.ConectarBanco(ACaminho);
        } catch (const EErroLumivo &E) {
            return E.Mensagem();
        }
        return QString();
    }

private slots:
    void migracaoAdicionaCnpjUmaVezEReconectaEmSilencio()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        // The column exists now; a second connect fails the ALTER silently.
        B.Executar(u"UPDATE TB_CONFIG SET CNPJ_EMPRESA = '12.345.678/0001-90' WHERE ID = 1"_s);
        // Connecting again to the same file must succeed although the column is already there, and
        // the value written above must survive it.
        QVERIFY(B.Dm().ConectarBanco(B.Caminho()));
        B.Dm().CarregarConfig();
        QCOMPARE(B.Dm().cdsConfig.AsString(u"CNPJ_EMPRESA"_s), u"12.345.678/0001-90"_s);
        QCOMPARE(B.Dm().BancoCaminho(), B.Caminho());
    }

    // Proves that reads and writes follow the latest connection: the entry logged in the second
    // file is found there and is missing after going back to the first.
    void conectarDuasVezesFicaNoSegundoArquivo()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        // Path with spaces and accented letters.
        const QString Outro = B.Pasta() + u"/pasta com espaço/Ação Banco.fdb"_s;
        QVERIFY(QDir().mkpath(QFileInfo(Outro).path()));
        QVERIFY(TBancoTeste::CriarBanco(Outro));
        QVERIFY(B.Dm().ConectarBanco(Outro));
        QCOMPARE(B.Dm().BancoCaminho(), Outro);
        B.Dm().GravarLog(u"INFO"_s, u"SISTEMA"_s, u"no segundo"_s, QString(), 0);
        // The arguments are the history id, the level and the window in days; 0 and an empty level
        // leave those two filters off.
        B.Dm().CarregarLogs(0, QString(), 1);
        QCOMPARE(B.Dm().cdsLogs.RecordCount(), 1);
        QVERIFY(B.Dm().ConectarBanco(B.Caminho()));
        B.Dm().CarregarLogs(0, QString(), 1);
        QCOMPARE(B.Dm().cdsLogs.RecordCount(), 0);
    }

    void scriptCriaEmCaminhoComAcentosENuncaSobrescreve()
    {
        QTemporaryDir Dir;
        const QString Caminho = Dir.filePath(u"pasta com espaço/Ação's.fdb"_s);
        QVERIFY(QDir().mkpath(QFileInfo(Caminho).path()));
        // Runs the creation script and returns its exit code, waiting up to two minutes. The path
        // travels as a separate argument, so its spaces, accents and apostrophe need no shell
        // quoting here. The u"" prefix makes the joined literal UTF-16, which the _s suffix needs.
        auto Rodar = [&] {
            QProcess P;
            P.start(u"/bin/bash"_s, {u"" LUMIVO_SOURCE_DIR "/db/create-db.sh"_s, Caminho});
            P.waitForFinished(120000);
            return P.exitCode();
        };
        QCOMPARE(Rodar(), 0);
        TDmBackup Dm;
        QVERIFY(Dm.ConectarBanco(Caminho));
        Dm.CarregarDocsFiscais();
        QStringList Tipos;
        for (Dm.cdsDocsFiscais.First(); !Dm.cdsDocsFiscais.Eof(); Dm.cdsDocsFiscais.Next())
            Tipos << Dm.cdsDocsFiscais.AsString(u"TIPO"_s);
        // The list comparison is sensitive to order, so this fixes the sequence in which
        // CarregarDocsFiscais delivers the types as well as their names.
        QCOMPARE(Tipos, (QStringList{u"NFE"_s, u"NFSE"_s, u"CTE"_s, u"MDFE"_s}));
        Dm.CarregarDestinos();
        QCOMPARE(Dm.cdsDestinos.RecordCount(), 3);
        Dm.CarregarGruposPasta();
        QVERIFY(Dm.cdsGruposPasta.RecordCount() > 0);
        Dm.GravarLog(u"INFO"_s, u"T"_s, u"x"_s, QString(), 0);
        // Disconnect before measuring, so that this connection no longer holds the file while the
        // script runs again and the two sizes can be compared.
        Dm.DesconectarBanco();
        const qint64 Tamanho = QFileInfo(Caminho).size();
        QVERIFY(Rodar() != 0); // refuses to overwrite
        QCOMPARE(QFileInfo(Caminho).size(), Tamanho);
    }

    // "ausente" and "vazio" both have empty content; criar tells a file that does not exist from
    // one of zero bytes. An empty trecho means that just the general form of the message is
    // checked.
    void falhasDeAbertura_data()
    {
        QTest::addColumn<QByteArray>("conteudo");
        QTest::addColumn<bool>("criar");
        QTest::addColumn<QString>("trecho");
        QTest::newRow("ausente") << QByteArray() << false << u"Arquivo do banco de dados não encontrado"_s;
        QTest::newRow("vazio") << QByteArray() << true << QString();
        QTest::newRow("texto") << QByteArray(20000, 'x') << true << QString();
    }

    void falhasDeAbertura()
    {
        QFETCH(QByteArray, conteudo);
        QFETCH(bool, criar);
        QFETCH(QString, trecho);
        QTemporaryDir Dir;
        const QString Caminho = Dir.filePath(u"não é banco.fdb"_s);
        if (criar) {
            // F is closed at the end of this block, which flushes the content to disk before the
            // connection is tried.
            QFile F(Caminho);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(conteudo);
        }
        TDmBackup Dm;
        const QString Erro = ErroDeConexao(Dm, Caminho);
        QVERIFY2(Erro.startsWith(u"Erro ao conectar ao banco de dados.\r\nCaminho: "_s + Caminho +
                                 u"\r\nDetalhe: "_s), qPrintable(Erro));
        QVERIFY(Erro.size() > 60);
        if (!trecho.isEmpty())
            QVERIFY2(Erro.contains(trecho), qPrintable(Erro));
        // A first attempt that fails must leave the module as if it had not been tried: no path
        // and no connection.
        QVERIFY(Dm.BancoCaminho().isEmpty());
        QVERIFY(!Dm.EstaConectado());
        if (criar)
            QCOMPARE(QFile(Caminho).size(), qint64(conteudo.size())); // nothing written to it
        // Never connected or failed: disconnecting is harmless, twice.
        Dm.DesconectarBanco();
        Dm.DesconectarBanco();
    }

    // Both bad files go through the same Dm, so this also shows that one failed attempt leaves it
    // able to open the next file and report that file's own error.
    void truncadoOuSemTabela()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        // A copy cut in half is not a database.
        const QString Truncado = B.Pasta() + u"/truncado.fdb"_s;
        {
            // Just the first third of the bytes is copied, so a 3 MB database gives a 1 MB file.
            // The block closes both files before the connection is tried.
            QFile Orig(B.Caminho());
            QVERIFY(Orig.open(QIODevice::ReadOnly));
            QFile T(Truncado);
            QVERIFY(T.open(QIODevice::WriteOnly));
            T.write(Orig.read(Orig.size() / 3));
        }
        TDmBackup Dm;
        QVERIFY(ErroDeConexao(Dm, Truncado).startsWith(u"Erro ao conectar ao banco de dados."_s));

        // A database without the event log table cannot serve the program.
        const QString SemTabela = B.Pasta() + u"/semtabela.fdb"_s;
        QVERIFY(TBancoTeste::CriarBanco(SemTabela));
        {
            // A separate named connection drops the table. Db must be gone before removeDatabase
            // is called, because Qt warns and leaves queries unusable when a connection is removed
            // while in use; hence the inner block. Q.clear() releases the statement before the
            // close.
            QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, u"drop"_s);
            Db.setDatabaseName(SemTabela);
            QVERIFY(Db.open());
            QSqlQuery Q(Db);
            QVERIFY(Q.exec(u"DROP TABLE TB_LOGS"_s));
            Q.clear();
            Db.close();
        }
        QSqlDatabase::removeDatabase(u"drop"_s);
        const QString Erro = ErroDeConexao(Dm, SemTabela);
        QVERIFY2(Erro.contains(u"TB_LOGS"_s), qPrintable(Erro));
    }

    void bancoSomenteLeituraRecusadoComErroClaro()
    {
        // Root ignores permission bits; the immutable attribute stops it too.
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        const QString Copia = B.Pasta() + u"/somente leitura.fdb"_s;
        QVERIFY(TBancoTeste::CriarBanco(Copia));
        // Setting the attribute takes privileges and a file system that supports it, so a failure
        // here skips the test instead of failing it.
        if (QProcess::execute(u"chattr"_s, {u"+i"_s, Copia}) != 0)
            QSKIP("chattr +i not available here");
        TDmBackup Dm;
        const QString Erro = ErroDeConexao(Dm, Copia);
        // Cleared before the checks, since a failing QVERIFY2 returns at once and an immutable
        // file could not be deleted with the temporary folder.
        QProcess::execute(u"chattr"_s, {u"-i"_s, Copia});
        QVERIFY2(Erro.startsWith(u"Erro ao conectar ao banco de dados.\r\nCaminho: "_s + Copia), qPrintable(Erro));
        QVERIFY2(Erro.contains(u"somente para leitura"_s), qPrintable(Erro));
    }

    // Covers how empty details and history ids without a run are stored, and then how each
    // CarregarLogs filter narrows the same three entries.
    void gravarLogNulosENivel()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        Dm.GravarLog(u"INFO"_s, u"SISTEMA"_s, u"a"_s, QString(), 0);
        Dm.GravarLog(u"ERRO"_s, u"GBAK"_s, u"b"_s, u"det"_s, -1);
        Dm.GravarLog(u"AVISO"_s, u"ZIP"_s, u"c"_s, QString(), 7);
        // Ids 0 and -1 are both stored as NULL, as is an empty detail. Entry a has both NULL, b
        // has a detail, and c has id 7: hence 1 here and 2 in the next count.
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE DETALHE IS NULL AND ID_HISTORICO IS NULL"_s).toInt(), 1);
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE ID_HISTORICO IS NULL"_s).toInt(), 2);
        QCOMPARE(B.Valor(u"SELECT DETALHE FROM TB_LOGS WHERE MENSAGEM = 'b'"_s).toString(), u"det"_s);

        Dm.CarregarLogs(0, u"ERRO"_s, 7);
        QCOMPARE(Dm.cdsLogs.RecordCount(), 1);
        QCOMPARE(Dm.cdsLogs.AsString(u"MENSAGEM"_s), u"b"_s);
        // The list is loaded without the detail text, so code that reads cdsLogs cannot expect
        // that column.
        QVERIFY(!Dm.cdsLogs.TemColuna(u"DETALHE"_s));
        // The level is matched with its exact case: "erro" finds nothing where "ERRO" found one
        // entry.
        Dm.CarregarLogs(0, u"erro"_s, 7);
        QCOMPARE(Dm.cdsLogs.RecordCount(), 0);
        Dm.CarregarLogs(7, QString(), 7);
        QCOMPARE(Dm.cdsLogs.RecordCount(), 1);
        // A window of zero days starts now, so even the entries just written fall outside it.
        Dm.CarregarLogs(0, QString(), 0);
        QCOMPARE(Dm.cdsLogs.RecordCount(), 0);
        Dm.CarregarLogs(0, QString(), 7);
        QCOMPARE(Dm.cdsLogs.RecordCount(), 3);
        QCOMPARE(Dm.cdsLogs.AsString(u"MENSAGEM"_s), u"c"_s); // newest first
    }

    void janelaMovelE500MaisNovos()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        // 520 entries within the window, one just outside 7 x 24 hours.
        B.Executar(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 520) DO BEGIN "
            "INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM) VALUES "
            "(DATEADD(SECOND, -:I, CURRENT_TIMESTAMP), 'INFO', 'T', 'm' || :I); I = I + 1; END END"_s);
        B.Executar(u"INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM) VALUES "
                                  "(DATEADD(MINUTE, -5, DATEADD(DAY, -7, CURRENT_TIMESTAMP)), 'ERRO', 'T', 'velho')"_s);
        // Five minutes inside the limit, against five minutes outside for "velho". The pair shows
        // that the window is counted back from the current time and not from midnight.
        B.Executar(u"INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM) VALUES "
                                  "(DATEADD(MINUTE, 5, DATEADD(DAY, -7, CURRENT_TIMESTAMP)), 'ERRO', 'T', 'limite')"_s);
        TDmBackup &Dm = B.Dm();
        Dm.CarregarLogs(0, QString(), 7);
        // Of the 520 recent entries, the 500 newest are kept.
        QCOMPARE(Dm.cdsLogs.RecordCount(), 500);
        QCOMPARE(Dm.cdsLogs.AsString(u"MENSAGEM"_s), u"m0"_s);
        // "limite" is older than all 520 INFO entries and is still found, so the level filter must
        // apply before the limit of 500. With 8 days, "velho" comes in too.
        Dm.CarregarLogs(0, u"ERRO"_s, 7);
        QCOMPARE(Dm.cdsLogs.RecordCount(), 1);
        QCOMPARE(Dm.cdsLogs.AsString(u"MENSAGEM"_s), u"limite"_s);
        Dm.CarregarLogs(0, u"ERRO"_s, 8);
        QCOMPARE(Dm.cdsLogs.RecordCount(), 2);
    }

    void textosLongosEQualquerCaractere()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        // Never lost for its length: a message longer than its column is cut
        // with "…" and its rest opens the detail; a detail too long is cut.
        const QString Longa = QString(1999, QLatin1Char('x')) + u"yz"_s + QString(98, QLatin1Char('w'));
        // Longa has 1999 + 2 + 98 = 2099 characters and the column takes 2000. The message keeps
        // 1999 and the "…"; the other 100 open the detail after a "…", followed by a line break
        // and the caller's own detail.
        Dm.GravarLog(u"INFO"_s, u"LONGA"_s, Longa, u"detalhe"_s, 0);
        QCOMPARE(B.Valor(u"SELECT MENSAGEM FROM TB_LOGS WHERE CATEGORIA = 'LONGA'"_s).toString(),
                 QString(1999, QLatin1Char('x')) + u"…"_s);
        QCOMPARE(B.Valor(u"SELECT DETALHE FROM TB_LOGS WHERE CATEGORIA = 'LONGA'"_s).toString(),
                 u"…yz"_s + QString(98, QLatin1Char('w')) + u"\r\ndetalhe"_s);
        // The detail column takes 4000 characters: 3999 of the 5000 are kept and "…" fills the
        // last place.
        Dm.GravarLog(u"INFO"_s, u"DETALHE"_s, u"curta"_s, QString(5000, QLatin1Char('d')), 0);
        QCOMPARE(B.Valor(u"SELECT DETALHE FROM TB_LOGS WHERE CATEGORIA = 'DETALHE'"_s).toString(),
                 QString(3999, QLatin1Char('d')) + u"…"_s);
        // Exactly 2000 characters still fit, so nothing is cut and no "…" is added.
        Dm.GravarLog(u"INFO"_s, u"T"_s, QString(2000, QLatin1Char('x')), QString(), 0);
        QCOMPARE(B.Valor(u"SELECT MENSAGEM FROM TB_LOGS WHERE CATEGORIA = 'T'"_s).toString(), QString(2000, QLatin1Char('x')));
        // Any character is kept as it is; only a broken string loses its half pair.
        Dm.GravarLog(u"INFO"_s, u"ZIP"_s,
                     u"Erro ao adicionar arquivo: /dados/relatório 😀 文件 € “ok”.txt"_s,
                     u"Ω "_s + QChar(0xDC00), 0);
        // One row for each of the four calls: neither length nor characters made an entry
        // disappear.
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS"_s).toInt(), 4);
        QCOMPARE(B.Valor(u"SELECT MENSAGEM FROM TB_LOGS WHERE CATEGORIA = 'ZIP'"_s).toString(),
                 u"Erro ao adicionar arquivo: /dados/relatório 😀 文件 € “ok”.txt"_s);
        // 0xDC00 is the second half of a surrogate pair with no first half, which has no valid
        // UTF-8 form, so "?" takes its place. The emoji in the message is a complete pair and is
        // kept.
        QCOMPARE(B.Valor(u"SELECT DETALHE FROM TB_LOGS WHERE CATEGORIA = 'ZIP'"_s).toString(),
                 u"Ω ?"_s);
    }

    // Logging on a closed database must raise EErroBanco and not drop the entry silently. The path
    // outlasts the disconnect, so a filled BancoCaminho does not mean connected; EstaConectado
    // tells that.
    void bancoFechadoFalhaComErro()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        B.Dm().DesconectarBanco();
        QVERIFY(!B.Dm().EstaConectado());
        QCOMPARE(B.Dm().BancoCaminho(), B.Caminho()); // left as it was
        QVERIFY_THROWS_EXCEPTION(EErroBanco, B.Dm().GravarLog(u"INFO"_s, u"T"_s,
                                                              u"x"_s, QString(), 0));
    }

    // What the database says, in English, becomes a Portuguese sentence
    // naming the table, column or size where the database gives it.
    void errosDoBancoEmPortugues_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("texto");
        // 2001 characters, one more than the column takes, is the shortest text that triggers this
        // error.
        QTest::newRow("texto longo") << u"INSERT INTO TB_LOGS (MENSAGEM) VALUES ('%1')"_s.arg(QString(2001, u'x'))
                                     << u"Um texto é maior do que o campo do banco de dados aceita (máximo de 2000 caracteres)."_s;
        // Collides with the row of ID 1 that the test inserts before it runs the statement.
        QTest::newRow("chave repetida") << u"INSERT INTO TB_LOGS (ID, MENSAGEM) VALUES (1, 'b')"_s
                                        << u"Já existe um registro igual na tabela TB_LOGS."_s;
        QTest::newRow("vínculo") << u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO) VALUES (987654, 'x')"_s
                                 << u"O registro depende de outro que não existe ou ainda está em uso (tabela TB_PASTAS)."_s;
        QTest::newRow("tabela") << u"SELECT * FROM TB_NAO_EXISTE"_s << u"Tabela inexistente no banco de dados: TB_NAO_EXISTE."_s;
        QTest::newRow("coluna") << u"SELECT NAO_EXISTE FROM TB_LOGS"_s << u"Coluna inexistente no banco de dados: NAO_EXISTE."_s;
        QTest::newRow("divisão") << u"INSERT INTO TB_LOGS (ID_HISTORICO) VALUES (1 / 0)"_s << u"Divisão por zero em um cálculo do banco de dados."_s;
        QTest::newRow("comando") << u"SELEC 1 FROM RDB$DATABASE"_s << u"Comando do banco de dados inválido."_s;
        // Not in the list: its SQL code, never the English text.
        QTest::newRow("outro") << u"EXECUTE PROCEDURE PR_NAO_EXISTE"_s << u"Erro no banco de dados (código SQL -204)."_s;
    }

    // Each statement runs on a plain Qt connection, outside the data module, so that the driver's
    // QSqlError reaches TextoErroBanco directly and its English text can be compared with the
    // result.
    void errosDoBancoEmPortugues()
    {
        QFETCH(QString, sql);
        QFETCH(QString, texto);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        B.Executar(u"INSERT INTO TB_LOGS (ID, MENSAGEM) VALUES (1, 'a')"_s);
        QString Obtido, Ingles;
        {
            QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, u"erros"_s);
            Db.setDatabaseName(B.Caminho());
            QVERIFY(Db.open());
            {
                // The nested blocks set the order of release: the query goes first, then the
                // connection is closed, and Db is destroyed before removeDatabase. The two texts
                // are copied out, as they are needed after that.
                QSqlQuery Q(Db);
                QVERIFY(!Q.exec(sql));
                Obtido = TextoErroBanco(Q.lastError());
                Ingles = Q.lastError().databaseText();
            }
            Db.close();
        }
        QSqlDatabase::removeDatabase(u"erros"_s);
        QCOMPARE(Obtido, texto);
        // Makes sure that the driver did supply a text, so the next check has something to search
        // for. That check takes just the first line, trimmed, and requires that it does not show
        // up in the translation.
        QVERIFY(!Ingles.isEmpty());
        QVERIFY2(!Obtido.contains(Ingles.section(u'\n', 0, 0).trimmed()), qPrintable(Ingles));
    }

    // Four threads write log entries and read the settings, a fifth opens and closes history rows,
    // and the main thread reads through the same Dm. Afterwards the counts must show no error, no
    // lost entry and no duplicate.
    void variasThreadsGravamEnquantoPrincipalLe()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TDmBackup &Dm = B.Dm();
        constexpr int KThreads = 4;
        constexpr int KPorThread = 60;
        std::atomic<int> Falhas{0};
        std::atomic<bool> Fim{false};
        std::vector<std::thread> Threads;
        for (int T = 0; T < KThreads; ++T) {
            // T is captured by value because the loop variable changes while the thread runs; the
            // rest is shared by reference and must outlive the joins below.
            Threads.emplace_back([&, T] {
                for (int I = 0; I < KPorThread; ++I) {
                    try {
                        // The history id is T + 1 because id 0 would be stored as NULL and thread
                        // 0 could not be counted by it.
                        Dm.GravarLog(u"INFO"_s, u"T%1"_s.arg(T),
                                     u"%1"_s.arg(I), QString(), T + 1);
                        if (I % 20 == 0)
                            (void)Dm.LerConfig();
                    } catch (...) {
                        // An exception that left the thread function would end the whole process,
                        // so it is counted here and checked after the joins.
                        ++Falhas;
                    }
                }
            });
        }
        std::thread Historico([&] {
            // Fim is read between complete cycles, so a row that was begun is also finished before
            // the thread stops.
            while (!Fim) {
                try {
                    const int Id = Dm.IniciarBackup(u"COMPLETO"_s, u"MANUAL"_s);
                    Dm.FinalizarBackup(Id, u"SUCESSO"_s, QString(), QString(), QString(), 1, 1, 1,
                                       u"1"_s, QString());
                } catch (...) {
                    ++Falhas;
                }
            }
        });
        int Leituras = 0;
        // No QVERIFY or QCOMPARE may stand between the thread starts and the joins: a failing one
        // returns from the test, and destroying a joinable std::thread terminates the program.
        while (Leituras < 30) {
            Dm.CarregarLogs(0, QString(), 1);
            (void)Dm.UltimoStatus();
            ++Leituras;
        }
        for (auto &T : Threads)
            T.join();
        // Set after the writers are joined, so history rows are written for as long as they run,
        // and before the join of Historico, which would otherwise wait forever.
        Fim = true;
        Historico.join();
        QCOMPARE(Falhas.load(), 0);
        for (int T = 0; T < KThreads; ++T) {
            // Each thread must have left 60 rows under its own id, from 1 to 4; the messages "0"
            // to "59" then show that they are 60 different ones.
            QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE ID_HISTORICO = %1"_s.arg(T + 1)).toInt(),
                     KPorThread);
            // every value of the thread, none twice
            QCOMPARE(B.Valor(u"SELECT COUNT(DISTINCT MENSAGEM) FROM TB_LOGS WHERE CATEGORIA = 'T%1'"_s.arg(T)).toInt(),
                     KPorThread);
        }
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_HISTORICO WHERE STATUS <> 'SUCESSO'"_s).toInt(), 0);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TTstStore)
#include "tst_store.moc"

using namespace Qt::StringLiterals;
