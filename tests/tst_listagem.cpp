#include "engine/arquivos/ArquivoOrigem.h"
#include "engine/arquivos/ListagemArquivos.h"
#include "engine/arquivos/NomeBruto.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(TAvisoListagem)

class TstListagem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FDir;

    QString Raiz() const { return FDir.filePath(u"raiz"_s); }

private slots:
    // raiz/
    //   A.XML  b.txt  .x.txt  nota1.xml  nota12.xml  README  [x].txt
    //   sub/   c.txt  Ação.TXT  sub2/d.XML  volta -> raiz (link)
    //   link-sub -> sub (link)
    void initTestCase()
    {
        const QStringList Arquivos = {u"A.XML"_s,     u"b.txt"_s,         u".x.txt"_s,     u"nota1.xml"_s,
                                      u"nota12.xml"_s, u"README"_s,        u"[x].txt"_s,    u"sub/c.txt"_s,
                                      u"sub/Ação.TXT"_s, u"sub/sub2/d.XML"_s};
        for (const QString &A : Arquivos) {
            const QString C = Raiz() + u'/' + A;
            QVERIFY(QDir().mkpath(QFileInfo(C).absolutePath()));
            QFile F(C);
            QVERIFY(F.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(Raiz(), Raiz() + u"/sub/volta"_s));
        QVERIFY(QFile::link(Raiz() + u"/sub"_s, Raiz() + u"/link-sub"_s));
    }

    void casa_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("padrao");
        QTest::addColumn<bool>("casa");
        const struct
        {
            const char16_t *Nome, *Padrao;
            bool Casa;
        } Casos[] = {
            {u"A.XML", u"*.xml", true},
            {u"nota.xml.bak", u"*.xml", false},
            {u"README", u"*.*", true},
            {u"README", u"*", true},
            {u"README", u"*.", false},
            {u"nota1.xml", u"nota?.xml", true},
            {u"nota12.xml", u"nota?.xml", false},
            {u"nota.xml", u"nota?.xml", false},
            {u"a1.txt", u"[ab]*.txt", true},
            {u"B.TXT", u"[ab]*.txt", true},
            {u"c.txt", u"[ab]*.txt", false},
            {u"q.txt", u"[a-z].txt", true},
            {u"Q.txt", u"[a-z].txt", true},
            {u"5.txt", u"[a-z].txt", false},
            {u"5.txt", u"[!a-z].txt", true},
            {u"x.txt", u"[^a-z].txt", false},
            {u"].txt", u"[]].txt", true},
            {u"AÇÃO.txt", u"ação.*", true},
            {u"aaab", u"*a*b", true},
            {u"aaa", u"*a*b", false},
            {u"backup 2024.fdb", u"backup*20??.fdb", true},
            {u".x.txt", u"*.txt", true},
        };
        for (const auto &C : Casos)
            QTest::addRow("%s ~ %s", qPrintable(QString::fromUtf16(C.Nome)), qPrintable(QString::fromUtf16(C.Padrao)))
                << QString::fromUtf16(C.Nome) << QString::fromUtf16(C.Padrao) << C.Casa;
    }
    void casa()
    {
        QFETCH(QString, nome);
        QFETCH(QString, padrao);
        QFETCH(bool, casa);
        QCOMPARE(TListagemArquivos::Casa(nome, padrao), casa);
    }

    void padraoInvalido_data()
    {
        QTest::addColumn<QString>("padrao");
        for (const char16_t *P : {u"", u"[abc", u"*[", u"[]", u"a/b", u"a\\b", u"c:*", u"<a>", u"a|b", u"\"a\""})
            QTest::addRow("%s", qPrintable(QString::fromUtf16(P))) << QString::fromUtf16(P);
        QTest::addRow("nulo") << QString(QChar(0));
    }
    void padraoInvalido()
    {
        QFETCH(QString, padrao);
        try {
            TListagemArquivos::Casa(u"a.txt"_s, padrao);
            QFAIL("padrão aceito");
        } catch (const EErroArquivo &E) {
            QCOMPARE(E.Mensagem(), u"Padrão de arquivo inválido: \"%1\""_s.arg(padrao));
        }
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, TListagemArquivos::Listar(Raiz(), padrao, true));
    }

    // Names in order, folders entered where they come, links to folders skipped.
    // Filters as stored or typed: the window and the run read them alike.
    void padroesDoFiltro_data()
    {
        QTest::addColumn<QString>("filtro");
        QTest::addColumn<QStringList>("padroes");
        QTest::addColumn<QString>("invalido"); // empty: accepted
        QTest::newRow("ponto e vírgula") << u"*.xml;*.pdf"_s << QStringList{u"*.xml"_s, u"*.pdf"_s} << QString();
        QTest::newRow("vírgula") << u"*.pdf, *.xml"_s << QStringList{u"*.pdf"_s, u"*.xml"_s} << QString();
        QTest::newRow("espaços") << u" *.pdf   *.xml "_s << QStringList{u"*.pdf"_s, u"*.xml"_s} << QString();
        QTest::newRow("extensão nua") << u"pdf"_s << QStringList{u"*.pdf"_s} << QString();
        QTest::newRow("extensão com ponto") << u".pdf;XML"_s << QStringList{u"*.pdf"_s, u"*.XML"_s} << QString();
        QTest::newRow("repetidos") << u"*.xml, xml;.XML"_s << QStringList{u"*.xml"_s} << QString();
        QTest::newRow("vazios") << u" ;, ;"_s << QStringList{} << QString();
        QTest::newRow("nome inteiro e curingas") << u"nota.txt n?.x[mM]l"_s
                                                 << QStringList{u"nota.txt"_s, u"n?.x[mM]l"_s} << QString();
        QTest::newRow("colchete aberto") << u"pdf,[abc"_s << QStringList{} << u"[abc"_s;
        QTest::newRow("dois-pontos") << u"c:*.txt"_s << QStringList{} << u"c:*.txt"_s;
    }

    void padroesDoFiltro()
    {
        QFETCH(QString, filtro);
        QFETCH(QStringList, padroes);
        QFETCH(QString, invalido);
        QString Recusado;
        try {
            QCOMPARE(TListagemArquivos::PadroesDoFiltro(filtro, &Recusado), padroes);
            QCOMPARE(TListagemArquivos::NormalizarFiltro(filtro), padroes.join(u';'));
            QVERIFY(invalido.isEmpty());
        } catch (const EErroArquivo &) {
            QCOMPARE(Recusado, invalido);
        }
    }

    void listar_data()
    {
        QTest::addColumn<QString>("padrao");
        QTest::addColumn<bool>("subpastas");
        QTest::addColumn<QStringList>("esperado");
        QTest::newRow("tudo, só a pasta") << u"*.*"_s << false
            << QStringList{u".x.txt"_s, u"[x].txt"_s, u"A.XML"_s, u"b.txt"_s, u"nota1.xml"_s, u"nota12.xml"_s,
                           u"README"_s};
        QTest::newRow("tudo, com subpastas") << u"*.*"_s << true
            << QStringList{u".x.txt"_s,    u"[x].txt"_s,       u"A.XML"_s,   u"b.txt"_s,
                           u"nota1.xml"_s,  u"nota12.xml"_s,   u"README"_s,  u"sub/Ação.TXT"_s,
                           u"sub/c.txt"_s,  u"sub/sub2/d.XML"_s};
        QTest::newRow("xml com subpastas") << u"*.xml"_s << true
            << QStringList{u"A.XML"_s, u"nota1.xml"_s, u"nota12.xml"_s, u"sub/sub2/d.XML"_s};
        QTest::newRow("txt sem subpastas") << u"*.txt"_s << false
            << QStringList{u".x.txt"_s, u"[x].txt"_s, u"b.txt"_s};
        QTest::newRow("nenhum") << u"*.pdf"_s << true << QStringList{};
    }
    void listar()
    {
        QFETCH(QString, padrao);
        QFETCH(bool, subpastas);
        QFETCH(QStringList, esperado);
        QStringList Relativos;
        for (const QString &C : TListagemArquivos::Listar(Raiz(), padrao, subpastas))
            Relativos << QDir(Raiz()).relativeFilePath(C);
        QCOMPARE(Relativos, esperado);
    }

    // Names as bytes: whatever the file system holds comes back unchanged,
    // and only bytes outside valid UTF-8 are kept as raw.
    void nomeBruto_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("bruto");
        QTest::addColumn<QString>("exibido");
        QTest::newRow("ascii") << QByteArray("nota.xml") << false << u"nota.xml"_s;
        QTest::newRow("utf-8") << QByteArray("rela\xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80.txt") << false
                               << u"relação \U0001F600.txt"_s;
        QTest::newRow("latin-1") << QByteArray("caf\xE7.txt") << true << u"caf\\xE7.txt"_s;
        QTest::newRow("cp437 no fim") << QByteArray("a\x87") << true << u"a\\x87"_s;
        QTest::newRow("forma longa") << QByteArray("\xC0\xAF") << true << u"\\xC0\\xAF"_s;
        QTest::newRow("substituto codificado") << QByteArray("\xED\xA0\x80") << true << u"\\xED\\xA0\\x80"_s;
        QTest::newRow("sequência cortada") << QByteArray("\xE2\x82.txt") << true << u"\\xE2\\x82.txt"_s;
        QTest::newRow("além de U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << true << u"\\xF4\\x90\\x80\\x80"_s;
        QTest::newRow("misturado") << QByteArray("\xC3\xA7\xE7\xC3\xA7") << true << u"ç\\xE7ç"_s;
    }
    void nomeBruto()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, bruto);
        QFETCH(QString, exibido);
        const QString Nome = TNomeBruto::DeBytes(bytes);
        QCOMPARE(TNomeBruto::ParaBytes(Nome), bytes);
        QCOMPARE(TNomeBruto::TemBytesBrutos(Nome), bruto);
        QCOMPARE(TNomeBruto::ParaExibir(Nome), exibido);
        if (!bruto)
            QCOMPARE(Nome, QString::fromUtf8(bytes));
    }

    // Links to folders are followed once (a folder reached by its own path
    // keeps its own name), loops end, files that are not regular are left
    // out and reported, names that are not UTF-8 come back as their bytes.
    //   ligados/
    //     a-atalho -> b      b/x.txt  b/volta -> ligados
    //     caf\xE7.txt        fila.txt (FIFO)   fila.pipe (FIFO)
    //     z-fora -> ../fora  (fora/f.txt)      quebrado.txt -> nada
    void linksEArquivosEspeciais_data()
    {
        QTest::addColumn<QString>("padrao");
        QTest::addColumn<bool>("subpastas");
        QTest::addColumn<QStringList>("esperado");
        QTest::addColumn<std::vector<TAvisoListagem>>("avisos");
        const QString Raiz = FDir.filePath(u"ligados"_s);
        const QString Cafe = TNomeBruto::DeBytes("caf\xE7.txt");
        using T = TAvisoListagem::TTipo;
        QTest::newRow("tudo com subpastas")
            << u"*.*"_s << true
            << QStringList{u"b/x.txt"_s, Cafe, u"quebrado.txt"_s, u"z-fora/f.txt"_s}
            << std::vector<TAvisoListagem>{{T::NaoComum, Raiz + u"/fila.pipe"_s, {}},
                                           {T::NaoComum, Raiz + u"/fila.txt"_s, {}},
                                           {T::PastaRepetida, Raiz + u"/a-atalho"_s, {}},
                                           {T::LacoDeLinks, Raiz + u"/b/volta"_s, {}}};
        QTest::newRow("txt sem subpastas")
            << u"*.txt"_s << false << QStringList{Cafe, u"quebrado.txt"_s}
            << std::vector<TAvisoListagem>{{T::NaoComum, Raiz + u"/fila.txt"_s, {}}};
        QTest::newRow("padrão que casa o nome latin-1")
            << u"caf?.txt"_s << true << QStringList{Cafe}
            << std::vector<TAvisoListagem>{{T::PastaRepetida, Raiz + u"/a-atalho"_s, {}},
                                           {T::LacoDeLinks, Raiz + u"/b/volta"_s, {}}};
    }
    void linksEArquivosEspeciais()
    {
        QFETCH(QString, padrao);
        QFETCH(bool, subpastas);
        QFETCH(QStringList, esperado);
        QFETCH(std::vector<TAvisoListagem>, avisos);
        const QString Raiz = FDir.filePath(u"ligados"_s);
        if (!QFileInfo::exists(Raiz)) {
            QVERIFY(QDir().mkpath(Raiz + u"/b"_s));
            QVERIFY(QDir().mkpath(FDir.filePath(u"fora"_s)));
            for (const QString &A : {Raiz + u"/b/x.txt"_s, FDir.filePath(u"fora/f.txt"_s)}) {
                QFile F(A);
                QVERIFY(F.open(QIODevice::WriteOnly));
            }
            const int Fd = ::open((QFile::encodeName(Raiz) + "/caf\xE7.txt").constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(Fd >= 0);
            ::close(Fd);
            for (const char *Fila : {"/fila.txt", "/fila.pipe"})
                QCOMPARE(::mkfifo((QFile::encodeName(Raiz) + Fila).constData(), 0644), 0);
            QVERIFY(QFile::link(Raiz + u"/b"_s, Raiz + u"/a-atalho"_s));
            QVERIFY(QFile::link(Raiz, Raiz + u"/b/volta"_s));
            QVERIFY(QFile::link(FDir.filePath(u"fora"_s), Raiz + u"/z-fora"_s));
            QVERIFY(QFile::link(FDir.filePath(u"nada"_s), Raiz + u"/quebrado.txt"_s));
        }
        std::vector<TAvisoListagem> Avisos;
        QStringList Relativos;
        for (const QString &C : TListagemArquivos::Listar(Raiz, padrao, subpastas, &Avisos)) {
            QVERIFY2(C.startsWith(Raiz + u'/'), qPrintable(C));
            Relativos << C.mid(Raiz.size() + 1);
        }
        QCOMPARE(Relativos, esperado);
        QCOMPARE(Avisos.size(), avisos.size());
        for (size_t I = 0; I < avisos.size(); ++I) {
            QCOMPARE(int(Avisos[I].Tipo), int(avisos[I].Tipo));
            QCOMPARE(Avisos[I].Caminho, avisos[I].Caminho);
        }
        QCOMPARE(TAvisoListagem({TAvisoListagem::TTipo::LacoDeLinks, Raiz + u"/b/volta"_s, {}}).Mensagem(),
                 u"Pasta ignorada (laço de links): %1/b/volta"_s.arg(Raiz));
        QCOMPARE(TAvisoListagem({TAvisoListagem::TTipo::NaoComum, TNomeBruto::DeBytes("/p/\xE7"), {}}).Mensagem(),
                 u"Ignorado (não é um arquivo comum): /p/\\xE7"_s);
    }

    // A tree deeper than the system's path limit (2,100 levels, paths of
    // over 4,200 bytes): its files are listed and read, and a FIFO down
    // there is named, not silently lost.
    void arvoreMaisFundaQueOLimite()
    {
        const QString Raiz = FDir.filePath(u"funda"_s);
        QVERIFY(QDir().mkpath(Raiz));
        int Fd = ::open(QFile::encodeName(Raiz).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(Fd >= 0);
        constexpr int KNiveis = 2100;
        for (int I = 0; I < KNiveis; ++I) {
            QCOMPARE(::mkdirat(Fd, "d", 0755), 0);
            const int Proximo = ::openat(Fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(Fd);
            Fd = Proximo;
            QVERIFY(Fd >= 0);
        }
        const int Arquivo = ::openat(Fd, "fundo.txt", O_WRONLY | O_CREAT, 0644);
        QVERIFY(Arquivo >= 0);
        QCOMPARE(::write(Arquivo, "fundo", 5), ssize_t(5));
        ::close(Arquivo);
        QCOMPARE(::mkfifoat(Fd, "fila", 0644), 0);
        ::close(Fd);

        QString Fundo = Raiz;
        for (int I = 0; I < KNiveis; ++I)
            Fundo += u"/d"_s;
        QVERIFY(Fundo.size() > 4200);
        std::vector<TAvisoListagem> Avisos;
        const QStringList Lista = TListagemArquivos::Listar(Raiz, u"*.*"_s, true, &Avisos);
        QCOMPARE(Lista, QStringList{Fundo + u"/fundo.txt"_s});
        QCOMPARE(Avisos.size(), size_t(1));
        QCOMPARE(int(Avisos[0].Tipo), int(TAvisoListagem::TTipo::NaoComum));
        QCOMPARE(Avisos[0].Caminho, Fundo + u"/fila"_s);

        TArquivoOrigem::TInfo Info;
        const std::unique_ptr<QIODevice> Origem = TArquivoOrigem::Abrir(Lista.first(), Info);
        QCOMPARE(Info.Tamanho, qint64(5));
        QCOMPARE(Origem->readAll(), QByteArray("fundo"));
        // The FIFO is refused as such, not as a path too long.
        try {
            TArquivoOrigem::Abrir(Fundo + u"/fila"_s, Info);
            QFAIL("a FIFO não deveria abrir");
        } catch (const EErroArquivo &E) {
            QVERIFY2(E.Mensagem().contains(u"não é um arquivo comum"_s), qPrintable(E.Mensagem().right(80)));
        }
        // Removed by a tool that walks by handles too.
        QCOMPARE(QProcess::execute(u"rm"_s, {u"-rf"_s, Raiz}), 0);
    }

    void cleanupTestCase()
    {
        // QTemporaryDir cannot remove names that are not UTF-8.
        std::error_code Erro;
        std::filesystem::remove_all(QFile::encodeName(FDir.path()).toStdString(), Erro);
    }

    void pastaInexistente()
    {
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, TListagemArquivos::Listar(FDir.filePath(u"nada"_s), u"*.*"_s, true));
    }
};

QTEST_GUILESS_MAIN(TstListagem)
#include "tst_listagem.moc"
