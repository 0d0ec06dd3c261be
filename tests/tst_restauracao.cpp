/*
 * Builds zip archives in a temporary folder, restores them through the engine and compares what
 * lands on disk with the source, along with the counters and messages the restore reports. The
 * free helpers write, read, hash and pack files, and the QtTest slots lean on them for both setup
 * and checks. File restores report through a result object and callbacks; database restores make a
 * dump with gbak first and compare row counts per table. The last tests cover how backups are
 * found in folders and on rclone remotes. Python, gbak and rclone are run from /usr/bin, so they
 * must be installed there.
 */
#include "engine/destinos/DestinoRclone.h"
#include "engine/restauracao/LocalizadorBackups.h"
#include "engine/restauracao/RestauracaoArquivos.h"
#include "engine/restauracao/RestauracaoBanco.h"
#include "engine/zip/ZipWriter.h"
#include "store/Configuracao.h"
#include "support/BancoTeste.h"
#include "support/ComandoTeste.h"
#include "util/ErroLumivo.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Creates the parent folders first and replaces an existing file's content. A failed QVERIFY here
// returns from this helper alone: the test is marked as failed, but the caller carries on.
void Escrever(const QString &ACaminho, const QByteArray &ADados)
{
    QDir().mkpath(QFileInfo(ACaminho).path());
    QFile F(ACaminho);
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write(ADados);
}

