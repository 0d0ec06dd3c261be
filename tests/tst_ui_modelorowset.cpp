// The table model shared by the windows' lists, over row sets loaded from a
// real database, checked by Qt's model tester through loads, reloads and
// clearing.
#include "support/BancoTeste.h"
#include "ui/comum/ModeloRowSet.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Log rows travel from TB_LOGS through CarregarLogs into the data module's cdsLogs, and Carregar
// hands them from there to the model. init gives each test a database object of its own, so the
// exact row counts don't depend on which test ran before.
class TTstUiModeloRowSet : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBancoTeste> FBanco;
    TBancoTeste &B() { return *FBanco; }

    void Logs(int AQtd)
    {
        for (int I = 0; I < AQtd; ++I)
            B().Executar(u"INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM) VALUES "
                         "(DATEADD(MINUTE, -%1, CURRENT_TIMESTAMP), '%2', 'BACKUP', 'm%1')"_s
                             .arg(I)
                             .arg(I % 2 ? u"ERRO"_s : u"INFO"_s));
    }

private slots:
    void init()
    {
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(B().Ok(), qPrintable(B().Erro()));
    }
    void cleanup() { FBanco.reset(); }

    void colunasFormatadoresECores()
    {
        Logs(3);
        TModeloRowSet M;
        // Attached before the columns and rows are set, so those changes are checked too.
        QAbstractItemModelTester Testador(&M, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Three ways to fill a column: straight from a field, from a formatter with no field name,
        // and from a field the row set lacks.
        M.DefinirColunas({
            {u"MENSAGEM"_s, u"Mensagem"_s, {}},
            {QString(), u"Nível e mensagem"_s,
             [](const TRowSet &S) { return S.AsString(u"NIVEL"_s) + u":"_s + S.AsString(u"MENSAGEM"_s); },
             Qt::AlignRight | Qt::AlignVCenter},
            {u"NAO_EXISTE"_s, u"Ausente"_s, {}},
        });
        M.DefinirCorTexto([](const TRowSet &S, int) {
            return S.AsString(u"NIVEL"_s) == u"ERRO"_s ? QColor(Qt::red) : QColor();
        });
        M.DefinirCorFundo([](const TRowSet &, int ALinha) { return ALinha == 2 ? QColor(Qt::yellow) : QColor(); });
        B().Dm().CarregarLogs(0, QString(), 1);
        M.Carregar(B().Dm().cdsLogs);

        QCOMPARE(M.rowCount(), 3);
        QCOMPARE(M.columnCount(), 3);
        QCOMPARE(M.headerData(1, Qt::Horizontal).toString(), u"Nível e mensagem"_s);
        QCOMPARE(M.index(0, 0).data().toString(), u"m0"_s);
        QCOMPARE(M.index(1, 1).data().toString(), u"ERRO:m1"_s);
        QCOMPARE(M.index(1, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignRight | Qt::AlignVCenter);
        // A field missing from the set shows as empty text and doesn't fail.
        QCOMPARE(M.index(2, 2).data().toString(), QString());
        // Colours follow each row, not the last row the set was moved to.
        QCOMPARE(M.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        // The formatter returned an invalid QColor for this INFO row; the model has to turn it
        // into an invalid QVariant.
        QVERIFY(!M.index(0, 0).data(Qt::ForegroundRole).isValid());
        QCOMPARE(M.index(2, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow));
        QVERIFY(!M.index(0, 1).data(Qt::BackgroundRole).isValid());
        QCOMPARE(M.Linha(1).AsString(u"MENSAGEM"_s), u"m1"_s);
        QVERIFY(!M.index(3, 0).isValid());
    }

    void recarregarTrocaTudoDeUmaVez()
    {
        TModeloRowSet M;
        QAbstractItemModelTester Testador(&M, QAbstractItemModelTester::FailureReportingMode::QtTest);
        M.DefinirColunas({{u"MENSAGEM"_s, u"Mensagem"_s, {}}});
        // Created after DefinirColunas, so only the loads and the clearing are counted.
        QSignalSpy Resets(&M, &QAbstractItemModel::modelReset);
        Logs(4);
        B().Dm().CarregarLogs(0, QString(), 1);
        M.Carregar(B().Dm().cdsLogs);
        QCOMPARE(M.rowCount(), 4);
        // The model holds its own copy: a later load of the store's set does
        // not change what the list shows until the list is reloaded.
        B().Dm().CarregarLogs(0, u"ERRO"_s, 1);
        QCOMPARE(M.rowCount(), 4);
        M.Carregar(B().Dm().cdsLogs);
        // Of m0 to m3 only m1 and m3 are ERRO, and m1 is the newer.
        QCOMPARE(M.rowCount(), 2);
        QCOMPARE(M.index(0, 0).data().toString(), u"m1"_s);
        M.Limpar();
        QCOMPARE(M.rowCount(), 0);
        // One reset for each of the two Carregar calls and one for Limpar.
        QCOMPARE(Resets.count(), 3);
    }
};

QTEST_MAIN(TTstUiModeloRowSet)
#include "tst_ui_modelorowset.moc"
