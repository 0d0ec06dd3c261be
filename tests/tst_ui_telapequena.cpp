// The windows on a netbook's 1024x600 screen: the settings window and the
// dashboard fit the work area with their buttons on the screen; the settings
// pages scroll, the dashboard's recent-history list is shorter.

#include "support/BancoTeste.h"
#include "ui/configuracoes/CadConfBackup.h"
#include "ui/dashboard/FrmDashboard.h"
#include "ui/historico/FrmHistorico.h"
#include "ui/logs/FrmLogs.h"
#include "ui/restauracao/FrmRestauracao.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every named button is shown and lies wholly on the screen's work area.
void BotoesNaTela(const QWidget &AJanela, const QStringList &ANomes)
{
    const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QString &Nome : ANomes) {
        const auto *Botao = AJanela.findChild<QPushButton *>(Nome);
        QVERIFY2(Botao && Botao->isVisible(), qPrintable(Nome));
        const QRect Tela(Botao->mapToGlobal(QPoint(0, 0)), Botao->size());
        QVERIFY2(Area.contains(Tela), qPrintable(Nome));
    }
}

} // namespace

class TTstUiTelaPequena : public QObject
{
    Q_OBJECT

private slots:
    // The resizable windows open fitted to the screen.
    void janelasRedimensionaveisCabemNaTela()
    {
        TBancoTeste Banco;
        QVERIFY2(Banco.Ok(), qPrintable(Banco.Erro()));
        TFrmHistorico Historico;
        TFrmLogs Logs;
        TFrmRestauracao Restauracao;
        for (QWidget *Janela : std::initializer_list<QWidget *>{&Historico, &Logs, &Restauracao}) {
            Janela->show();
            QVERIFY(QTest::qWaitForWindowExposed(Janela));
            QVERIFY2(Janela->height() < 600, Janela->metaObject()->className());
            BotoesNaTela(*Janela, {u"btnFechar"_s});
        }
    }

    void dashboardCabeNaTela()
    {
        TBancoTeste Banco;
        QVERIFY2(Banco.Ok(), qPrintable(Banco.Erro()));
        TFrmDashboard Janela;
        Janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Janela));
        QVERIFY2(Janela.height() < 600, qPrintable(QString::number(Janela.height())));
        BotoesNaTela(Janela, {u"btnBackupAgora"_s, u"btnConfiguracoes"_s, u"btnVerLogs"_s, u"btnVerTodos"_s});
        const auto *Lista = Janela.findChild<QWidget *>(u"lvHistorico"_s);
        QVERIFY(Lista && Lista->height() >= 50);
    }

    void configuracoesCabemNaTela()
    {
        const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(Area.size(), QSize(1024, 600));
        TBancoTeste Banco;
        QVERIFY2(Banco.Ok(), qPrintable(Banco.Erro()));
        TCadConfBackup Janela;
        Janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Janela));
        QVERIFY2(Janela.height() < 600, qPrintable(QString::number(Janela.height())));
        QCOMPARE(Janela.width(), 920);
        BotoesNaTela(Janela, {u"btnSalvar"_s, u"btnCancelar"_s, u"btnBackupAgora"_s});
        // Every page keeps its size and scrolls to its last line.
        const auto *Rolagem = Janela.findChild<QScrollArea *>(u"sbxPaginas"_s);
        QVERIFY(Rolagem);
        QVERIFY(Rolagem->verticalScrollBar()->maximum() > 0);
        QCOMPARE(Janela.findChild<QStackedWidget *>(u"pgcPaginas"_s)->height(), 680 - 70 - 60);
    }
};

int main(int argc, char **argv)
{
    // The test's own offscreen screen, set before the application starts.
    QTemporaryDir Dir;
    const QString Config = Dir.filePath(u"tela.json"_s);
    QFile F(Config);
    if (!F.open(QIODevice::WriteOnly))
        return 2;
    F.write(R"({"screens": [{"name": "netbook", "x": 0, "y": 0, "width": 1024, "height": 600,
               "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    F.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(Config));
    QApplication App(argc, argv);
    TTstUiTelaPequena Teste;
    return QTest::qExec(&Teste, argc, argv);
}

#include "tst_ui_telapequena.moc"
