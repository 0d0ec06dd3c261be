#include "engine/arquivos/NomeBruto.h"
#include "engine/execucao/NomesUsados.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Hashes that make different names meet in the table.
quint64 HashConstante(QByteArrayView)
{
    return 42;
}
quint64 HashPorTamanho(QByteArrayView AChave)
{
    return quint64(AChave.size() % 3);
}

} // namespace

// The set of entry names of an archive: a name is taken when one equal but
// for case is there, and only then, whatever the hashes of the names.
class TTstNomesUsados : public QObject
{
    Q_OBJECT

private slots:
    void nomesDistintosEIguaisSalvoCaixa_data()
    {
        QTest::addColumn<int>("hash"); // 0 usual, 1 constant, 2 by size
        QTest::newRow("hash usual") << 0;
        QTest::newRow("todos no mesmo hash") << 1;
        QTest::newRow("poucos hashes") << 2;
    }
    void nomesDistintosEIguaisSalvoCaixa()
    {
        QFETCH(int, hash);
        const TNomesUsados::TFuncaoHash Funcoes[] = {nullptr, &HashConstante, &HashPorTamanho};
        TNomesUsados Usados(Funcoes[hash]);

        // Thousands of names, past several growths of the table: each one
        // distinct, each found under any case, none found before it is added.
        QStringList Nomes;
        for (int I = 0; I < 3000; ++I)
            Nomes << u"Grupo/Pasta %1/Relatório %2.TXT"_s.arg(I % 7).arg(I);
        for (const QString &N : std::as_const(Nomes)) {
            QVERIFY2(!Usados.Contem(N), qPrintable(N));
            QVERIFY(!Usados.Contem(N.toLower()));
            Usados.Inserir(N);
            QVERIFY(Usados.Contem(N.toUpper()));
        }
        QCOMPARE(Usados.Qtd(), Nomes.size());
        for (const QString &N : std::as_const(Nomes))
            QVERIFY(Usados.Contem(N.toLower()));

        // A twin but for case is not a new name.
        Usados.Inserir(u"grupo/pasta 0/relatório 0.txt"_s);
        QCOMPARE(Usados.Qtd(), Nomes.size());

        // Close names stay apart: a prefix, an extension, the " (2)" of a
        // renamed twin, a kept raw byte against the letter it stands for in
        // Latin-1, the empty name.
        const QString Bruto = TNomeBruto::DeBytes("Grupo/caf\xE7.txt");
        const QStringList Proximos{u"Grupo/Pasta 0/Relatório 0.TX"_s, u"Grupo/Pasta 0/Relatório 0.TXT.bak"_s,
                                   u"Grupo/Pasta 0/Relatório 0 (2).TXT"_s, Bruto, u"Grupo/café.txt"_s, QString()};
        for (const QString &N : Proximos)
            QVERIFY2(!Usados.Contem(N), qPrintable(TNomeBruto::ParaExibir(N)));
        for (const QString &N : Proximos) {
            Usados.Inserir(N);
            QVERIFY2(Usados.Contem(N), qPrintable(TNomeBruto::ParaExibir(N)));
        }
        QCOMPARE(Usados.Qtd(), Nomes.size() + Proximos.size());
        QVERIFY(Usados.Contem(TNomeBruto::DeBytes("GRUPO/CAF\xE7.TXT")));
        QVERIFY(Usados.Contem(u"GRUPO/CAFÉ.TXT"_s));

        // A long name (past a block of the store) is kept whole.
        const QString Longo = u"Grupo/"_s + QString(300000, u'x');
        Usados.Inserir(Longo);
        QVERIFY(Usados.Contem(Longo.toUpper()));
        QVERIFY(!Usados.Contem(Longo.chopped(1)));

        Usados.Limpar();
        QCOMPARE(Usados.Qtd(), 0);
        QVERIFY(!Usados.Contem(Nomes.first()));
        Usados.Inserir(Nomes.first());
        QVERIFY(Usados.Contem(Nomes.first()));
    }
};

QTEST_GUILESS_MAIN(TTstNomesUsados)
#include "tst_nomesusados.moc"
