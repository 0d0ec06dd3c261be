/*
 * Drives the built program as a child process through its two restore switches and judges it by
 * exit code, printed text and what it leaves on disk. The cases build their input in one temporary
 * folder, using TZipWriter and the system's python3, isql-fb and gbak, then hand the paths to the
 * program and inspect the target. Restored databases are compared with their source through
 * TRestauracaoBanco::ContarLinhas. The folder lives as long as the test object, so files of one
 * case are still there in the next and targets need names of their own.
 */
#include "engine/restauracao/RestauracaoBanco.h"
#include "engine/zip/ZipWriter.h"
#include "support/BancoTeste.h"
#include "support/ComandoTeste.h"
#include "support/ProgramaTeste.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The restore switches of the real program: no window, no database of its
// own, exit codes 0 (all), 1 (some refused or failed), 2 (nothing).
class TTstAppRestauracao : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString Dir(const QString &ARel) const { return FDir.filePath(ARel); }

    // Codigo stays -1 when the program could not be set up, which matches none of the expected
    // codes 0, 1 and 2, so the caller's comparison fails.
    struct TSaida {
        int Codigo = -1;
        QString Out;
        QString Err;
    };

    // Inside the class this name hides the free function of the same name, so external tools have
    // to be called as ::Rodar.
    TSaida Rodar(const QStringList &AArgs, const QStringList &AAmbiente = {})
    {
        TProgramaTeste P(false);
        if (!P.Ok())
            return {};
        P.Iniciar(AArgs, AAmbiente, true);
        TSaida S;
        S.Codigo = P.AguardarFim(120000);
        S.Out = QString::fromUtf8(P.Processo().readAllStandardOutput());
        // What P has already collected comes first, then whatever is still unread in the process,
        // so a search in Err covers both.
        S.Err = P.Erros() + QString::fromUtf8(P.Processo().readAllStandardError());
        return S;
    }

    // Opening with WriteOnly truncates, so a data-driven case can write the same file again for
    // each row. F closes on return, which puts the content on disk before anyone reads it.
    void Arquivo(const QString &ACaminho, const QByteArray &ADados)
    {
        // QFile::open does not make missing parent folders.
        QDir().mkpath(QFileInfo(ACaminho).path());
        QFile F(ACaminho);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(ADados);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every case of the class.
        if (TProgramaTeste::Executavel().isEmpty())
            QSKIP("program not built in this configuration");
    }

    void codigosDeSaida()
    {
        // The space and the accents take a non-ASCII name through the archive, the output folder
        // and the file system.
        Arquivo(Dir(u"o/a ção.txt"_s), "a");
        Arquivo(Dir(u"o/b.txt"_s), "b");
        const QString Bom = Dir(u"bom.zip"_s);
        {
            TZipWriter W;
            W.Criar(Bom);
            W.AdicionarArquivo(Dir(u"o/a ção.txt"_s), u"G/a ção.txt"_s);
            W.AdicionarArquivo(Dir(u"o/b.txt"_s), u"G/b.txt"_s);
            W.Fechar();
        }
        // Python's zipfile stores the name "../fora.txt" as given. Joined to the target alvo3 it
        // would land beside that folder, at fora.txt in the temporary folder, which is the path
        // checked after the run.
        const QString Hostil = Dir(u"hostil.zip"_s);
        const TResultado Py = ::Rodar(u"/usr/bin/python3"_s,
                                      {u"-c"_s, u"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                                "z.writestr('ok.txt',b'ok')\nz.writestr('../fora.txt',b'x')\nz.close()"_s,
                                       Hostil});
        QVERIFY(Py.Codigo == 0);

        TSaida S = Rodar({u"/restaurar-arquivos"_s, Bom, Dir(u"alvo"_s)});
        QCOMPARE(S.Codigo, 0);
        QVERIFY2(S.Out.contains(u"Restauração concluída: 2 arquivos restaurados"_s), qPrintable(S.Out));
        QVERIFY(QFileInfo::exists(Dir(u"alvo/G/a ção.txt"_s)));

        // The switch is matched whatever its case, and an argument after the target restricts the
        // restore to that entry, named as in the archive.
        S = Rodar({u"/RESTAURAR-ARQUIVOS"_s, Bom, Dir(u"alvo2"_s), u"G/b.txt"_s});
        QCOMPARE(S.Codigo, 0);
        QVERIFY(!QFileInfo::exists(Dir(u"alvo2/G/a ção.txt"_s)));
        QVERIFY(QFileInfo::exists(Dir(u"alvo2/G/b.txt"_s)));

        S = Rodar({u"/restaurar-arquivos"_s, Hostil, Dir(u"alvo3"_s)});
        QCOMPARE(S.Codigo, 1);
        QVERIFY2(S.Err.contains(u"Entrada recusada: ../fora.txt"_s), qPrintable(S.Err));
        QVERIFY(!QFileInfo::exists(Dir(u"fora.txt"_s)));

        // Three ways to end with nothing restored: an archive that does not exist, a missing
        // target argument, and a database restore from an archive that holds only two text files.
        QCOMPARE(Rodar({u"/restaurar-arquivos"_s, Dir(u"nao-existe.zip"_s), Dir(u"alvo4"_s)}).Codigo, 2);
        QCOMPARE(Rodar({u"/restaurar-arquivos"_s, Bom}).Codigo, 2);
        QCOMPARE(Rodar({u"/restaurar-banco"_s, Bom, Dir(u"x.fdb"_s)}).Codigo, 2);
    }

    // An encrypted archive opens with LUMIVO_SENHA_ARQUIVO; a wrong or
    // missing password (the input is no terminal here) is refused by name and
    // nothing is written.
    void arquivoCifrado_data()
    {
        QTest::addColumn<QStringList>("Ambiente");
        QTest::addColumn<int>("Codigo");
        QTest::newRow("senha certa") << QStringList{u"LUMIVO_SENHA_ARQUIVO=s3nha ção"_s} << 0;
        QTest::newRow("senha errada") << QStringList{u"LUMIVO_SENHA_ARQUIVO=s3nha"_s} << 2;
        QTest::newRow("sem senha") << QStringList{} << 2;
    }
    void arquivoCifrado()
    {
        QFETCH(QStringList, Ambiente);
        QFETCH(int, Codigo);
        Arquivo(Dir(u"c/dados.txt"_s), "dados do cliente");
        const QString Zip = Dir(u"cifrado.zip"_s);
        {
            TZipWriter W;
            W.DefinirSenha(u"s3nha ção"_s);
            W.Criar(Zip);
            W.AdicionarArquivo(Dir(u"c/dados.txt"_s), u"G/dados.txt"_s);
            W.Fechar();
        }
        // One target per row, such as "alvo-senha certa". With a shared one, the file restored by
        // the first row would break the check that refused rows write nothing.
        const QString Alvo = Dir(u"alvo-"_s + QString::fromLatin1(QTest::currentDataTag()));
        const TSaida S = Rodar({u"/restaurar-arquivos"_s, Zip, Alvo}, Ambiente);
        QCOMPARE(S.Codigo, Codigo);
        if (Codigo == 0) {
            QFile F(Alvo + u"/G/dados.txt"_s);
            QVERIFY(F.open(QIODevice::ReadOnly));
            QCOMPARE(F.readAll(), QByteArray("dados do cliente"));
        } else {
            QVERIFY2(S.Err.contains(u"Senha incorreta para cifrado.zip"_s), qPrintable(S.Err));
            QVERIFY(!QFileInfo::exists(Alvo + u"/G/dados.txt"_s));
            // The wrong password is the beginning of the right one, so this single search catches
            // either of them being printed.
            QVERIFY(!S.Out.contains(u"s3nha"_s) && !S.Err.contains(u"s3nha"_s));
        }
    }

    void bancoPelaLinhaDeComando()
    {
        const QString Fonte = Dir(u"fonte/ERP.FDB"_s);
        QDir().mkpath(Dir(u"fonte"_s));
        QVERIFY(TBancoTeste::CriarBanco(Fonte));
        const QString Fbk = Dir(u"LumivoGBak_2025-01-31_10-00-00.fbk"_s);
        QCOMPARE(::Rodar(u"/usr/bin/gbak"_s, {u"-b"_s, u"-user"_s, u"SYSDBA"_s, Fonte, Fbk}).Codigo, 0);
        const QString Zip = Dir(u"LumivoGBak_2025-01-31_10-00-00.zip"_s);
        {
            TZipWriter W;
            W.Criar(Zip);
            W.AdicionarArquivo(Fbk, QFileInfo(Fbk).fileName());
            W.Fechar();
        }
        const QString Novo = Dir(u"novo banco.fdb"_s);
        TSaida S = Rodar({u"/restaurar-banco"_s, Zip, Novo});
        QVERIFY2(S.Codigo == 0, qPrintable(S.Err));
        QVERIFY2(S.Out.contains(u"Banco restaurado: "_s), qPrintable(S.Out));
        QCOMPARE(TRestauracaoBanco::ContarLinhas(Novo), TRestauracaoBanco::ContarLinhas(Fonte));
        // Never over an existing database.
        S = Rodar({u"/restaurar-banco"_s, Zip, Novo});
        QCOMPARE(S.Codigo, 2);
        QVERIFY2(S.Err.contains(u"já existe"_s), qPrintable(S.Err));

        // The same dump encrypted: refused with a wrong password, nothing
        // created; restored with the right one.
        const QString Cifrado = Dir(u"cifrado/LumivoGBak_2025-01-31_10-00-00.zip"_s);
        // A folder of its own lets the encrypted archive carry the same file name as the plain
        // one.
        QDir().mkpath(Dir(u"cifrado"_s));
        {
            TZipWriter W;
            W.DefinirSenha(u"s3nha-do-banco"_s);
            W.Criar(Cifrado);
            W.AdicionarArquivo(Fbk, QFileInfo(Fbk).fileName());
            W.Fechar();
        }
        const QString NovoCifrado = Dir(u"do cifrado.fdb"_s);
        S = Rodar({u"/restaurar-banco"_s, Cifrado, NovoCifrado}, {u"LUMIVO_SENHA_ARQUIVO=errada"_s});
        QCOMPARE(S.Codigo, 2);
        QVERIFY2(S.Err.contains(u"Senha incorreta para LumivoGBak_2025-01-31_10-00-00.zip"_s), qPrintable(S.Err));
        // The next run uses this same path, and a file left here would make it end with 2, as an
        // existing database does above.
        QVERIFY(!QFileInfo::exists(NovoCifrado));
        S = Rodar({u"/restaurar-banco"_s, Cifrado, NovoCifrado}, {u"LUMIVO_SENHA_ARQUIVO=s3nha-do-banco"_s});
        QVERIFY2(S.Codigo == 0, qPrintable(S.Err));
        QCOMPARE(TRestauracaoBanco::ContarLinhas(NovoCifrado), TRestauracaoBanco::ContarLinhas(Fonte));
        QVERIFY(!S.Out.contains(u"s3nha"_s) && !S.Err.contains(u"s3nha"_s));
    }

    // /restaurar-banco killed while gbak builds the database: nothing is
    // left under the final name, and a retry succeeds and removes what the
    // killed restore left.
    void bancoRestauracaoMortaNoMeio()
    {
        const QString Fonte = Dir(u"fonte-grande/ERP.FDB"_s);
        QDir().mkpath(Dir(u"fonte-grande"_s));
        QVERIFY(TBancoTeste::CriarBanco(Fonte));
        // Enough rows for gbak to take a few seconds to build the database.
        const QString Script = Dir(u"linhas.sql"_s);
        Arquivo(Script, "CREATE TABLE VENDAS (ID INTEGER, TEXTO VARCHAR(200));\nCOMMIT;\nSET TERM ^;\n"
                        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 300000) DO BEGIN\n"
                        "INSERT INTO VENDAS VALUES (:I, 'venda numero ' || :I || ' do dia'); I = I + 1; END END^\n"
                        "SET TERM ;^\nCOMMIT;\n");
        QCOMPARE(::Rodar(u"/usr/bin/isql-fb"_s, {u"-q"_s, u"-i"_s, Script, Fonte}).Codigo, 0);
        const QString Fbk = Dir(u"grande/LumivoGBak_2025-02-01_10-00-00.fbk"_s);
        QDir().mkpath(Dir(u"grande"_s));
        QCOMPARE(::Rodar(u"/usr/bin/gbak"_s, {u"-b"_s, u"-user"_s, u"SYSDBA"_s, Fonte, Fbk}).Codigo, 0);
        const QString Zip = Dir(u"grande/LumivoGBak_2025-02-01_10-00-00.zip"_s);
        {
            TZipWriter W;
            W.Criar(Zip);
            W.AdicionarArquivo(Fbk, QFileInfo(Fbk).fileName());
            W.Fechar();
        }
        // A folder used by nothing else, so the listing at the end shows only what the two
        // restores left.
        const QString Alvo = Dir(u"alvo-morto"_s);
        QVERIFY(QDir().mkpath(Alvo));
        const QString Novo = Alvo + u"/novo.fdb"_s;
        // The database gbak is building, wherever the restore keeps it.
        const auto EmConstrucao = [&] {
            QDirIterator It(Alvo, {u"novo.fdb"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (It.hasNext())
                if (It.next() != Novo)
                    return true;
            return false;
        };
        {
            // Started directly because Rodar returns only after the program has ended, too late to
            // kill it.
            TProgramaTeste P(false);
            QVERIFY(P.Ok());
            P.Iniciar({u"/restaurar-banco"_s, Zip, Novo}, {}, true);
            QTRY_VERIFY_WITH_TIMEOUT(EmConstrucao(), 60000);
            // On Unix kill() sends SIGKILL, which cannot be handled, so the program gets no chance
            // to tidy up and the retry meets real leftovers.
            P.Processo().kill();
            QVERIFY(P.Processo().waitForFinished(30000));
        }
        QVERIFY(!QFileInfo::exists(Novo));

        const TSaida S = Rodar({u"/restaurar-banco"_s, Zip, Novo});
        QVERIFY2(S.Codigo == 0, qPrintable(S.Err));
        QCOMPARE(TRestauracaoBanco::ContarLinhas(Novo), TRestauracaoBanco::ContarLinhas(Fonte));
        // Hidden entries are listed too, so a leftover working folder or file would show up beside
        // novo.fdb.
        QCOMPARE(QDir(Alvo).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"novo.fdb"_s});
    }
};

QTEST_GUILESS_MAIN(TTstAppRestauracao)
#include "tst_app_restauracao.moc"
