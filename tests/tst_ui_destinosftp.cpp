// The FTP/SFTP fields of the destinations page: shown for that kind only,
// saved (passwords protected) and loaded back, validated before saving, and
// "Testar conexão" on a worker against real servers, with the SFTP host key
// accepted by the user and saved.
#include "support/BancoTeste.h"
#include "support/ServidoresArquivos.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/configuracoes/CadConfBackup.h"
#include "ui/configuracoes/PaginaAgendamento.h"
#include "ui/configuracoes/PaginaDestinos.h"
#include "ui/configuracoes/PaginaGeral.h"
#include "ui/configuracoes/PainelFtp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using TTipo = TCaixaMensagem::TTipo;

namespace {

constexpr int KItemFtp = 3;

QStringList Caixas()
{
    QStringList R;
    const auto Regs = TCaixaMensagem::Registros();
    for (const auto &Reg : Regs)
        R << QString::number(int(Reg.Tipo)) + u": "_s + Reg.Texto;
    return R;
}

// One opening of the window over a fresh database, boxes and pickers scripted,
// with a form that passes the other pages' checks.
struct TCenario {
    TBancoTeste Banco;
    QTemporaryDir Dir;
    std::unique_ptr<TCadConfBackup> Janela;

    TCenario()
    {
        TCaixaMensagem::AtivarRoteiro();
        TCaixaMensagem::LimparRoteiro();
        TDialogos::AtivarRoteiro();
        TDialogos::LimparRoteiro();
        Abrir();
    }
    ~TCenario()
    {
        Janela.reset();
        TCaixaMensagem::LimparRoteiro();
        TDialogos::LimparRoteiro();
    }
    void Abrir()
    {
        Janela = std::make_unique<TCadConfBackup>();
        Janela->DefinirMotor([] { return false; }, [] {});
        Janela->show();
        Janela->activateWindow();
        TCaixaMensagem::LimparRoteiro();
    }
    QString Pasta(const QString &ANome)
    {
        QDir().mkpath(Dir.filePath(ANome));
        return Dir.filePath(ANome);
    }
    TPaginaDestinos &Destinos() { return *Janela->PaginaDestinos(); }
    TPainelFtp &Ftp(int N) { return *Destinos().Painel(N).Ftp; }

    // Panel 1 active, of kind FTP/SFTP, and the rest of the form valid.
    void PreencherValido()
    {
        Janela->PaginaGeral()->edtGeralEmpresa->setText(u"Loja Central"_s);
        Janela->PaginaGeral()->edtGeralPastaTemp->setText(Pasta(u"trabalho"_s));
        Janela->PaginaGeral()->edtGeralGbakBanco->setText(Pasta(u"erp"_s) + u"/DADOS.FDB"_s);
        Janela->PaginaAgendamento()->Dia(1)->setChecked(true);
        Janela->PaginaAgendamento()->edtHoraNova->setText(u"08"_s);
        Janela->PaginaAgendamento()->edtMinutoNovo->setText(u"00"_s);
        QTest::mouseClick(Janela->PaginaAgendamento()->btnAddHorario, Qt::LeftButton);
        Janela->SelecionarAba(TAbaSelecionada::abDestinos);
        if (!Destinos().Painel(1).Ativo->isChecked())
            Destinos().Painel(1).Ativo->click();
        Destinos().Painel(1).Tipo->setCurrentIndex(KItemFtp);
        TCaixaMensagem::LimparRoteiro();
    }
    QString Coluna(const QString &AColuna)
    {
        return Banco.Valor(u"SELECT %1 FROM TB_DESTINOS WHERE ORDEM = 1"_s.arg(AColuna)).toString();
    }
};

} // namespace

class TstUiDestinosFtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TCaixaMensagem::AtivarRoteiro();
        TDialogos::AtivarRoteiro();
    }

    // The server fields show for the FTP/SFTP kind only; what is typed is
    // saved (passwords protected at rest, the path not required) and comes
    // back at the next opening; a key file is picked with "Procurar...".
    void idaEVolta()
    {
        TCenario C;
        TPainelFtp &F = C.Ftp(1);
        C.Janela->SelecionarAba(TAbaSelecionada::abDestinos);
        QVERIFY(!F.isVisible());
        C.PreencherValido();
        QVERIFY(F.isVisible() && F.isEnabled());
        QCOMPARE(F.Senha->echoMode(), QLineEdit::Password);
        QCOMPARE(F.SenhaChave->echoMode(), QLineEdit::Password);
        QVERIFY(!F.ArquivoChave->isEnabled());
        QVERIFY(C.Janela->findChild<QLabel *>(u"lblDestino1FtpAvisoInseguro"_s)->text().contains(u"texto claro"_s));

        const QString Chave = C.Pasta(u"chaves"_s) + u"/id_ed25519"_s;
        QFile(Chave).open(QIODevice::WriteOnly);
        F.Host->setText(u"ftp.contabil.test"_s);
        F.Porta->setText(u"2222"_s);
        F.Usuario->setText(u"loja"_s);
        F.Senha->setText(u"s3nh@ FTP"_s);
        F.Pasta->setText(u"/backups/loja"_s);
        F.Sftp->click();
        QVERIFY(F.ArquivoChave->isEnabled() && !F.Inseguro->isEnabled());
        TDialogos::ProximaResposta(Chave);
        QTest::mouseClick(F.ProcurarChave, Qt::LeftButton);
        QCOMPARE(F.ArquivoChave->text(), Chave);
        F.SenhaChave->setText(u"frase secreta"_s);
        C.Destinos().Painel(1).Caminho->clear();
        C.Janela->btnSalvarClick();
        QVERIFY2(C.Janela->result() == QDialog::Accepted, qPrintable(Caixas().join(u'\n')));
        QCOMPARE(C.Banco.Valor(u"SELECT TIPO || '|' || FTP_HOST || '|' || FTP_PORTA || '|' || FTP_USUARIO || '|' || "
                               "FTP_PASTA || '|' || FTP_SFTP || '|' || FTP_INSEGURO || '|' || FTP_ARQUIVO_CHAVE "
                               "FROM TB_DESTINOS WHERE ORDEM = 1"_s)
                     .toString(),
                 u"FTP|ftp.contabil.test|2222|loja|/backups/loja|S|N|"_s + Chave);
        // Protected at rest: neither password is in the table as typed.
        QVERIFY(!C.Coluna(u"FTP_SENHA"_s).isEmpty() && !C.Coluna(u"FTP_SENHA"_s).contains(u"s3nh@"_s));
        QVERIFY(!C.Coluna(u"FTP_SENHA_CHAVE"_s).isEmpty() && !C.Coluna(u"FTP_SENHA_CHAVE"_s).contains(u"frase"_s));

        C.Abrir();
        TPainelFtp &G = C.Ftp(1);
        QCOMPARE(G.Host->text(), u"ftp.contabil.test"_s);
        QCOMPARE(G.Porta->text(), u"2222"_s);
        QCOMPARE(G.Senha->text(), u"s3nh@ FTP"_s);
        QCOMPARE(G.SenhaChave->text(), u"frase secreta"_s);
        QVERIFY(G.Sftp->isChecked());
        QCOMPARE(C.Destinos().Painel(1).Tipo->currentIndex(), KItemFtp);
    }

    // What cannot be saved is named, the field gets the focus, the window
    // stays open and nothing is written.
    void validacao_data()
    {
        QTest::addColumn<QString>("pasta");
        QTest::addColumn<QString>("porta");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("trecho");
        QTest::newRow("servidor-sem-pasta") << u""_s << u""_s << u""_s << u"Pasta"_s << u"informe a pasta remota"_s;
        QTest::newRow("porta-zero") << u"/bk"_s << u"0"_s << u""_s << u"Porta"_s << u"porta inválida: 0"_s;
        QTest::newRow("porta-alta") << u"/bk"_s << u"65536"_s << u""_s << u"Porta"_s << u"porta inválida: 65536"_s;
        QTest::newRow("porta-texto") << u"/bk"_s << u"ftp"_s << u""_s << u"Porta"_s << u"porta inválida: ftp"_s;
        QTest::newRow("chave-inexistente") << u"/bk"_s << u"22"_s << u"/nao/existe/id_rsa"_s << u"ArquivoChave"_s
                                           << u"arquivo de chave não encontrado"_s;
    }
    void validacao()
    {
        QFETCH(QString, pasta);
        QFETCH(QString, porta);
        QFETCH(QString, chave);
        QFETCH(QString, campo);
        QFETCH(QString, trecho);
        TCenario C;
        C.PreencherValido();
        TPainelFtp &F = C.Ftp(1);
        F.Host->setText(u"ftp.contabil.test"_s);
        F.Pasta->setText(pasta);
        F.Porta->setText(porta);
        if (!chave.isEmpty()) {
            F.Sftp->click();
            F.ArquivoChave->setText(chave);
        }
        C.Janela->btnSalvarClick();
        QVERIFY(C.Janela->result() != QDialog::Accepted);
        const QStringList Vistas = Caixas();
        QVERIFY2(Vistas.size() == 1 && Vistas.first().startsWith(QString::number(int(TTipo::Aviso)))
                     && Vistas.first().contains(u"Destino 1: "_s + trecho),
                 qPrintable(Vistas.join(u'\n')));
        QCOMPARE(C.Janela->focusWidget(), C.Janela->findChild<QWidget *>(u"edtDestino1Ftp"_s + campo));
        QCOMPARE(C.Coluna(u"FTP_HOST"_s), QString());
    }

    // SFTP with no key accepted: the test shows the server's fingerprint and
    // asks; accepted, it runs again to the end and the key is saved.
    void testarConexao_aceitaChaveDoServidor()
    {
        TServidorSftp Servidor(TServidorSftp::TModo::ChaveOpenSsh);
        QVERIFY2(Servidor.Ok(), qPrintable(Servidor.Erro()));
        TCenario C;
        C.PreencherValido();
        TPainelFtp &F = C.Ftp(1);
        F.Host->setText(u"127.0.0.1"_s);
        F.Porta->setText(QString::number(Servidor.Porta()));
        F.Usuario->setText(Servidor.Usuario());
        F.Pasta->setText(Servidor.Pasta() + u"/remoto"_s);
        F.Sftp->click();
        F.ArquivoChave->setText(Servidor.ArquivoChaveCliente());
        F.SenhaChave->setText(TServidorSftp::KFraseChave);
        QSignalSpy Fim(&F, &TPainelFtp::TesteConcluido);
        TCaixaMensagem::ProximaResposta(true);
        QTest::mouseClick(F.Testar, Qt::LeftButton);
        QVERIFY(C.Janela->Ocupada() && !F.Testar->isEnabled() && F.CancelarTeste->isVisible());
        QVERIFY(Fim.wait(60000));
        QCOMPARE(Fim.first().first().toBool(), true);
        QVERIFY(!C.Janela->Ocupada());
        const QStringList Vistas = Caixas();
        QVERIFY2(Vistas.size() == 2, qPrintable(Vistas.join(u'\n')));
        QVERIFY(Vistas[0].startsWith(QString::number(int(TTipo::Pergunta)))
                && Vistas[0].contains(Servidor.ImpressaoDigital()));
        QVERIFY2(Vistas[1].startsWith(QString::number(int(TTipo::Informacao)))
                     && Vistas[1].contains(u"Exclusão do arquivo de teste"_s),
                 qPrintable(Vistas[1]));
        QCOMPARE(F.ChaveHost(), Servidor.ImpressaoDigital());
        QCOMPARE(QDir(Servidor.Pasta() + u"/remoto"_s).entryList(QDir::Files | QDir::Hidden), QStringList());
        C.Janela->btnSalvarClick();
        QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
        QCOMPARE(C.Coluna(u"FTP_CHAVE_HOST"_s), Servidor.ImpressaoDigital());
    }

    // Refused key: nothing accepted, nothing saved. Wrong password: the
    // error box says so in plain words and never shows the password.
    void testarConexao_falhas()
    {
        TServidorFtp Ftp(TServidorFtp::TOpcoes{});
        QVERIFY2(Ftp.Ok(), qPrintable(Ftp.Erro()));
        TCenario C;
        C.PreencherValido();
        TPainelFtp &F = C.Ftp(1);
        F.Host->setText(u"127.0.0.1"_s);
        F.Porta->setText(QString::number(Ftp.Porta()));
        F.Usuario->setText(TServidorFtp::KUsuario);
        F.Senha->setText(u"senha errada"_s);
        F.Pasta->setText(u"/bk"_s);
        F.Inseguro->click();
        QSignalSpy Fim(&F, &TPainelFtp::TesteConcluido);
        QTest::mouseClick(F.Testar, Qt::LeftButton);
        QVERIFY(Fim.wait(60000));
        QCOMPARE(Fim.first().first().toBool(), false);
        const QStringList Vistas = Caixas();
        QVERIFY2(Vistas.size() == 1 && Vistas[0].startsWith(QString::number(int(TTipo::Erro)))
                     && Vistas[0].contains(u"Senha incorreta"_s) && !Vistas[0].contains(u"senha errada"_s),
                 qPrintable(Vistas.join(u'\n')));
        QVERIFY(F.Resultado->text().contains(u"✖ Conexão e login em 127.0.0.1:"_s));
    }

    // A server that takes the connection and never answers: the window stays
    // usable, "Cancelar teste" frees it at once, and closing the window in
    // the middle of a test ends that test without a box.
    void testarConexao_servidorMudo()
    {
        QTcpServer Mudo;
        QList<QTcpSocket *> Conexoes;
        connect(&Mudo, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *S = Mudo.nextPendingConnection())
                Conexoes << S;
        });
        QVERIFY(Mudo.listen(QHostAddress::LocalHost));
        TCenario C;
        C.PreencherValido();
        TPainelFtp &F = C.Ftp(1);
        F.Host->setText(u"127.0.0.1"_s);
        F.Porta->setText(QString::number(Mudo.serverPort()));
        F.Pasta->setText(u"/bk"_s);
        QTest::mouseClick(F.Testar, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Conexoes.size() == 1, 20000);
        QVERIFY(C.Janela->Ocupada());
        QTest::mouseClick(F.CancelarTeste, Qt::LeftButton);
        QVERIFY(!C.Janela->Ocupada() && F.Testar->isEnabled());

        QTest::mouseClick(F.Testar, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Conexoes.size() == 2, 20000);
        C.Janela->close();
        C.Janela.reset();
        // The worker notices within a second or so and drops its connection.
        QTRY_VERIFY_WITH_TIMEOUT(Conexoes.last()->state() != QAbstractSocket::ConnectedState
                                     || Conexoes.last()->waitForDisconnected(100),
                                 20000);
        QTest::qWait(200);
        QCOMPARE(Caixas(), QStringList());
    }
};

QTEST_MAIN(TstUiDestinosFtp)
#include "tst_ui_destinosftp.moc"
