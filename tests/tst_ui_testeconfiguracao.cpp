// The "Testar" buttons of the settings pages: the test runs on a worker while
// the page reports itself busy and the event loop keeps running, and its
// answer comes back in a box — a real database opened with the real isql, a
// port where no server listens, and a folder too small for the last archive
// of the history.
#include "support/BancoTeste.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/configuracoes/PaginaDestinos.h"
#include "ui/configuracoes/PaginaGeral.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using TTipo = TCaixaMensagem::TTipo;

class TstUiTesteConfiguracao : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBancoTeste> FBanco;
    QTemporaryDir FDir;
    QString FErp;

    // Clicks ABotao and waits for the box; the page was busy in between.
    TCaixaMensagem::TRegistro Testar(TPaginaConfiguracao &APagina, QPushButton *ABotao)
    {
        TCaixaMensagem::LimparRoteiro();
        QSignalSpy Ocupacao(&APagina, &TPaginaConfiguracao::OcupacaoMudou);
        const QString Legenda = ABotao->text();
        QTest::mouseClick(ABotao, Qt::LeftButton);
        // The click returns at once: the answer is still to come.
        if (TCaixaMensagem::Registros().isEmpty()) {
            [&] {
                QVERIFY(!ABotao->isEnabled());
                QCOMPARE(Ocupacao.size(), 1);
            }();
        }
        [&] { QTRY_COMPARE_WITH_TIMEOUT(TCaixaMensagem::Registros().size(), 1, 30000); }();
        [&] {
            QCOMPARE(Ocupacao.size(), 2);
            QCOMPARE(Ocupacao.at(0).at(0).toBool(), true);
            QCOMPARE(Ocupacao.at(1).at(0).toBool(), false);
            QVERIFY(ABotao->isEnabled());
            QCOMPARE(ABotao->text(), Legenda);
        }();
        return TCaixaMensagem::Registros().value(0, {TTipo::Erro, QString(), TCaixaMensagem::TBotoes::Ok});
    }

private slots:
    void initTestCase()
    {
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));
        FErp = FDir.filePath(u"erp.fdb"_s);
        QString Erro;
        QVERIFY2(TBancoTeste::CriarBanco(FErp, &Erro), qPrintable(Erro));
        TCaixaMensagem::AtivarRoteiro();
    }

    void cleanupTestCase()
    {
        TCaixaMensagem::LimparRoteiro();
        FBanco.reset();
    }

    void gbak_data()
    {
        QTest::addColumn<QString>("Host");
        QTest::addColumn<int>("Tipo");
        QTest::addColumn<QString>("Trecho");
        QTest::newRow("arquivo direto") << QString() << int(TTipo::Informacao) << u"banco Firebird aberto"_s;
        // Port 9 (discard) on loopback: no Firebird server there.
        QTest::newRow("sem servidor") << u"127.0.0.1"_s << int(TTipo::Aviso) << u"não acessível"_s;
    }

    void gbak()
    {
        QFETCH(QString, Host);
        QFETCH(int, Tipo);
        QFETCH(QString, Trecho);
        TPaginaGeral P;
        P.edtGeralGbakPath->setText(QStandardPaths::findExecutable(u"gbak"_s));
        P.edtGeralGbakBanco->setText(FErp);
        P.edtGeralGbakHost->setText(Host);
        P.edtGeralGbakPorta->setText(u"9"_s);
        P.edtGeralGbakSenha->setText(u"masterkey"_s);
        const TCaixaMensagem::TRegistro R = Testar(P, P.btnGeralGbakTeste);
        QCOMPARE(int(R.Tipo), Tipo);
        QVERIFY2(R.Texto.contains(Trecho), qPrintable(R.Texto));
        QVERIFY2(!R.Texto.contains(u"masterkey"_s), qPrintable(R.Texto));
    }

    void rcloneSemRemote()
    {
        TPaginaGeral P;
        P.edtGeralRclonePath->setText(QStandardPaths::findExecutable(u"rclone"_s));
        P.edtGeralRcloneRemote->setText(u"NAOCONFIGURADO:lumivo"_s);
        qputenv("RCLONE_CONFIG", QFile::encodeName(FDir.filePath(u"rclone-inexistente.conf"_s)));
        const TCaixaMensagem::TRegistro R = Testar(P, P.btnGeralRcloneTeste);
        QCOMPARE(R.Tipo, TTipo::Aviso);
        QVERIFY2(R.Texto.contains(u"não está configurado"_s), qPrintable(R.Texto));
    }

    // The free space is weighed against the newest archive of the history.
    void destinoPastaComparaComUltimoBackup()
    {
        FBanco->Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, STATUS, TAMANHO_ZIP_BYTES) "
                         "VALUES (CURRENT_TIMESTAMP - 1, 'SUCESSO', 1000)"_s);
        TPaginaDestinos P;
        const TPaginaDestinos::TPainel &Painel = P.Painel(1);
        Painel.Ativo->setChecked(true);
        Painel.Tipo->setCurrentIndex(0);
        P.AtualizarDestino(1);
        Painel.Caminho->setText(FDir.path());
        TCaixaMensagem::TRegistro R = Testar(P, Painel.Testar);
        QCOMPARE(R.Tipo, TTipo::Informacao);
        QVERIFY2(R.Texto.contains(u"Pasta gravável"_s), qPrintable(R.Texto));

        FBanco->Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, STATUS, TAMANHO_ZIP_BYTES) "
                         "VALUES (CURRENT_TIMESTAMP, 'SUCESSO', 4611686018427387904)"_s);
        R = Testar(P, Painel.Testar);
        QCOMPARE(R.Tipo, TTipo::Aviso);
        QVERIFY2(R.Texto.contains(u"menor que o tamanho do último backup"_s), qPrintable(R.Texto));
    }
};

QTEST_MAIN(TstUiTesteConfiguracao)
#include "tst_ui_testeconfiguracao.moc"
