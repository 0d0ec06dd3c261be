// Qt's own texts in Brazilian Portuguese: the standard buttons of a message
// box, the file dialogs and their questions, and Brazilian numbers, once the
// program has installed Qt's translation at start.
#include "app/IdiomaQt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

class TTstUiIdioma : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(InstalarIdiomaQt(), "qtbase_pt_BR.qm ausente (pacote qt6-translations-l10n)");
    }

    void botoesDaCaixa_data()
    {
        QTest::addColumn<int>("botao");
        QTest::addColumn<QString>("texto");
        QTest::newRow("sim") << int(QMessageBox::Yes) << u"&Sim"_s;
        QTest::newRow("não") << int(QMessageBox::No) << u"&Não"_s;
        QTest::newRow("ok") << int(QMessageBox::Ok) << u"OK"_s;
        QTest::newRow("cancelar") << int(QMessageBox::Cancel) << u"Cancelar"_s;
    }

    void botoesDaCaixa()
    {
        QFETCH(int, botao);
        QFETCH(QString, texto);
        QMessageBox Caixa(QMessageBox::Question, u"Lumivo Backup"_s, u"Deseja executar o backup agora?"_s,
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(Caixa.button(QMessageBox::StandardButton(botao))->text(), texto);
    }

    // Qt's own file dialog (the one drawn when the desktop offers none).
    void dialogoDeArquivo()
    {
        QFileDialog D(nullptr, u"Exportar"_s);
        D.setOption(QFileDialog::DontUseNativeDialog);
        D.setAcceptMode(QFileDialog::AcceptSave);
        QStringList Rotulos;
        for (const QLabel *L : D.findChildren<QLabel *>())
            Rotulos << L->text();
        QVERIFY2(Rotulos.contains(u"Nome do arquivo:"_s) || Rotulos.contains(u"&Nome do arquivo:"_s),
                 qPrintable(Rotulos.join(u" | "_s)));
        const auto *Botoes = D.findChild<QDialogButtonBox *>();
        QVERIFY(Botoes);
        QCOMPARE(Botoes->button(QDialogButtonBox::Cancel)->text(), u"Cancelar"_s);
        // The question before a file is replaced.
        const QString Pergunta = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?");
        QVERIFY2(Pergunta.contains(u"já existe"_s), qPrintable(Pergunta));
    }

    void numerosEDatasDoBrasil()
    {
        QCOMPARE(QLocale().toString(1234567.5, 'f', 1), u"1.234.567,5"_s);
        QCOMPARE(QLocale().dayName(1), u"segunda-feira"_s);
    }
};

QTEST_MAIN(TTstUiIdioma)
#include "tst_ui_idioma.moc"
