#include "engine/ListagemArquivos.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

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

    void pastaInexistente()
    {
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, TListagemArquivos::Listar(FDir.filePath(u"nada"_s), u"*.*"_s, true));
    }
};

QTEST_GUILESS_MAIN(TstListagem)
#include "tst_listagem.moc"
