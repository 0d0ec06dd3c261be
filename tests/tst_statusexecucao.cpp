/*
 * Checks how the outcome of a run is graded and worded, through StatusFinal, MensagemErro and
 * ListaDestinos, without running a backup. Qt Test calls status once for each row that status_data
 * adds; a row names the stages that failed, and status turns it into a TResultadosEtapas whose
 * other flags are true. Both functions then get the same struct, so a row ties a status to its
 * text. ListaDestinos is checked apart, with literal lists.
 */
#include "engine/execucao/StatusExecucao.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The final status and error text of a run as a function of what its stages
// reported.
class TTstStatusExecucao : public QObject
{
    Q_OBJECT

private slots:
    void status_data()
    {
        QTest::addColumn<QString>("falhas");      // flags turned off, "," separated
        QTest::addColumn<int>("naoGravados");
        QTest::addColumn<QList<int>>("destinosOk");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("mensagem");
        QTest::addColumn<QStringList>("anomalias"); // the size check's findings
        // The rows pair Um with PARCIAL and Nenhum with FALHA: a run that reached a destination is
        // not graded a total failure here.
        const QList<int> Um{1}, Nenhum;
        QTest::newRow("tudo certo") << QString() << 0 << QList<int>{1, 3} << u"SUCESSO"_s << QString() << QStringList();
        QTest::newRow("gbak falhou, destino ok") << u"dump"_s << 0 << Um << u"PARCIAL"_s << u"GBak falhou. "_s << QStringList();
        QTest::newRow("teste de restauração") << u"teste"_s << 0 << Um << u"PARCIAL"_s
                                              << u"Teste de restauração do dump falhou. "_s << QStringList();
        QTest::newRow("nome não gravável") << QString() << 2 << Um << u"PARCIAL"_s
                                           << u"2 arquivo(s) com nome que não pode ser gravado no ZIP. "_s << QStringList();
        // The 3 unwritable names are absent from the expected text: with Arquivo false, the ZIP
        // failure alone is reported.
        QTest::newRow("zip das pastas falhou") << u"arquivo"_s << 3 << Nenhum << u"FALHA"_s
                                               << u"ZIP das pastas falhou. "_s << QStringList();
        QTest::newRow("zip do banco inválido") << u"verificacaoBanco"_s << 0 << Um << u"PARCIAL"_s
                                               << u"ZIP inválido após verificação. "_s << QStringList();
        QTest::newRow("zip inválido") << u"verificacao"_s << 0 << Nenhum << u"FALHA"_s
                                      << u"ZIP inválido após verificação. "_s << QStringList();
        QTest::newRow("todos os destinos") << u"entrega"_s << 0 << Nenhum << u"FALHA"_s
                                           << u"Todos os destinos falharam. "_s << QStringList();
        // The flags are listed out of order, yet the text follows the stages: dump, restore test,
        // verification, delivery.
        QTest::newRow("várias, na ordem da execução")
            << u"entrega,dump,verificacao,teste"_s << 0 << Nenhum << u"FALHA"_s
            << u"GBak falhou. Teste de restauração do dump falhou. ZIP inválido após verificação. "
               "Todos os destinos falharam. "_s << QStringList();
        // A copy far smaller than the runs before it is never "SUCESSO",
        // also when every stage went well; the findings close the text.
        QTest::newRow("anomalia, destino ok")
            << QString() << 0 << Um << u"PARCIAL"_s << u"Anomalia: Grupo Sistema: 0 arquivo(s). "_s
            << QStringList{u"Grupo Sistema: 0 arquivo(s)."_s};
        // One "Anomalia: " prefix covers both findings, which are joined by a space and come after
        // the stage failure. FALHA wins over the PARCIAL that a finding alone gives.
        QTest::newRow("anomalia e destinos falharam")
            << u"entrega"_s << 0 << Nenhum << u"FALHA"_s
            << u"Todos os destinos falharam. Anomalia: Arquivo completo: 10 B. Docs fiscais NFE: 0 B. "_s
            << QStringList{u"Arquivo completo: 10 B."_s, u"Docs fiscais NFE: 0 B."_s};
    }

    void status()
    {
        QFETCH(QString, falhas);
        QFETCH(int, naoGravados);
        QFETCH(QList<int>, destinosOk);
        QFETCH(QString, status);
        QFETCH(QString, mensagem);
        QFETCH(QStringList, anomalias);
        TResultadosEtapas R;
        R.Anomalias = anomalias;
        // An empty falhas gives an empty list, so every flag below stays true. contains compares
        // whole items: "verificacaoBanco" clears VerificacaoBanco and leaves Verificacao true.
        const QStringList F = falhas.split(u',', Qt::SkipEmptyParts);
        R.Dump = !F.contains(u"dump"_s);
        R.TesteRestauracao = !F.contains(u"teste"_s);
        R.Arquivo = !F.contains(u"arquivo"_s);
        R.Verificacao = !F.contains(u"verificacao"_s);
        R.VerificacaoBanco = !F.contains(u"verificacaoBanco"_s);
        R.Entrega = !F.contains(u"entrega"_s);
        R.NomesNaoGravados = naoGravados;
        R.DestinosOk = destinosOk;
        QCOMPARE(StatusFinal(R), status);
        QCOMPARE(MensagemErro(R), mensagem);
    }

    void listaDestinos()
    {
        // No destination gives an empty text, and the comma stands between items only.
        QCOMPARE(ListaDestinos({}), QString());
        QCOMPARE(ListaDestinos({2}), u"2"_s);
        QCOMPARE(ListaDestinos({1, 3}), u"1,3"_s);
    }
};

QTEST_GUILESS_MAIN(TTstStatusExecucao)
#include "tst_statusexecucao.moc"
