#include "engine/execucao/ProgressoEtapa.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// When the archive stage's progress becomes a log row: the first after the
// group's first files, then by time, never once per few files.
class TTstProgressoEtapa : public QObject
{
    Q_OBJECT

private slots:
    void registroPorTempo_data()
    {
        QTest::addColumn<int>("itensDaParte");
        QTest::addColumn<QList<int>>("itensPorPasso");
        QTest::addColumn<QList<int>>("msPorPasso");
        QTest::addColumn<QList<bool>>("esperado");
        // 200,000 files in 50 s: the first row, then one every 5 s, not 4,000.
        QList<int> Itens, Ms;
        QList<bool> Esperado;
        for (int S = 0; S < 500; ++S) {
            Itens << 400;
            Ms << S * 100;
            Esperado << (S == 0 || S % 50 == 0);
        }
        QTest::newRow("execução longa") << 200000 << Itens << Ms << Esperado;
        QTest::newRow("grupo pequeno não vira linha") << 49 << QList<int>{49} << QList<int>{60000} << QList<bool>{false};
        QTest::newRow("lento: cada linha espera o intervalo")
            << 1000 << QList<int>{49, 1, 1, 1, 300} << QList<int>{0, 100, 4999, 5100, 5200}
            << QList<bool>{false, true, false, true, false};
    }
    void registroPorTempo()
    {
        QFETCH(int, itensDaParte);
        QFETCH(QList<int>, itensPorPasso);
        QFETCH(QList<int>, msPorPasso);
        QFETCH(QList<bool>, esperado);
        TProgressoEtapa Etapa(30, 70);
        Etapa.DefinirPartesRestantes(1);
        Etapa.IniciarParte(itensDaParte);
        QList<bool> Obtido;
        for (qsizetype I = 0; I < itensPorPasso.size(); ++I) {
            for (int N = 0; N < itensPorPasso[I]; ++N)
                Etapa.ItemConcluido();
            Obtido << Etapa.RegistroDevido(msPorPasso[I]);
        }
        QCOMPARE(Obtido, esperado);
    }

    // Each part (group) starts over: its first files give a row even when
    // the previous group's row was a moment ago.
    void novaParteRecomeca()
    {
        TProgressoEtapa Etapa(30, 70);
        Etapa.DefinirPartesRestantes(2);
        Etapa.IniciarParte(100);
        for (int N = 0; N < 60; ++N)
            Etapa.ItemConcluido();
        QVERIFY(Etapa.RegistroDevido(1000));
        Etapa.IniciarParte(100);
        for (int N = 0; N < 49; ++N)
            Etapa.ItemConcluido();
        QVERIFY(!Etapa.RegistroDevido(1100));
        Etapa.ItemConcluido();
        QVERIFY(Etapa.RegistroDevido(1200));
    }
};

QTEST_GUILESS_MAIN(TTstProgressoEtapa)
#include "tst_progressoetapa.moc"
