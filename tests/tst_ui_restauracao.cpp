/*
 * Drives the restore window through its real widgets against a throwaway database and folder.
 * Before each test, init() builds a destination with one run archive and one database dump
 * archive; the tests then pick an archive, press a restore button and check the files, message
 * boxes and log rows that result. Dialogs and message boxes run from a static script, so replies
 * are queued before the click that needs them and the records are read afterwards. Restores finish
 * after click() has returned, which is why the tests wait for the Concluido signal.
 */
#include "engine/restauracao/RestauracaoBanco.h"
#include "engine/zip/ZipWriter.h"
#include "ui/comum/CaixaMensagem.h"
#include "support/BancoTeste.h"
#include "support/ComandoTeste.h"
#include "ui/comum/Dialogos.h"
#include "ui/restauracao/FrmRestauracao.h"
#include "util/ProtecaoSenha.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace Qt::StringLiterals;

class TTstUiRestauracao : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBancoTeste> FBanco;
    // Replaced by the next init(), not by cleanup(), so a test's files stay on disk until then.
    std::unique_ptr<QTemporaryDir> FDir;
    QString Dir(const QString &ARel) const { return FDir->filePath(ARel); }

    // Matches the exact caption, trailing dots included, so renaming a button in the window means
    // renaming it here too. Gives null when no caption matches.
    static QPushButton *Botao(QWidget *AJanela, const QString &ATexto)
    {
        for (QPushButton *B : AJanela->findChildren<QPushButton *>())
            if (B->text() == ATexto)
                return B;
        return nullptr;
    }

    // Creates the parent folders first. The file is closed when F goes out of scope, so its bytes
    // are on disk before a zip writer reads them. A failing QVERIFY leaves this helper only, not
    // the test that called it.
    void Arquivo(const QString &ACaminho, const QByteArray &ADados)
    {
        QDir().mkpath(QFileInfo(ACaminho).path());
        QFile F(ACaminho);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(ADados);
    }

    // Does nothing unless the environment variable names a folder, so ordinary runs write no
    // images.
    static void Capturar(QWidget *AJanela, const QString &ANome)
    {
        const QString Pasta = qEnvironmentVariable("LUMIVO_CAPTURAS");
        if (!Pasta.isEmpty())
            AJanela->grab().save(QDir(Pasta).filePath(ANome));
    }

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));
        // The scripts are static and outlive a test: clearing them drops replies and records left
        // by the previous one.
        TCaixaMensagem::LimparRoteiro();
        TCaixaMensagem::AtivarRoteiro();
        TDialogos::LimparRoteiro();
        TDialogos::AtivarRoteiro();

        // One folder destination holding a run archive, a database archive
        // and a user's own file that is not the program's.
        const QString Destino = Dir(u"destino"_s);
        QDir().mkpath(Destino);
        FBanco->Executar(u"UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = '%1', ATIVO = 'S' WHERE ORDEM = 1"_s.arg(Destino));
        Arquivo(Dir(u"origem/relatório.txt"_s), "relatório");
        Arquivo(Dir(u"origem/sub/b.txt"_s), "b");
        // Two entries, one of them in a subfolder, so that a test can untick one and restore the
        // other.
        TZipWriter W;
        W.Criar(Destino + u"/LumivoBackup_2025-01-31_10-00-00.zip"_s);
        W.AdicionarArquivo(Dir(u"origem/relatório.txt"_s), u"Sistema/relatório.txt"_s);
        W.AdicionarArquivo(Dir(u"origem/sub/b.txt"_s), u"Sistema/sub/b.txt"_s);
        W.Fechar();

        // A real database dumped by gbak. Both fonte.fdb and the .fbk stay in the folder: the
        // first is the reference for the row counts, the second is packed again by the encrypted
        // dump test.
        const QString Fonte = Dir(u"fonte.fdb"_s);
        QVERIFY(TBancoTeste::CriarBanco(Fonte));
        const QString Fbk = Dir(u"LumivoGBak_2025-01-30_10-00-00.fbk"_s);
        QCOMPARE(Rodar(u"/usr/bin/gbak"_s, {u"-b"_s, u"-user"_s, u"SYSDBA"_s, Fonte, Fbk}).Codigo, 0);
        TZipWriter G;
        G.Criar(Destino + u"/LumivoGBak_2025-01-30_10-00-00.zip"_s);
        G.AdicionarArquivo(Fbk, QFileInfo(Fbk).fileName());
        G.Fechar();
        // Shares the prefix of the run archives but has no timestamp, and its content is no zip.
        // The list must leave it out, hence two rows and not three.
        Arquivo(Destino + u"/LumivoBackup_antes-da-migracao.zip"_s, "x");
        FBanco->Executar(u"UPDATE TB_CONFIG SET GBAK_PATH = '/usr/bin/gbak', GBAK_USUARIO = 'SYSDBA', PASTA_TEMP = '%1'"_s
                             .arg(Dir(u"trabalho"_s)));
    }

    void cleanup()
    {
        TCaixaMensagem::AtivarRoteiro(false);
        TDialogos::AtivarRoteiro(false);
        FBanco.reset();
    }

    void restauraArquivosMarcados()
    {
        TFrmRestauracao J;
        J.Atualizar();
        auto *Lista = J.findChild<QTableWidget *>();
        QCOMPARE(Lista->rowCount(), 2);
        QCOMPARE(Lista->item(0, 0)->text(), u"Destino 1"_s);
        QCOMPARE(Lista->item(1, 0)->text(), u"Destino 1 (banco)"_s);
        Lista->setCurrentCell(0, 0);
        // Selecting the row starts a check that ends later; the tree is read only once the status
        // column says OK.
        QTRY_COMPARE_WITH_TIMEOUT(Lista->item(0, 3)->text(), u"OK"_s, 60000);

        auto *Arvore = J.findChild<QTreeWidget *>();
        QCOMPARE(Arvore->topLevelItemCount(), 1);
        QTreeWidgetItem *Sistema = Arvore->topLevelItem(0);
        QCOMPARE(Sistema->text(0), u"Sistema"_s);
        // Untick the subfolder: only the report comes back.
        for (int I = 0; I < Sistema->childCount(); ++I)
            if (Sistema->child(I)->text(0) == u"sub"_s)
                Sistema->child(I)->setCheckState(0, Qt::Unchecked);

        const QString Alvo = Dir(u"alvo"_s);
        // The target folder is the second line edit in the window's child order, so adding a field
        // before it shifts this index.
        J.findChildren<QLineEdit *>().at(1)->setText(Alvo);
        J.show();
        Capturar(&J, u"restauracao.png"_s);
        TCaixaMensagem::ProximaResposta(true);   // open the folder
        // Created before the click, so a signal sent early is still counted.
        QSignalSpy Fim(&J, &TFrmRestauracao::Concluido);
        Botao(&J, u"Restaurar arquivos"_s)->click();
        // Already busy when click() returns, and still running: the end is seen through the
        // signal.
        QVERIFY(J.Ocupado());
        QVERIFY(Fim.wait(30000));
        QVERIFY(!J.Ocupado());

        QVERIFY(QFileInfo::exists(Alvo + u"/Sistema/relatório.txt"_s));
        QVERIFY(!QFileInfo::exists(Alvo + u"/Sistema/sub/b.txt"_s));
        const auto Caixas = TCaixaMensagem::Registros();
        QVERIFY(!Caixas.isEmpty());
        QCOMPARE(Caixas.last().Tipo, TCaixaMensagem::TTipo::Pergunta);
        // The archive holds two files and one was unticked: the text says 1 restored and 0
        // ignored, so an unticked file does not count as ignored.
        QVERIFY2(Caixas.last().Texto.startsWith(u"1 arquivos restaurados em %1; 0 ignorados"_s.arg(Alvo)),
                 qPrintable(Caixas.last().Texto));
        const auto Aberturas = TDialogos::Registros();
        QCOMPARE(Aberturas.size(), 1);
        QCOMPARE(Aberturas.first().Tipo, TDialogos::TTipo::AbrirComDesktop);
        QCOMPARE(Aberturas.first().Inicial, QUrl::fromLocalFile(Alvo).toString());
        QCOMPARE(FBanco->Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE CATEGORIA = 'RESTAURACAO' AND MENSAGEM "
                                "STARTING WITH 'Restauração concluída: 1 arquivos restaurados'"_s).toInt(), 1);
    }

    // The window closes from inside, with nothing running and while a
    // restore runs (it goes on and reports when done).
    void fechaPorDentro()
    {
        TFrmRestauracao J;
        J.Atualizar();
        J.show();
        QVERIFY(QTest::qWaitForWindowExposed(&J));
        QPushButton *Fechar = Botao(&J, u"Fechar"_s);
        QVERIFY(Fechar && Fechar->isEnabled());
        Fechar->click();
        QVERIFY(!J.isVisible());

        auto *Lista = J.findChild<QTableWidget *>();
        // The window is hidden here but still alive, and choosing an archive works all the same.
        Lista->setCurrentCell(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Lista->item(0, 3)->text(), u"OK"_s, 60000);
        J.findChildren<QLineEdit *>().at(1)->setText(Dir(u"alvo"_s));
        J.show();
        QSignalSpy Fim(&J, &TFrmRestauracao::Concluido);
        TCaixaMensagem::ProximaResposta(false);
        Botao(&J, u"Restaurar arquivos"_s)->click();
        QVERIFY(J.Ocupado());
        QVERIFY(Fechar->isEnabled());
        Fechar->click();
        QVERIFY(!J.isVisible());
        // Closing only hides J, which lives on the stack until the test ends, so the signal still
        // arrives.
        QVERIFY(Fim.wait(30000));
        QVERIFY(QFileInfo::exists(Dir(u"alvo/Sistema/relatório.txt"_s)));
    }

    // An encrypted archive: the password of the settings opens it without
    // asking; when there is none, or it is an older one, the user is asked
    // (masked); a wrong password is told by name and nothing is written, a
    // cancelled question does nothing.
    void arquivosCifrados_data()
    {
        // The size of "digitadas" is also the number of password prompts expected: 0 for the first
        // row, 1 for the others. An empty "erro" skips the check of the error box.
        QTest::addColumn<QString>("guardada");
        QTest::addColumn<QStringList>("digitadas");
        QTest::addColumn<bool>("restaura");
        QTest::addColumn<QString>("erro");
        QTest::newRow("senha das configurações") << u"c0fre-loja"_s << QStringList() << true << QString();
        QTest::newRow("senha antiga: pergunta") << u"antiga"_s << QStringList{u"c0fre-loja"_s} << true << QString();
        QTest::newRow("sem senha guardada") << QString() << QStringList{u"c0fre-loja"_s} << true << QString();
        QTest::newRow("senha errada") << QString() << QStringList{u"errada"_s} << false
                                      << u"Senha incorreta para cifrado.zip"_s;
        // A null string is the scripted reply for a cancelled prompt.
        QTest::newRow("cancelada") << u"antiga"_s << QStringList{QString()} << false << QString();
    }

    void arquivosCifrados()
    {
        QFETCH(QString, guardada);
        QFETCH(QStringList, digitadas);
        QFETCH(bool, restaura);
        QFETCH(QString, erro);
        const QString Zip = Dir(u"outro/cifrado.zip"_s);
        QDir().mkpath(Dir(u"outro"_s));
        {
            TZipWriter W;
            W.DefinirSenha(u"c0fre-loja"_s);
            W.Criar(Zip);
            W.AdicionarArquivo(Dir(u"origem/relatório.txt"_s), u"Sistema/relatório.txt"_s);
            W.Fechar();
        }
        // The settings hold the password in its protected form, so it goes through Proteger()
        // before it is stored.
        if (!guardada.isEmpty())
            FBanco->Executar(u"UPDATE TB_CONFIG SET SENHA_BACKUP = '%1' WHERE ID = 1"_s.arg(TProtecaoSenha::Proteger(guardada)));

        TFrmRestauracao J;
        J.Atualizar();
        J.SelecionarArquivo(Zip);
        // The tree fills before any password reply is queued: listing the entries does not need
        // the password, extracting them does.
        QTRY_COMPARE_WITH_TIMEOUT(J.findChild<QTreeWidget *>()->topLevelItemCount(), 1, 30000);
        const QString Alvo = Dir(u"alvo"_s);
        J.findChildren<QLineEdit *>().at(1)->setText(Alvo);
        // Cleared after the listing, so the records checked below come from the restore click
        // alone.
        TDialogos::LimparRoteiro();
        TCaixaMensagem::LimparRoteiro();
        for (const QString &D : digitadas)
            TDialogos::ProximaResposta(D);
        TCaixaMensagem::ProximaResposta(false);   // do not open the folder
        QSignalSpy Fim(&J, &TFrmRestauracao::Concluido);
        Botao(&J, u"Restaurar arquivos"_s)->click();
        if (restaura) {
            QVERIFY(Fim.wait(30000));
            QFile F(Alvo + u"/Sistema/relatório.txt"_s);
            QVERIFY(F.open(QIODevice::ReadOnly));
            QCOMPARE(F.readAll(), QByteArray("relatório"));
        } else {
            // A wrong or cancelled password is settled before click() returns, so there is no
            // signal to wait for.
            QVERIFY(!J.Ocupado());
            QCOMPARE(Fim.count(), 0);
            QVERIFY(!QFileInfo::exists(Alvo + u"/Sistema/relatório.txt"_s));
        }
        const auto Pedidos = TDialogos::Registros();
        QCOMPARE(Pedidos.count(), digitadas.size());
        for (qsizetype I = 0; I < digitadas.size(); ++I) {
            QCOMPARE(Pedidos.at(I).Tipo, TDialogos::TTipo::Senha);
            QVERIFY(Pedidos.at(I).Inicial.contains(u"cifrado.zip"_s));
        }
        const auto Caixas = TCaixaMensagem::Registros();
        if (!erro.isEmpty()) {
            QCOMPARE(Caixas.size(), 1);
            QCOMPARE(Caixas.first().Tipo, TCaixaMensagem::TTipo::Erro);
            QCOMPARE(Caixas.first().Texto, erro);
        }
        // No box, in success or failure, may show the right password; "c0fre" is the start of it.
        for (const auto &C : Caixas)
            QVERIFY(!C.Texto.contains(u"c0fre"_s));
    }

    // The database from an encrypted dump archive, with the password asked.
    void restauraBancoDeArquivoCifrado()
    {
        const QString Fbk = Dir(u"LumivoGBak_2025-01-30_10-00-00.fbk"_s);
        const QString Zip = Dir(u"cifrado/LumivoGBak_2025-01-29_10-00-00.zip"_s);
        QDir().mkpath(Dir(u"cifrado"_s));
        {
            TZipWriter W;
            W.DefinirSenha(u"s3nha"_s);
            W.Criar(Zip);
            W.AdicionarArquivo(Fbk, QFileInfo(Fbk).fileName());
            W.Fechar();
        }
        TFrmRestauracao J;
        J.Atualizar();
        J.SelecionarArquivo(Zip);
        const QString Novo = Dir(u"novo/Cifrado.fdb"_s);
        QDir().mkpath(Dir(u"novo"_s));
        TDialogos::LimparRoteiro();
        // Replies are used in the order queued: the new database's name first, then the password.
        // The check of record 1 below relies on the same order.
        TDialogos::ProximaResposta(Novo);
        TDialogos::ProximaResposta(u"s3nha"_s);
        QSignalSpy Fim(&J, &TFrmRestauracao::Concluido);
        Botao(&J, u"Restaurar banco de dados..."_s)->click();
        QVERIFY(Fim.wait(120000));
        QCOMPARE(TDialogos::Registros().value(1).Tipo, TDialogos::TTipo::Senha);
        const auto Caixas = TCaixaMensagem::Registros();
        QCOMPARE(Caixas.last().Tipo, TCaixaMensagem::TTipo::Informacao);
        QCOMPARE(TRestauracaoBanco::ContarLinhas(Novo), TRestauracaoBanco::ContarLinhas(Dir(u"fonte.fdb"_s)));
    }

    void restauraBancoEmArquivoNovo()
    {
        TFrmRestauracao J;
        J.Atualizar();
        auto *Lista = J.findChild<QTableWidget *>();
        // Row 1 is the database dump; row 0 is the run archive.
        Lista->setCurrentCell(1, 0);
        const QString Novo = Dir(u"novo/Restaurado.fdb"_s);
        QDir().mkpath(Dir(u"novo"_s));
        TDialogos::ProximaResposta(Novo);
        QSignalSpy Fim(&J, &TFrmRestauracao::Concluido);
        Botao(&J, u"Restaurar banco de dados..."_s)->click();
        QVERIFY(Fim.wait(120000));
        const auto Caixas = TCaixaMensagem::Registros();
        QCOMPARE(Caixas.last().Tipo, TCaixaMensagem::TTipo::Informacao);
        QVERIFY2(Caixas.last().Texto.contains(Novo), qPrintable(Caixas.last().Texto));
        QCOMPARE(TRestauracaoBanco::ContarLinhas(Novo), TRestauracaoBanco::ContarLinhas(Dir(u"fonte.fdb"_s)));

        // The same name again is refused before anything runs.
        TDialogos::ProximaResposta(Novo);
        // The first restore created Novo, so this click is turned down at once and leaves nothing
        // running.
        Botao(&J, u"Restaurar banco de dados..."_s)->click();
        QVERIFY(!J.Ocupado());
        QVERIFY(TCaixaMensagem::Registros().last().Texto.contains(u"já existe"_s));
    }
};

// Qt Test calls init() and cleanup() around each data row too, so the five rows of
// arquivosCifrados get five fresh databases and folders.
QTEST_MAIN(TTstUiRestauracao)
#include "tst_ui_restauracao.moc"