// A file that is missing or can't be opened gives an empty array, the same as an empty file. Where
// that difference matters, check that the file exists as well.
QByteArray Ler(const QString &ACaminho)
{
    QFile F(ACaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Relative path -> SHA-256 of every file below the folder.
QMap<QString, QByteArray> Resumos(const QString &APasta)
{
    QMap<QString, QByteArray> M;
    // Without the Hidden flag, dot files and the content of dot folders would be skipped. Folders
    // are not listed themselves, so an empty folder leaves no trace in the result, and linked
    // folders are not entered.
    QDirIterator It(APasta, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString C = It.next();
        M.insert(QDir(APasta).relativeFilePath(C), QCryptographicHash::hash(Ler(C), QCryptographicHash::Sha256));
    }
    return M;
}

// Every file below the folder, relative, including hidden ones.
QStringList Arquivos(const QString &APasta)
{
    // Taken from the hashes, so each file is read in full just to get its name. A missing folder
    // gives an empty list, which lets callers check that nothing was written without caring
    // whether the folder was made.
    QStringList L = Resumos(APasta).keys();
    L.sort();
    return L;
}

// An archive written by the program's own writer from a folder, entries
// named "<prefixo>/<relative path>".
void Compactar(const QString &APasta, const QString &APrefixo, const QString &AZip, const QString &ASenha = {})
{
    TZipWriter Zip;
    Zip.DefinirSenha(ASenha);
    Zip.Criar(AZip);
    QDirIterator It(APasta, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList Todos;
    while (It.hasNext())
        Todos << It.next();
    // The directory iterator promises no order. Sorting fixes the order of the entries in the
    // archive, which the cancel and damaged-entry tests depend on: f0.bin must come before f1.bin,
    // and dados.bin before z.txt.
    Todos.sort();
    for (const QString &C : std::as_const(Todos))
        Zip.AdicionarArquivo(C, APrefixo + u'/' + QDir(APasta).relativeFilePath(C));
    Zip.Fechar();
}

// A hand-made archive with hostile names, written by Python's zipfile.
void ArquivoHostil(const QString &AZip)
{
    // Six entries: ok/bom.txt is the one acceptable name, and the other five must be refused. They
    // climb out with "..", start at the root, climb out after entering a folder, carry a drive
    // letter, or are a symbolic link. A link is marked by the Unix file mode in the upper 16 bits
    // of external_attr, with create_system saying that the mode is a Unix one.
    const QString Script = uR"(
import sys, zipfile, stat
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('ok/bom.txt', b'bom')
z.writestr('../fora.txt', b'fora')
z.writestr('/tmp/lumivo-absoluto.txt', b'abs')
z.writestr('ok/../../fora2.txt', b'fora2')
z.writestr('C:/windows.txt', b'win')
i = zipfile.ZipInfo('ok/link')
i.create_system = 3
i.external_attr = (stat.S_IFLNK | 0o777) << 16
z.writestr(i, '/etc/passwd')
z.close()
)"_s;
    // With -c, Python puts "-c" in sys.argv[0], so the archive path arrives as sys.argv[1].
    const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"-c"_s, Script, AZip});
    QVERIFY2(R.Codigo == 0, R.Saida.constData());
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name ends in _data is
// not a test: it fills the table for the slot of the same name, which then runs once per row.
class TTstRestauracao : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // Only builds a path below the current test's folder; nothing is created there. It needs the
    // folder made by init().
    QString Dir(const QString &ARel) const { return FDir->filePath(ARel); }

private slots:
    // QtTest calls this before each test and again before each data row. Assigning the new folder
    // destroys the previous one with its content, so names such as "alvo" can be used again
    // without meeting old files.
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }

    // Round trip with names and sizes that are easy to lose: accents, spaces, a hidden file, an
    // empty file and one of 300003 bytes. Equal maps of path to hash prove that no file is
    // missing, added or changed.
    void arquivoRestauradoIgualAOrigem()
    {
        const QString Origem = Dir(u"origem"_s);
        Escrever(Origem + u"/relatório de vendas.txt"_s, "vendas ção");
        Escrever(Origem + u"/sub pasta/ação/nota fiscal.xml"_s, QByteArray(300000, 'x') + "fim");
        Escrever(Origem + u"/.oculto"_s, "oculto");
        Escrever(Origem + u"/vazio.dat"_s, QByteArray());
        const QString Zip = Dir(u"LumivoBackup_2025-01-31_10-00-00.zip"_s);
        Compactar(Origem, u"Sistema"_s, Zip);

        const QList<TEntradaArquivo> Conteudo = TRestauracaoArquivos::LerConteudo(Zip);
        // One entry per file: Compactar adds none for the folders.
        QCOMPARE(Conteudo.size(), 4);
        QVERIFY(Conteudo.at(0).Data.isValid());

        TOpcoesRestauracao O;
        O.PastaDestino = Dir(u"alvo"_s);
        // Starting at -1 lets a first report of 0 pass, and makes the later comparison with Total
        // fail if no progress is ever reported.
        qint64 UltimoFeito = -1, Total = 0;
        O.AoProgresso = [&](const QString &, qint64 AFeitos, qint64 ATotal) {
            // The count of work done must not drop between reports, even when one entry ends and
            // the next begins. The macro returns from the lambda only, so the restore goes on
            // after a failure.
            QVERIFY(AFeitos >= UltimoFeito);
            UltimoFeito = AFeitos;
            Total = ATotal;
        };
        QStringList Log;
        O.AoRegistrar = [&](const QString &ANivel, const QString &AMsg, const QString &) { Log << ANivel + u'|' + AMsg; };
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        QCOMPARE(R.Restaurados, 4);
        QCOMPARE(R.Falhas + R.Recusados + R.Ignorados, 0);
        QCOMPARE(UltimoFeito, Total);
        QCOMPARE(Resumos(Dir(u"alvo/Sistema"_s)), Resumos(Origem));
        // Modification times come back from the archive.
        const QDateTime Original = QFileInfo(Origem + u"/relatório de vendas.txt"_s).lastModified();
        const QDateTime Restaurado = QFileInfo(Dir(u"alvo/Sistema/relatório de vendas.txt"_s)).lastModified();
        // The classic zip time field counts in steps of two seconds, so a file saved at 10:00:01
        // may come back as 10:00:00.
        QVERIFY(qAbs(Original.secsTo(Restaurado)) <= 2);
        QVERIFY(Log.first().startsWith(u"INFO|Restauração iniciada"_s));
        QVERIFY(Log.last().startsWith(u"INFO|Restauração concluída: 4 arquivos restaurados"_s));

        // A selection restores only that folder.
        TOpcoesRestauracao S;
        S.PastaDestino = Dir(u"parcial"_s);
        // The folder is named by its path inside the archive, without a trailing slash. What it
        // holds keeps its full path below the target instead of moving up to the top.
        S.Selecao = {u"Sistema/sub pasta"_s};
        QCOMPARE(TRestauracaoArquivos::Restaurar(Zip, S).Restaurados, 1);
        QCOMPARE(Arquivos(Dir(u"parcial"_s)), QStringList{u"Sistema/sub pasta/ação/nota fiscal.xml"_s});
    }

    // An encrypted archive: a wrong or missing password is refused before
    // anything is written; the right one gives the files back.
    void arquivoCriptografado()
    {
        const QString Origem = Dir(u"origem"_s);
        Escrever(Origem + u"/relatório.txt"_s, "vendas ção");
        Escrever(Origem + u"/grande.bin"_s, QByteArray(3 << 20, 'y') + "fim");
        const QString Zip = Dir(u"LumivoBackup_2025-01-31_10-00-00.zip"_s);
        Compactar(Origem, u"Sistema"_s, Zip, u"s3nha"_s);
        // Two ways to be wrong: no password at all, and one that differs from the right one only
        // in the case of its first letter.
        for (const QString &Errada : {QString(), u"S3nha"_s}) {
            TOpcoesRestauracao O;
            O.PastaDestino = Dir(u"alvo"_s);
            O.Senha = Errada;
            try {
                // Getting past this call is the failure. QFAIL leaves the test at once, and an
                // exception of another type is not caught here, so it fails the test too.
                TRestauracaoArquivos::Restaurar(Zip, O);
                QFAIL("restaurou com a senha errada");
            } catch (const ESenhaArquivo &E) {
                QCOMPARE(E.Mensagem(), u"Senha incorreta para LumivoBackup_2025-01-31_10-00-00.zip"_s);
            }
            // Also holds when the target folder was never created. The same folder serves both
            // attempts and the good restore below.
            QVERIFY(Arquivos(Dir(u"alvo"_s)).isEmpty());
        }
        TOpcoesRestauracao O;
        O.PastaDestino = Dir(u"alvo"_s);
        O.Senha = u"s3nha"_s;
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        QVERIFY2(R.Falhas == 0, qPrintable(R.Erros.join(u'\n')));
        QCOMPARE(R.Restaurados, 2);
        QCOMPARE(Resumos(Dir(u"alvo/Sistema"_s)), Resumos(Origem));
    }

    void nomesQueSaemDoDestinoSaoRecusados()
    {
        const QString Zip = Dir(u"hostil.zip"_s);
        ArquivoHostil(Zip);
        // This path lies outside the test's own folder, so a file left by an earlier run would
        // survive and make the check further down fail wrongly.
        QFile::remove(u"/tmp/lumivo-absoluto.txt"_s);
        TOpcoesRestauracao O;
        O.PastaDestino = Dir(u"alvo"_s);
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        QCOMPARE(R.Restaurados, 1);
        // A refused entry is counted and the restore moves on to the next one, so the one good
        // file is still written.
        QCOMPARE(R.Recusados, 5);
        QCOMPARE(Arquivos(Dir(u"alvo"_s)), QStringList{u"ok/bom.txt"_s});
        // Followed literally, "../fora.txt" from alvo would land here, and so would
        // "ok/../../fora2.txt": into ok, back to alvo, then one level above it.
        QVERIFY(!QFileInfo::exists(Dir(u"fora.txt"_s)));
        QVERIFY(!QFileInfo::exists(Dir(u"fora2.txt"_s)));
        QVERIFY(!QFileInfo::exists(u"/tmp/lumivo-absoluto.txt"_s));
        const QString Erros = R.Erros.join(u'\n');
        for (const QString &Nome : {u"../fora.txt"_s, u"/tmp/lumivo-absoluto.txt"_s, u"ok/../../fora2.txt"_s,
                                    u"C:/windows.txt"_s, u"ok/link"_s})
            QVERIFY2(Erros.contains(u"Entrada recusada: "_s + Nome), qPrintable(Erros));

        // A folder of the target that links elsewhere is not followed either.
        const QString Alvo2 = Dir(u"alvo2"_s);
        QDir().mkpath(Alvo2);
        QDir().mkpath(Dir(u"outro lugar"_s));
        // The link takes the name of the folder that holds the one good entry, so ok/bom.txt would
        // end up in "outro lugar" if the link were followed. The other five entries are refused by
        // name as before, which leaves nothing to restore.
        QVERIFY(QFile::link(Dir(u"outro lugar"_s), Alvo2 + u"/ok"_s));
        O.PastaDestino = Alvo2;
        const TResultadoRestauracao R2 = TRestauracaoArquivos::Restaurar(Zip, O);
        QCOMPARE(R2.Restaurados, 0);
        QVERIFY(Arquivos(Dir(u"outro lugar"_s)).isEmpty());
    }

    // A link already in the target that leads out of it: nothing is
    // created outside, whether the entry is a file or a folder below it.
    void linkNoDestinoNaoCriaNadaFora_data()
    {
        // All rows pass through lnk, the link inside the target. The second ends in a slash, which
        // in a zip marks a folder entry, so it covers creating a folder without any file.
        QTest::addColumn<QString>("Entrada");
        QTest::newRow("arquivo em subpastas novas") << u"lnk/new/sub/x.txt"_s;
        QTest::newRow("pasta nova") << u"lnk/new/"_s;
        QTest::newRow("arquivo direto") << u"lnk/x.txt"_s;
    }
    void linkNoDestinoNaoCriaNadaFora()
    {
        QFETCH(QString, Entrada);
        const QString Zip = Dir(u"link.zip"_s);
        // The entry name comes in as a second argument. A name ending in a slash gets empty
        // content, as a folder entry has none.
        const TResultado Py = Rodar(u"/usr/bin/python3"_s,
                                    {u"-c"_s, u"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                              "n=sys.argv[2]\nz.writestr(n, b'' if n.endswith('/') else b'x')\nz.close()"_s,
                                     Zip, Entrada});
        QVERIFY2(Py.Codigo == 0, Py.Saida.constData());
        const QString Alvo = Dir(u"T"_s);
        QVERIFY(QDir().mkpath(Alvo));
        QVERIFY(QDir().mkpath(Dir(u"outside"_s)));
        // A relative link is resolved from the folder that holds it: T/lnk pointing to ../outside
        // leads to the sibling of T made just above.
        QVERIFY(QFile::link(u"../outside"_s, Alvo + u"/lnk"_s));
        TOpcoesRestauracao O;
        O.PastaDestino = Alvo;
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        QCOMPARE(R.Restaurados, 0);
        QCOMPARE(R.Recusados, 1);
        // Lists folders as well as files. Arquivos() would not notice an empty "new" or "new/sub"
        // created through the link.
        QCOMPARE(QDir(Dir(u"outside"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The restore's temporary names never meet a file of the user's or
    // another entry: the user's look-alike stays untouched and every
    // entry of the archive is there afterwards, with nothing else.
    void nomesTemporariosNaoColidem()
    {
        // Number 0 is taken by a file already in the target and number 1 by an entry of the
        // archive, so a temporary name built from either number would meet one in use.
        const QString Zip = Dir(u"tmp.zip"_s);
        const TResultado Py = Rodar(u"/usr/bin/python3"_s,
                                    {u"-c"_s, u"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                              "z.writestr('G/.lumivo-restaurando-1.tmp', b'entrada zero')\n"
                                              "z.writestr('G/b.txt', b'entrada um')\nz.close()"_s,
                                     Zip});
        QVERIFY2(Py.Codigo == 0, Py.Saida.constData());
        const QString Alvo = Dir(u"alvo"_s);
        Escrever(Alvo + u"/G/.lumivo-restaurando-0.tmp"_s, "do usuário");
        TOpcoesRestauracao O;
        O.PastaDestino = Alvo;
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        QCOMPARE(R.Restaurados, 2);
        // The exact list also shows that no temporary file of the restore stays behind.
        QCOMPARE(Arquivos(Alvo), (QStringList{u"G/.lumivo-restaurando-0.tmp"_s, u"G/.lumivo-restaurando-1.tmp"_s,
                                              u"G/b.txt"_s}));
        QCOMPARE(Ler(Alvo + u"/G/.lumivo-restaurando-0.tmp"_s), QByteArray("do usuário"));
        QCOMPARE(Ler(Alvo + u"/G/.lumivo-restaurando-1.tmp"_s), QByteArray("entrada zero"));
        QCOMPARE(Ler(Alvo + u"/G/b.txt"_s), QByteArray("entrada um"));
    }

    void conflitos_data()
    {
        QTest::addColumn<int>("Escolha");
        QTest::addColumn<QStringList>("Esperados");
        QTest::addColumn<QByteArray>("Conteudo");
        QTest::newRow("substituir") << int(TConflitoRestauracao::Substituir) << QStringList{u"G/a.txt"_s}
                                    << QByteArray("novo");
        // The list must be in sorted order: a space sorts before a dot, so "a (restaurado).txt"
        // comes ahead of "a.txt".
        QTest::newRow("manter ambos") << int(TConflitoRestauracao::ManterAmbos)
                                      << QStringList{u"G/a (restaurado).txt"_s, u"G/a.txt"_s} << QByteArray("antigo");
        QTest::newRow("ignorar") << int(TConflitoRestauracao::Ignorar) << QStringList{u"G/a.txt"_s}
                                 << QByteArray("antigo");
    }

    void conflitos()
    {
        QFETCH(int, Escolha);
        QFETCH(QStringList, Esperados);
        QFETCH(QByteArray, Conteudo);
        Escrever(Dir(u"origem/a.txt"_s), "novo");
        const QString Zip = Dir(u"c.zip"_s);
        Compactar(Dir(u"origem"_s), u"G"_s, Zip);
        Escrever(Dir(u"alvo/G/a.txt"_s), "antigo");
        TOpcoesRestauracao O;
        O.PastaDestino = Dir(u"alvo"_s);
        QStringList Perguntas;
        O.AoConflito = [&](const QString &ACaminho) {
            Perguntas << ACaminho;
            return static_cast<TConflitoRestauracao>(Escolha);
        };
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        // The callback is asked once for the one conflict, with the full path in the target and
        // not the entry name.
        QCOMPARE(Perguntas, QStringList{Dir(u"alvo/G/a.txt"_s)});
        QCOMPARE(Arquivos(Dir(u"alvo"_s)), Esperados);
        QCOMPARE(Ler(Dir(u"alvo/G/a.txt"_s)), Conteudo);
        QCOMPARE(R.Ignorados, Escolha == int(TConflitoRestauracao::Ignorar) ? 1 : 0);
        if (Escolha == int(TConflitoRestauracao::ManterAmbos))
            QCOMPARE(Ler(Dir(u"alvo/G/a (restaurado).txt"_s)), QByteArray("novo"));
    }

    void entradaDanificadaNaoDeixaArquivo()
    {
        // Incompressible-looking data stored raw: one flipped byte in the
        // middle of the data keeps the archive readable but fails the CRC.
        QByteArray Dados;
        // A fixed seed gives the same bytes on each run. The top byte is taken because the low
        // bits of such a generator repeat in short cycles, and the unsigned arithmetic wraps
        // around by definition.
        quint32 Semente = 12345;
        for (int I = 0; I < 200000; ++I) {
            Semente = Semente * 1103515245u + 12345u;
            Dados.append(char(Semente >> 24));
        }
        Escrever(Dir(u"origem/dados.bin"_s), Dados);
        Escrever(Dir(u"origem/z.txt"_s), "intacto");
        const QString Zip = Dir(u"d.zip"_s);
        Compactar(Dir(u"origem"_s), u"G"_s, Zip);
        QByteArray Bruto = Ler(Zip);
        // dados.bin comes first and makes up nearly the whole archive, so a third of the way in,
        // at about byte 67000, is well inside its data and far from the headers and the directory
        // at the end.
        const qsizetype Meio = Bruto.size() / 3;
        // XOR with a value other than zero is sure to change the byte, whatever it was.
        Bruto[Meio] = char(Bruto[Meio] ^ 0x55);
        Escrever(Zip, Bruto);

        TOpcoesRestauracao O;
        O.PastaDestino = Dir(u"alvo"_s);
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        // The damage is counted as one failure and does not stop the restore: z.txt, which comes
        // later in the archive, is still written, and no part of dados.bin remains.
        QCOMPARE(R.Falhas, 1);
        QVERIFY2(R.Erros.join(u'\n').contains(u"G/dados.bin"_s), qPrintable(R.Erros.join(u'\n')));
        QCOMPARE(Arquivos(Dir(u"alvo"_s)), QStringList{u"G/z.txt"_s});
    }

    void cancelarNoMeio()
    {
        for (int I = 0; I < 5; ++I)
            Escrever(Dir(u"origem/f%1.bin"_s.arg(I)), QByteArray(600000, char('a' + I)));
        const QString Zip = Dir(u"e.zip"_s);
        Compactar(Dir(u"origem"_s), u"G"_s, Zip);
        std::atomic<bool> Cancelar{false};
        TOpcoesRestauracao O;
        O.PastaDestino = Dir(u"alvo"_s);
        // The restore is given a pointer, so the flag must live until Restaurar returns. It is
        // atomic, so another thread could set it as well; here the progress callback does.
        O.Cancelar = &Cancelar;
        // Cancelled while the second file is being written.
        O.AoProgresso = [&](const QString &AEntrada, qint64, qint64) {
            if (AEntrada == u"G/f1.bin"_s)
                Cancelar = true;
        };
        const TResultadoRestauracao R = TRestauracaoArquivos::Restaurar(Zip, O);
        QVERIFY(R.Cancelado);
        // f0.bin was complete and stays. The half-written f1.bin is removed, and f2.bin to f4.bin
        // are never started.
        QCOMPARE(R.Restaurados, 1);
        QCOMPARE(Arquivos(Dir(u"alvo"_s)), QStringList{u"G/f0.bin"_s});
    }

    void bancoRestauradoTemAsMesmasLinhas_data()
    {
        QTest::addColumn<QString>("senhaArquivo");
        QTest::newRow("simples") << QString();
        QTest::newRow("criptografado") << u"cofre-2025"_s;
    }
    // Creates a database, dumps it with gbak, packs the dump and restores it under a new name. The
    // same options object then goes through the refusals, so each step depends on the state the
    // one before it left.
    void bancoRestauradoTemAsMesmasLinhas()
    {
        QFETCH(QString, senhaArquivo);
        const QString Fonte = Dir(u"fonte/ERP.FDB"_s);
        QDir().mkpath(Dir(u"fonte"_s));
        QVERIFY(TBancoTeste::CriarBanco(Fonte));
        const QString Fbk = Dir(u"dump/LumivoGBak_2025-01-31_10-00-00.fbk"_s);
        QDir().mkpath(Dir(u"dump"_s));
        const TResultado G = Rodar(u"/usr/bin/gbak"_s, {u"-b"_s, u"-user"_s, u"SYSDBA"_s, Fonte, Fbk});
        QVERIFY2(G.Codigo == 0, G.Saida.constData());
        const QString Zip = Dir(u"LumivoGBak_2025-01-31_10-00-00.zip"_s);
        {
            // The block ends the writer's life before the restore opens the archive. The dump is
            // stored under its bare file name, without a folder in front.
            TZipWriter W;
            W.DefinirSenha(senhaArquivo);
            W.Criar(Zip);
            W.AdicionarArquivo(Fbk, QFileInfo(Fbk).fileName());
            W.Fechar();
        }
        const auto Esperado = TRestauracaoBanco::ContarLinhas(Fonte);
        // Without this check, two empty counts would compare equal and the test would prove
        // nothing.
        QVERIFY(!Esperado.isEmpty());

        TOpcoesRestauracaoBanco O;
        O.ArquivoZip = Zip;
        O.NovoBanco = Dir(u"novo/Restaurado.fdb"_s);
        QDir().mkpath(Dir(u"novo"_s));
        O.Gbak = u"/usr/bin/gbak"_s;
        O.Usuario = u"SYSDBA"_s;
        O.Senha = u"masterkey"_s;
        O.PastaTrabalho = Dir(u"trabalho"_s);
        if (!senhaArquivo.isEmpty()) {
            // Another password: a clear error, and no database file.
            O.SenhaArquivo = u"outra"_s;
            // Unlike the file restore, which throws ESenhaArquivo, the database restore reports a
            // wrong password through Ok and Erro.
            const TResultadoRestauracaoBanco Errada = TRestauracaoBanco::Restaurar(O);
            QVERIFY(!Errada.Ok);
            QVERIFY2(Errada.Erro.contains(u"Senha incorreta para LumivoGBak_2025-01-31_10-00-00.zip"_s), qPrintable(Errada.Erro));
            QVERIFY(!QFileInfo::exists(O.NovoBanco));
        }
        O.SenhaArquivo = senhaArquivo;
        const TResultadoRestauracaoBanco R = TRestauracaoBanco::Restaurar(O);
        QVERIFY2(R.Ok, qPrintable(R.Erro));
        QCOMPARE(R.Tabelas, Esperado);
        // The extracted dump is gone.
        QVERIFY(Arquivos(Dir(u"trabalho"_s)).isEmpty());

        // An existing file is never replaced.
        const QByteArray Antes = Ler(O.NovoBanco);
        // Same options again, but NovoBanco now exists. Comparing the bytes shows that the refusal
        // did not touch the database.
        const TResultadoRestauracaoBanco R2 = TRestauracaoBanco::Restaurar(O);
        QVERIFY(!R2.Ok);
        QVERIFY2(R2.Erro.contains(u"já existe"_s), qPrintable(R2.Erro));
        QCOMPARE(Ler(O.NovoBanco), Antes);

        // A run archive without a dump is refused and creates nothing.
        Escrever(Dir(u"origem/a.txt"_s), "a");
        // The archive holds only G/a.txt. The new database name is unused, so the refusal can't
        // come from an existing file.
        Compactar(Dir(u"origem"_s), u"G"_s, Dir(u"semdump.zip"_s));
        O.ArquivoZip = Dir(u"semdump.zip"_s);
        O.NovoBanco = Dir(u"novo/Outro.fdb"_s);
        QVERIFY(!TRestauracaoBanco::Restaurar(O).Ok);
        QVERIFY(!QFileInfo::exists(O.NovoBanco));
    }

    // Two restores to the same new name at once: one makes the database,
    // the other is refused, and neither removes the other's file.
    void duasRestauracoesMesmoNome()
    {
        const QString Fonte = Dir(u"fonte/ERP.FDB"_s);
        QDir().mkpath(Dir(u"fonte"_s));
        QVERIFY(TBancoTeste::CriarBanco(Fonte));
        const QString Fbk = Dir(u"dump/LumivoGBak_2025-01-31_10-00-00.fbk"_s);
        QDir().mkpath(Dir(u"dump"_s));
        QCOMPARE(Rodar(u"/usr/bin/gbak"_s, {u"-b"_s, u"-user"_s, u"SYSDBA"_s, Fonte, Fbk}).Codigo, 0);
        const QString Zip = Dir(u"LumivoGBak_2025-01-31_10-00-00.zip"_s);
        {
            TZipWriter W;
            W.Criar(Zip);
            W.AdicionarArquivo(Fbk, QFileInfo(Fbk).fileName());
            W.Fechar();
        }
        TOpcoesRestauracaoBanco O;
        O.ArquivoZip = Zip;
        O.NovoBanco = Dir(u"novo/Mesmo.fdb"_s);
        QDir().mkpath(Dir(u"novo"_s));
        O.Gbak = u"/usr/bin/gbak"_s;
        O.Usuario = u"SYSDBA"_s;
        // The work folder is also the target folder, so the listing at the end would show work
        // files left by either restore.
        O.PastaTrabalho = Dir(u"novo"_s);
        TResultadoRestauracaoBanco R1, R2;
        // Both threads read O, which must not change until the join. Each writes its own result,
        // and R2 may be read only after join().
        std::thread Outra([&] { R2 = TRestauracaoBanco::Restaurar(O); });
        R1 = TRestauracaoBanco::Restaurar(O);
        Outra.join();
        QCOMPARE(int(R1.Ok) + int(R2.Ok), 1);
        const QString Erro = R1.Ok ? R2.Erro : R1.Erro;
        // The wording depends on timing: the loser may arrive while the other is still working, or
        // after the database is already there.
        QVERIFY2(Erro.contains(u"em andamento"_s) || Erro.contains(u"já existe"_s), qPrintable(Erro));
        QCOMPARE(TRestauracaoBanco::ContarLinhas(O.NovoBanco), TRestauracaoBanco::ContarLinhas(Fonte));
        QCOMPARE(QDir(Dir(u"novo"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"Mesmo.fdb"_s});
    }

    void localizaArquivosDoPrograma()
    {
        // Starts as true, so the check below shows that the call really wrote false for a plain
        // backup name.
        bool Banco = true;
        QCOMPARE(TLocalizadorBackups::DataDoNome(u"LumivoBackup_2025-01-31_10-20-30.zip"_s, &Banco),
                 QDateTime(QDate(2025, 1, 31), QTime(10, 20, 30)));
        QVERIFY(!Banco);
        QVERIFY(TLocalizadorBackups::DataDoNome(u"LumivoGBak_2025-01-31_10-20-30.zip"_s, &Banco).isValid());
        QVERIFY(Banco);
        // Three names to reject: no date at all, a month 13 with a day 40, and a valid name with
        // something in front of it.
        for (const QString &Outro : {u"LumivoBackup_antes-da-migracao.zip"_s, u"LumivoBackup_2025-13-40_10-20-30.zip"_s,
                                     u"x_LumivoBackup_2025-01-31_10-20-30.zip"_s})
            QVERIFY2(!TLocalizadorBackups::DataDoNome(Outro).isValid(), qPrintable(Outro));

        // Cloud slots through a local rclone remote.
        qputenv("RCLONE_CONFIG_RESTTESTE_TYPE", "local");
        Escrever(Dir(u"nuvem/Loja 01/Seg.zip"_s), "seg");
        Escrever(Dir(u"nuvem/Loja 01/Seg_DB.zip"_s), "segdb");
        Escrever(Dir(u"nuvem/Loja 01/outro.zip"_s), "x");
        // rclone takes a remote's settings from environment variables of the form
        // RCLONE_CONFIG_NAME_TYPE, so "restteste:" works without a config file and simply points
        // at a local folder.
        const QList<TArquivoBackup> Nuvem =
            TDestinoRclone::ProcurarNaNuvem(u"/usr/bin/rclone"_s, u"restteste:"_s + Dir(u"nuvem"_s), u"Loja 01"_s);
        // outro.zip is in the same folder but is not a slot name, so it is left out.
        QCOMPARE(Nuvem.size(), 2);
        for (const TArquivoBackup &A : Nuvem) {
            QVERIFY(A.Nuvem);
            QCOMPARE(A.Banco, A.Caminho.endsWith(u"_DB.zip"_s));
            QVERIFY(A.Data.isValid());
        }
        // A slot is fetched into a local folder before it is read.
        const QString Local = TDestinoRclone::BaixarDaNuvem(u"/usr/bin/rclone"_s, Nuvem.first().Caminho,
                                                                 Dir(u"baixados"_s));
        // The test does not rely on the order of the listing; the flag tells which of the two
        // contents to expect.
        QCOMPARE(Ler(Local), Nuvem.first().Banco ? QByteArray("segdb") : QByteArray("seg"));
        // A slot that does not exist must raise an error and leave no file of that name in the
        // local folder.
        QVERIFY_THROWS_EXCEPTION(std::exception, TDestinoRclone::BaixarDaNuvem(
                                                     u"/usr/bin/rclone"_s, u"restteste:"_s + Dir(u"nuvem/Loja 01/Ter.zip"_s),
                                                     Dir(u"baixados"_s)));
        QVERIFY(!QFileInfo::exists(Dir(u"baixados/Ter.zip"_s)));
        // An unknown remote is an error, not an empty list, so a wrong setting can't pass for a
        // cloud without backups.
        QVERIFY_THROWS_EXCEPTION(std::exception, TDestinoRclone::ProcurarNaNuvem(
                                                     u"/usr/bin/rclone"_s, u"naoexiste:/x"_s, u"Loja"_s));
    }

    // Every kind whose archives land in a folder offers them for restore,
    // whatever its code ("FTP" and codes of a later version included); the
    // cloud kind is listed through rclone, only when it is configured.
    void localizaPorTipoDeDestino_data()
    {
        // "oferecido" says whether the archives in the folder must be found. The rclone row has
        // the same files on disk and still expects none, as that kind is not searched as a folder.
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("ativo");
        QTest::addColumn<bool>("oferecido");
        QTest::newRow("local") << u"LOCAL"_s << true << true;
        QTest::newRow("disco externo") << u"DISCO_EXTERNO"_s << true << true;
        QTest::newRow("rede") << u"REDE"_s << true << true;
        QTest::newRow("ftp") << u"FTP"_s << true << true;
        QTest::newRow("pasta de nuvem") << u"PASTA_NUVEM"_s << true << true;
        QTest::newRow("codigo desconhecido") << u"OUTRO"_s << true << true;
        QTest::newRow("inativo") << u"LOCAL"_s << false << false;
        QTest::newRow("rclone") << u"RCLONE"_s << true << false;
    }

    void localizaPorTipoDeDestino()
    {
        QFETCH(QString, tipo);
        QFETCH(bool, ativo);
        QFETCH(bool, oferecido);
        const QString Pasta = Dir(u"destino-"_s + tipo);
        Escrever(Pasta + u"/LumivoBackup_2025-01-31_10-20-30.zip"_s, "zip");
        Escrever(Pasta + u"/LumivoGBak_2025-01-31_10-20-30.zip"_s, "db");
        TConfiguracao C;
        // An inactive first destination whose folder does not exist. It must add nothing to the
        // list, and it makes the destination under test number 2, which the origin text must show.
        C.Destinos << TDestinoConfig{1, false, u"LOCAL"_s, Dir(u"vazio"_s)};
        C.Destinos << TDestinoConfig{2, ativo, tipo, Pasta};
        const QList<TArquivoBackup> Achados = TLocalizadorBackups::ProcurarEmDestinos(C);
        // Two, because the folder holds one file backup and one database backup.
        QCOMPARE(Achados.size(), oferecido ? 2 : 0);
        for (const TArquivoBackup &A : Achados) {
            QCOMPARE(A.Origem, u"Destino 2"_s);
            // An archive already in a folder is used where it is: the path returned is its own,
            // not one below "baixados".
            QCOMPARE(TLocalizadorBackups::Buscar(C, A, Dir(u"baixados"_s)), A.Caminho);
        }
        // Nothing remote to list unless rclone is configured for a cloud kind.
        QVERIFY(!TLocalizadorBackups::TemRemotos(C));
        C.RclonePath = u"/usr/bin/rclone"_s;
        C.RcloneRemote = u"remoto:"_s;
        // Having rclone set up is not enough: an active destination of the RCLONE kind is needed
        // too, so this is true for the last row alone.
        QCOMPARE(TLocalizadorBackups::TemRemotos(C), ativo && tipo == u"RCLONE"_s);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TTstRestauracao)
#include "tst_restauracao.moc"
