// The tray host driven in this process (offscreen): the main form on a real
// database with the real engine, scheduler and e-mail service. The tray host
// is declared present (there is none offscreen) so the icon, its tooltip and
// its balloons exist; what they would show is read from the controller.
#include "app/ControladorTray.h"
#include "app/FrmMain.h"
#include "engine/execucao/SvcBackup.h"
#include "notify/SvcEmail.h"
#include "scheduler/AlarmeBackup.h"
#include "scheduler/SvcAgendador.h"
#include "support/BancoTeste.h"
#include "support/ServidorSmtp.h"
#include "ui/comum/AvisosRun.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/dashboard/FrmDashboard.h"
#include "ui/historico/FrmHistorico.h"
#include "ui/logs/FrmLogs.h"
#include "ui/restauracao/FrmRestauracao.h"
#include "util/LumivoUtil.h"
#include "util/Relogio.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString KSemBandeja = u"Não foi possível adicionar o ícone na bandeja do sistema."_s;

struct TBalao {
    QString Titulo, Texto;
    int Tipo;
    bool operator==(const TBalao &O) const { return Titulo == O.Titulo && Texto == O.Texto && Tipo == O.Tipo; }
};
} // namespace
Q_DECLARE_METATYPE(TBalao)
namespace {

QString Aspas(const QString &ATexto)
{
    return u"'"_s + QString(ATexto).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// Reads back an Exec value the way a desktop launcher does: the string
// escapes of the key first, then the quoting of the arguments.
QStringList ArgumentosExec(const QString &AValor)
{
    QString Bruto;
    for (qsizetype I = 0; I < AValor.size(); ++I) {
        if (AValor[I] == u'\\' && I + 1 < AValor.size()) {
            const QChar C = AValor[++I];
            Bruto += C == u's' ? u' ' : C == u'n' ? u'\n' : C == u't' ? u'\t' : C == u'r' ? u'\r' : C;
        } else {
            Bruto += AValor[I];
        }
    }
    QStringList Args;
    QString Atual;
    bool Aspas = false, Tem = false;
    for (qsizetype I = 0; I < Bruto.size(); ++I) {
        const QChar C = Bruto[I];
        if (Aspas) {
            if (C == u'\\' && I + 1 < Bruto.size())
                Atual += Bruto[++I];
            else if (C == u'"')
                Aspas = false;
            else
                Atual += C;
        } else if (C == u'"') {
            Aspas = Tem = true;
        } else if (C == u' ') {
            if (Tem)
                Args << Atual;
            Atual.clear();
            Tem = false;
        } else {
            Atual += C;
            Tem = true;
        }
    }
    if (Tem)
        Args << Atual;
    for (QString &A : Args)
        A.replace(u"%%"_s, u"%"_s);
    return Args;
}

} // namespace

class TstUiBandeja : public QObject
{
    Q_OBJECT

private:
    // The process as the program builds it: services, store, main form.
    std::unique_ptr<TBancoTeste> FBanco;
    std::unique_ptr<TSvcBackup> FBackup;
    std::unique_ptr<TSvcAgendador> FAgendador;
    std::unique_ptr<TSvcEmail> FEmail;
    std::unique_ptr<TFrmMain> FForm;
    QList<TBalao> FBaloes;
    bool FBandeja = true;

    void Iniciar(const QStringList &AArgumentos = {})
    {
        FForm = std::make_unique<TFrmMain>();
        FrmMain = FForm.get();
        FForm->IniciarResidencia(AArgumentos);
        connect(FForm->Tray(), &TControladorTray::BalaoMostrado, this,
                [this](const QString &T, const QString &M, TControladorTray::TTipoBalao K) {
                    FBaloes.append({T, M, static_cast<int>(K)});
                });
    }

    QStringList Log(const QString &AFiltro = u"1 = 1"_s)
    {
        QStringList R;
        const QVariant V = FBanco->Valor(
            u"SELECT LIST(NIVEL || '|' || CATEGORIA || '|' || MENSAGEM, ascii_char(10)) FROM "
            "(SELECT NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS WHERE "_s + AFiltro + u" ORDER BY ID)"_s);
        const QString Texto = V.typeId() == QMetaType::QByteArray ? QString::fromUtf8(V.toByteArray()) : V.toString();
        return Texto.isEmpty() ? QStringList() : Texto.split(u'\n');
    }

    // A dump that never ends on its own: the engine stays in its run until
    // the shutdown stops it.
    void PrepararRunPendurado(const QString &APasta)
    {
        const QString Gbak = APasta + u"/gbak lento"_s;
        QFile F(Gbak);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write("#!/bin/sh\nexec sleep 300\n");
        F.close();
        QFile::setPermissions(Gbak, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        FBanco->Executar(u"UPDATE TB_CONFIG SET GBAK_PATH = %1, GBAK_BANCO_PATH = %2, PASTA_TEMP = %3 WHERE ID = 1"_s
                             .arg(Aspas(Gbak), Aspas(FBanco->Caminho()), Aspas(APasta + u"/trabalho"_s)));
        FBanco->Dm().CarregarConfig();
    }

private slots:
    void initTestCase()
    {
        TCaixaMensagem::AtivarRoteiro();
    }

    void init()
    {
        FBandeja = true;
        TControladorTray::DefinirDisponibilidade([this] { return FBandeja; });
        TCaixaMensagem::LimparRoteiro();
        FBaloes.clear();
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));
        FBackup = std::make_unique<TSvcBackup>();
        SvcBackup = FBackup.get();
        FAgendador = std::make_unique<TSvcAgendador>();
        SvcAgendador = FAgendador.get();
        FEmail = std::make_unique<TSvcEmail>();
        SvcEmail = FEmail.get();
    }

    void cleanup()
    {
        FForm.reset();
        FrmMain = nullptr;
        SvcEmail = nullptr;
        FEmail.reset();
        SvcAgendador = nullptr;
        FAgendador.reset();
        SvcBackup = nullptr;
        FBackup.reset();
        FBanco.reset();
        TControladorTray::DefinirDisponibilidade({});
        TRelogio::DefinirFonte({});
    }

    void menuNaOrdemComEntradaPadraoEmNegrito()
    {
        Iniciar();
        QMenu *Menu = FForm->Tray()->TrayMenu();
        QStringList Itens;
        const QList<QAction *> Acoes = Menu->actions();
        for (const QAction *A : Acoes)
            Itens << (A->isSeparator() ? u"-"_s : A->text());
        QCOMPARE(Itens, (QStringList{u"Abrir Dashboard"_s, u"-"_s, u"Executar Backup Agora"_s, u"-"_s,
                                     u"Configurações..."_s, u"Histórico de Backups"_s, u"Visualizar Logs"_s, u"Restaurar backup..."_s, u"-"_s,
                                     u"Iniciar com o sistema"_s, u"-"_s, u"Sobre o Lumivo Backup..."_s, u"-"_s,
                                     u"Encerrar Lumivo Backup"_s}));
        QCOMPARE(Menu->defaultAction(), Acoes.first());
        QVERIFY(Acoes.first()->font().bold());
        QVERIFY(FForm->Tray()->TrayAtivo());
        QCOMPARE(Log(u"CATEGORIA = 'SISTEMA'"_s), QStringList{u"INFO|SISTEMA|Lumivo Backup iniciado. Versão " LUMIVO_VERSAO ""_s});
    }

    // Each watcher notification: the balloon it shows, the tooltip's status
    // line, and the entry it writes (only "SUCESSO" writes one).
    void notificacoesDoAgendador_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("mensagem");
        QTest::addColumn<QList<TBalao>>("baloes");
        QTest::addColumn<QStringList>("entradas");
        const QString Ok = u"Backup concluído com sucesso! (12 arquivos)"_s;
        QTest::newRow("INICIO") << u"INICIO"_s << u"Iniciando backup automático..."_s
                                << QList<TBalao>{{u"Lumivo Backup"_s, u"Iniciando backup automático..."_s, 1}}
                                << QStringList();
        QTest::newRow("SUCESSO") << u"SUCESSO"_s << Ok << QList<TBalao>{{u"Backup concluído"_s, Ok, 1}}
                                 << QStringList{u"INFO|SISTEMA|Notificação tray: "_s + Ok};
        QTest::newRow("MISSED") << u"MISSED"_s << u"Executando backup perdido..."_s
                                << QList<TBalao>{{u"Backup recuperado"_s,
                                                  u"Backup perdido detectado. Executando agora..."_s, 1}}
                                << QStringList();
        QTest::newRow("desconhecido") << u"OUTRO"_s << u"qualquer"_s << QList<TBalao>() << QStringList();
    }

    void notificacoesDoAgendador()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, mensagem);
        QFETCH(QList<TBalao>, baloes);
        QFETCH(QStringList, entradas);
        Iniciar();
        const QStringList Antes = Log();
        FForm->NotificacaoAgendador(tipo, mensagem);
        QCOMPARE(FBaloes, baloes);
        QCOMPARE(FForm->StatusAtual(), mensagem);
        QVERIFY(FForm->Tray()->Tooltip().startsWith(u"Lumivo Backup\r\n"_s + mensagem + u"\r\nPróximo: "_s));
        QCOMPARE(Log().mid(Antes.size()), entradas);
        QVERIFY(TCaixaMensagem::Registros().isEmpty());
    }

    void tooltipCortadoEm127_data()
    {
        QTest::addColumn<int>("tamanhoTotal");
        QTest::addColumn<QString>("esperado");
        // "Lumivo Backup\r\n" + status + "\r\nPróximo: Nenhum agendamento ativo"
        const QString Fim = u"\r\nPróximo: Nenhum agendamento ativo"_s;
        const int Fixo = static_cast<int>(QString(u"Lumivo Backup\r\n"_s + Fim).size());
        for (int Total : {127, 128, 130}) {
            const QString Texto = u"Lumivo Backup\r\n"_s + QString(Total - Fixo, u'x') + Fim;
            QTest::addRow("%d", Total) << Total << (Total >= 128 ? Texto.left(124) + u"..."_s : Texto);
        }
    }

    void tooltipCortadoEm127()
    {
        QFETCH(int, tamanhoTotal);
        QFETCH(QString, esperado);
        Iniciar();
        const int Fixo = static_cast<int>(QString(u"Lumivo Backup\r\n\r\nPróximo: Nenhum agendamento ativo"_s).size());
        FForm->NotificacaoAgendador(u"INICIO"_s, QString(tamanhoTotal - Fixo, u'x'));
        QCOMPARE(FForm->Tray()->Tooltip(), esperado);
        QCOMPARE(FForm->Tray()->Icone()->toolTip(), esperado);
        QVERIFY(esperado.size() <= 127);
    }

    // During a run the progress line gives way: the next-run line stays
    // whole, and the tooltip keeps within 127 characters.
    void tooltipDeRunMantemProximo_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("proximo");
        QTest::addColumn<QString>("statusMostrado");
        const QString Proximo = u"Quarta-feira, 17/12/2026 às 03:15"_s;
        const QString Longa = u"Backup em andamento: 42% — Compactando Documentos: /srv/dados/empresa/"
                              "fiscal/2026/notas de entrada/fornecedor com nome comprido/nota 000123.xml"_s;
        QTest::newRow("curto") << u"Backup em andamento: 5% — Copiando banco"_s << Proximo
                               << u"Backup em andamento: 5% — Copiando banco"_s;
        const int Cabe = 127 - static_cast<int>(QString(u"Lumivo Backup\r\n\r\nPróximo: "_s + Proximo).size());
        QTest::newRow("longo") << Longa << Proximo << Longa.left(Cabe - 3) + u"..."_s;
        QTest::newRow("exato") << Longa.left(Cabe) << Proximo << Longa.left(Cabe);
    }

    void tooltipDeRunMantemProximo()
    {
        QFETCH(QString, status);
        QFETCH(QString, proximo);
        QFETCH(QString, statusMostrado);
        const QString Dica = TControladorTray::MontarTooltip(TControladorTray::StatusQueCabe(status, proximo), proximo);
        QCOMPARE(Dica, u"Lumivo Backup\r\n"_s + statusMostrado + u"\r\nPróximo: "_s + proximo);
        QVERIFY(Dica.size() <= 127);
    }

    // A long failure: the balloon takes 255 characters, the e-mail alert the
    // whole text (a real SMTP server receives it).
    void falhaLongaBalaoCortadoEmailCompleto()
    {
        TServidorSmtp Smtp;
        QVERIFY2(Smtp.Ok(), qPrintable(Smtp.Erro()));
        FBanco->Executar(u"UPDATE TB_CONFIG SET EMAIL_ATIVO = 'S', EMAIL_SMTP = '127.0.0.1', EMAIL_PORTA = %1, "
                         "EMAIL_SSL = 'N', EMAIL_USUARIO = '', EMAIL_SENHA = '', EMAIL_REMETENTE = 'a@lumivo.test', "
                         "EMAIL_DESTINATARIO = 'b@lumivo.test' WHERE ID = 1"_s.arg(Smtp.Porta()));
        FBanco->Dm().CarregarConfig();
        Iniciar();
        QString Mensagem;
        for (int I = 0; Mensagem.size() < 400; ++I)
            Mensagem += u"falha %1 ção; "_s.arg(I, 3, 10, QLatin1Char('0'));
        Mensagem.truncate(400);
        FForm->NotificacaoAgendador(u"FALHA"_s, Mensagem);
        QCOMPARE(FBaloes, (QList<TBalao>{{u"Falha no backup"_s, Mensagem.left(255), 2}}));
        QVERIFY(FForm->Trabalhadores().Aguardar(60000));
        const QList<QJsonObject> Msgs = Smtp.Mensagens();
        QVERIFY2(Msgs.size() == 1, qPrintable(Log().join(u"\n"_s) + Smtp.Diagnostico()));
        const QString Corpo = Msgs[0][u"corpo"_s].toString();
        QVERIFY2(Corpo.contains(Mensagem.toHtmlEscaped()) || Corpo.contains(Mensagem), qPrintable(Corpo));
        QCOMPARE(Log(u"CATEGORIA = 'SISTEMA' AND MENSAGEM STARTING WITH 'Notificação'"_s), QStringList());
    }

    // While a run is going: the manual run only warns, the end asks with the
    // warning text; No keeps the program. When idle the end asks the other
    // question and Yes ends.
    void backupAgoraEEncerrarDuranteUmRun()
    {
        QTemporaryDir Dir;
        PrepararRunPendurado(Dir.path());
        Iniciar();
        QSignalSpy Fim(FForm.get(), &TFrmMain::EncerramentoPedido);

        TCaixaMensagem::ProximaResposta(true);
        FForm->mniBackupAgoraClick();
        QCOMPARE(TCaixaMensagem::Registros().size(), 1);
        QCOMPARE(TCaixaMensagem::Registros()[0].Texto, u"Deseja executar o backup agora?"_s);
        QCOMPARE(TCaixaMensagem::Registros()[0].Botoes, TCaixaMensagem::TBotoes::SimNao);
        QVERIFY(QTest::qWaitFor([] { return SvcBackup->Status() == TStatusBackup::sbExecutando; }, 30000));
        // The tooltip follows the run's progress.
        QVERIFY(QTest::qWaitFor([this] { return FForm->Tray()->Tooltip().contains(u"Backup em andamento: "_s); }, 30000));
        QVERIFY(FForm->Tray()->Tooltip().size() <= 127);
        QVERIFY2(FForm->Tray()->Tooltip().endsWith(u"\r\nPróximo: "_s + SvcAgendador->DescricaoProximoHorario()),
                 qPrintable(FForm->Tray()->Tooltip()));

        TCaixaMensagem::LimparRoteiro();
        FForm->mniBackupAgoraClick();
        QCOMPARE(FBaloes, (QList<TBalao>{{u"Lumivo Backup"_s, u"Um backup já está em execução."_s, 2}}));
        QVERIFY(TCaixaMensagem::Registros().isEmpty());

        TCaixaMensagem::ProximaResposta(false);
        FForm->mniFecharClick();
        QCOMPARE(TCaixaMensagem::Registros().size(), 1);
        QCOMPARE(TCaixaMensagem::Registros()[0].Tipo, TCaixaMensagem::TTipo::Aviso);
        QCOMPARE(TCaixaMensagem::Registros()[0].Botoes, TCaixaMensagem::TBotoes::SimNao);
        QCOMPARE(TCaixaMensagem::Registros()[0].Texto,
                 u"Um backup está em execução.\r\nDeseja realmente encerrar o Lumivo Backup?"_s);
        QCOMPARE(Fim.count(), 0);
        QCOMPARE(SvcBackup->Status(), TStatusBackup::sbExecutando);

        // The shutdown stops the run; then the end asks the ordinary question.
        SvcBackup->Interromper();
        QVERIFY(SvcBackup->AguardarFim(60000));
        QVERIFY(QTest::qWaitFor([this] { return !FForm->Tray()->Tooltip().contains(u"andamento"_s); }, 30000));
        TCaixaMensagem::LimparRoteiro();
        TCaixaMensagem::ProximaResposta(true);
        FForm->mniFecharClick();
        QCOMPARE(TCaixaMensagem::Registros().size(), 1);
        QCOMPARE(TCaixaMensagem::Registros()[0].Tipo, TCaixaMensagem::TTipo::Pergunta);
        QCOMPARE(TCaixaMensagem::Registros()[0].Texto,
                 u"Deseja encerrar o Lumivo Backup?\r\nOs backups automáticos serão interrompidos."_s);
        QCOMPARE(Fim.count(), 1);
        // One run only: the second request never reached the engine.
        QCOMPARE(FBanco->Valor(u"SELECT COUNT(*) FROM TB_HISTORICO WHERE DISPARADO_POR = 'MANUAL'"_s).toInt(), 1);
    }

    void backupAgoraRecusadoNaoIniciaNada()
    {
        Iniciar();
        TCaixaMensagem::ProximaResposta(false);
        FForm->mniBackupAgoraClick();
        QCOMPARE(FForm->Trabalhadores().EmAndamento(), 0);
        QCOMPARE(FBanco->Valor(u"SELECT COUNT(*) FROM TB_HISTORICO"_s).toInt(), 0);
        QVERIFY(FBaloes.isEmpty());
    }

    // Dashboard, history and logs: one window each for the whole process,
    // refreshed and shown on every opening, hidden (not freed) on close.
    void janelasCriadasUmaVezEEscondidasAoFechar()
    {
        Iniciar();
        FForm->AbrirDashboard();
        FForm->AbrirHistorico();
        FForm->AbrirLogs();
        const QList<QWidget *> Primeiras{FForm->FrmDashboard(), FForm->FrmHistorico(), FForm->FrmLogs()};
        for (QWidget *J : Primeiras) {
            QVERIFY(J);
            QVERIFY(J->isVisible());
            J->close();
            QVERIFY(!J->isVisible());
        }
        // Double click on the icon opens the dashboard; so does the menu.
        emit FForm->Tray()->Icone()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!FForm->FrmDashboard()->isVisible());
        emit FForm->Tray()->Icone()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(FForm->FrmDashboard()->isVisible());
        FForm->AbrirHistorico();
        FForm->AbrirLogs();
        QCOMPARE((QList<QWidget *>{FForm->FrmDashboard(), FForm->FrmHistorico(), FForm->FrmLogs()}), Primeiras);
        for (QWidget *J : Primeiras)
            QVERIFY(J->isVisible());

        // The restore window: from the menu, and from a later start's "/restaurar".
        QVERIFY(!FForm->FrmRestauracao());
        FForm->Tray()->TrayMenu()->findChild<QAction *>(u"mniRestaurar"_s)->trigger();
        QWidget *Restauracao = FForm->FrmRestauracao();
        QVERIFY(Restauracao && Restauracao->isVisible());
        Restauracao->close();
        QVERIFY(!Restauracao->isVisible());
        FForm->ReceberArgumentos({u"/RESTAURAR"_s});
        QCOMPARE(static_cast<QWidget *>(FForm->FrmRestauracao()), Restauracao);
        QVERIFY(Restauracao->isVisible());
        // ... and from the dashboard's quick actions, which reach the same openers.
        Restauracao->close();
        FForm->FrmLogs()->close();
        FForm->FrmDashboard()->findChild<QPushButton *>(u"btnRestaurar"_s)->click();
        QVERIFY(Restauracao->isVisible());
        FForm->FrmDashboard()->findChild<QPushButton *>(u"btnVerLogs"_s)->click();
        QVERIFY(FForm->FrmLogs()->isVisible());
    }

    // The configuration window: Cancel leaves the watcher alone; a save
    // stops it, reloads the schedule and starts it again, and the tooltip
    // shows the new next run.
    void configuracoesReiniciamOAgendadorSoAoSalvar_data()
    {
        QTest::addColumn<bool>("salvou");
        QTest::newRow("cancelar") << false;
        QTest::newRow("salvar") << true;
    }

    void configuracoesReiniciamOAgendadorSoAoSalvar()
    {
        QFETCH(bool, salvou);
        Iniciar();
        const QString TooltipAntes = FForm->Tray()->Tooltip();
        QVERIFY(TooltipAntes.endsWith(u"Nenhum agendamento ativo"_s));
        const int Antes = static_cast<int>(Log().size());
        // What the window would save: a schedule row for tomorrow.
        const int Amanha = QDate::currentDate().addDays(1).dayOfWeek() % 7;
        FBanco->Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (%1, 3, 15, 'S')"_s
                             .arg(Amanha));
        QPointer<QDialog> Aberta;
        QTimer::singleShot(0, this, [&] {
            Aberta = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (Aberta)
                Aberta->done(salvou ? QDialog::Accepted : QDialog::Rejected);
        });
        FForm->AbrirConfiguracoes();
        QVERIFY(Aberta.isNull());   // created for this opening and freed
        const QStringList Novas = Log().mid(Antes);
        if (!salvou) {
            QCOMPARE(Novas, QStringList());
            QCOMPARE(FForm->Tray()->Tooltip(), TooltipAntes);
        } else {
            QCOMPARE(Novas, (QStringList{u"INFO|AGENDADOR|Agendador parado."_s,
                                         u"INFO|AGENDADOR|Agendador iniciado. Verificação a cada 30 segundos."_s}));
            QVERIFY2(FForm->Tray()->Tooltip().endsWith(u"às 03:15"_s), qPrintable(FForm->Tray()->Tooltip()));
        }
    }

    // No tray host at start: one error entry, the program goes on; when a
    // host appears the 30-second check shows the icon and says so once.
    void bandejaAusenteEDepoisAdicionada()
    {
        FBandeja = false;
        Iniciar();
        QVERIFY(!FForm->Tray()->TrayAtivo());
        QCOMPARE(Log(u"NIVEL = 'ERRO'"_s), QStringList{u"ERRO|SISTEMA|"_s + KSemBandeja});
        FForm->NotificacaoAgendador(u"INICIO"_s, u"Iniciando backup automático..."_s);
        QVERIFY(FBaloes.isEmpty());
        FForm->Tray()->VerificarBandeja();
        QVERIFY(!FForm->Tray()->TrayAtivo());
        FBandeja = true;
        FForm->Tray()->VerificarBandeja();
        FForm->Tray()->VerificarBandeja();
        QVERIFY(FForm->Tray()->TrayAtivo());
        QVERIFY(FForm->Tray()->Icone()->toolTip().contains(u"Iniciando backup automático..."_s));
        QCOMPARE(Log(u"MENSAGEM STARTING WITH 'Ícone'"_s), QStringList{u"INFO|SISTEMA|Ícone da bandeja adicionado."_s});
        FForm->NotificacaoAgendador(u"MISSED"_s, u"x"_s);
        QCOMPARE(FBaloes.size(), 1);
    }

    // The start-at-log-on entry: written atomically into the XDG autostart
    // folder for an executable whose path holds spaces, accents and the
    // characters the format escapes; a desktop validator accepts it and a
    // launcher reads the same path back.
    void autostartArquivoDeSessao()
    {
        QTemporaryDir Config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
        const QString Arquivo = Config.path() + u"/autostart/LumivoBackup.desktop"_s;
        const QString Exe = Config.path() + u"/Programas com espaço/Ação \"100%\" $HOME `x` \\ fim/LumivoBackup"_s;

        QVERIFY(!TLumivoUtil::AutostartAtivo());
        TLumivoUtil::RegistrarAutostart(true, Exe);
        QVERIFY(TLumivoUtil::AutostartAtivo());
        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QStringList Linhas = QString::fromUtf8(F.readAll()).split(u'\n');
        F.close();
        QVERIFY(Linhas.contains(u"Type=Application"_s));
        QVERIFY(Linhas.contains(u"Name=Lumivo Backup"_s));
        QString Exec;
        for (const QString &L : Linhas)
            if (L.startsWith(u"Exec="_s))
                Exec = L.mid(5);
        QCOMPARE(ArgumentosExec(Exec), (QStringList{Exe, u"/minimized"_s}));
        QCOMPARE(QDir(Config.path() + u"/autostart"_s).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"LumivoBackup.desktop"_s});

        const QString Validador = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        if (!Validador.isEmpty()) {
            QProcess V;
            V.setProcessChannelMode(QProcess::MergedChannels);
            V.start(Validador, {Arquivo});
            QVERIFY(V.waitForFinished(30000));
            const QString Saida = QString::fromUtf8(V.readAll());
            QVERIFY2(V.exitCode() == 0 && !Saida.contains(u"error"_s), qPrintable(Saida));
        }

        // Active means the file exists, whatever it holds.
        QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.close();
        QVERIFY(TLumivoUtil::AutostartAtivo());

        // The menu entry switches it off and says so, and back on.
        Iniciar();
        QAction *Entrada = FForm->Tray()->TrayMenu()->findChild<QAction *>(u"mniAutostart"_s);
        QVERIFY(Entrada);
        emit FForm->Tray()->TrayMenu()->aboutToShow();
        QVERIFY(Entrada->isChecked());
        QCOMPARE(Entrada->text(), u"Iniciar com o sistema (ativo)"_s);
        Entrada->trigger();
        QVERIFY(!QFile::exists(Arquivo));
        QVERIFY(!Entrada->isChecked());
        QCOMPARE(Entrada->text(), u"Iniciar com o sistema"_s);
        Entrada->trigger();
        QVERIFY(QFile::exists(Arquivo));
        QVERIFY(Entrada->isChecked());
        QCOMPARE(FBaloes, (QList<TBalao>{
                              {u"Lumivo Backup"_s, u"Inicialização automática desativada."_s, 1},
                              {u"Lumivo Backup"_s, u"O Lumivo Backup iniciará automaticamente ao entrar no sistema."_s, 1}}));
        // Removed from outside: the next opening of the menu shows it.
        QVERIFY(QFile::remove(Arquivo));
        emit FForm->Tray()->TrayMenu()->aboutToShow();
        QVERIFY(!Entrada->isChecked());
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Arguments of the command line, and those a later start hands over:
    // "/dashboard" in any letter case opens the dashboard; a later start
    // without arguments does too; "/minimized" and others do nothing.
    void argumentosAbremODashboard_data()
    {
        QTest::addColumn<QStringList>("linhaDeComando");
        QTest::addColumn<QList<QStringList>>("entregues");
        QTest::addColumn<bool>("dashboard");
        QTest::newRow("sem argumentos") << QStringList() << QList<QStringList>() << false;
        QTest::newRow("/minimized") << QStringList{u"/minimized"_s} << QList<QStringList>() << false;
        QTest::newRow("/DashBoard") << QStringList{u"/minimized"_s, u"/DashBoard"_s} << QList<QStringList>() << true;
        QTest::newRow("entregue vazio") << QStringList() << QList<QStringList>{{}} << true;
        QTest::newRow("entregue /dashboard") << QStringList() << QList<QStringList>{{u"/DASHBOARD"_s}} << true;
        QTest::newRow("entregue /minimized") << QStringList() << QList<QStringList>{{u"/minimized"_s}, {u"x"_s}} << false;
    }

    void argumentosAbremODashboard()
    {
        QFETCH(QStringList, linhaDeComando);
        QFETCH(QList<QStringList>, entregues);
        QFETCH(bool, dashboard);
        Iniciar(linhaDeComando);
        for (const QStringList &A : entregues)
            FForm->ReceberArgumentos(A);
        QCOMPARE(FForm->FrmDashboard() && FForm->FrmDashboard()->isVisible(), dashboard);
        QCOMPARE(FForm->Trabalhadores().EmAndamento(), 0);
    }

    // The "no good backup" alarm in the host: checked at start-up and again
    // when a run ends (on the main thread), a warning balloon and one
    // AVISO/AGENDADOR entry per day while it lasts, the dashboard's strip
    // following it, and a good run clearing it.
    void alarmeSemBackupBom()
    {
        QDateTime Agora(QDate(2026, 1, 2), QTime(10, 0));
        TRelogio::DefinirFonte([&Agora] { return Agora; });
        FBanco->Executar(u"UPDATE TB_CONFIG SET ALERTA_DIAS_SEM_BACKUP = 3, "
                         "DT_CADASTRO = '2026-01-01 09:00:00' WHERE ID = 1"_s);
        const auto Execucao = [this](const QString &AStatus, const QDateTime &AInicio) {
            FBanco->Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS) "
                             "VALUES ('%1', '%1', 'MANUAL', '%2')"_s
                                 .arg(AInicio.toString(u"yyyy-MM-dd hh:mm:ss"_s), AStatus));
        };
        const QString Filtro = u"CATEGORIA = 'AGENDADOR' AND MENSAGEM STARTING WITH 'Nenhum backup'"_s;
        const QString Texto = u"Nenhum backup bem-sucedido há 3 dias!"_s;
        const auto FimDeRun = [] { emit TAvisosRun::Instancia()->RunTerminado(0, false); };

        // Configured yesterday: nothing yet.
        Iniciar();
        QVERIFY(FForm->Alarme());
        QVERIFY(!FForm->Alarme()->Ativo());
        FForm->AbrirDashboard();
        QLabel *Faixa = FForm->FrmDashboard()->findChild<QLabel *>(u"lblStatusAgendador"_s);
        QVERIFY(Faixa->text() != Texto);

        // Four days on, a failed run ends: the alarm goes on.
        Agora = QDateTime(QDate(2026, 1, 5), QTime(10, 0));
        Execucao(u"FALHA"_s, Agora.addSecs(-600));
        FimDeRun();
        QCOMPARE(FBaloes, (QList<TBalao>{{u"Lumivo Backup"_s, Texto, 2}}));
        QCOMPARE(Log(Filtro), QStringList{u"AVISO|AGENDADOR|"_s + Texto});
        QCOMPARE(Faixa->text(), Texto);

        // Another failed run the same day: no second balloon or entry.
        Agora = Agora.addSecs(3600);
        FimDeRun();
        QCOMPARE(FBaloes.size(), 1);
        QCOMPARE(Log(Filtro).size(), 1);

        // A good run clears it, and the strip is the scheduler's again.
        Execucao(u"SUCESSO"_s, Agora.addSecs(-60));
        FimDeRun();
        QVERIFY(!FForm->Alarme()->Ativo());
        QVERIFY(Faixa->text().startsWith(u"Agendador "_s));
        QCOMPARE(FBaloes.size(), 1);

        // The shutdown stops it before the store goes away.
        FForm->FormDestroy();
        QVERIFY(!FForm->Alarme());
    }

    // Started when the condition already holds: the start-up check raises it
    // before anything else happens.
    void alarmeNaInicializacao()
    {
        QDateTime Agora(QDate(2026, 2, 10), QTime(8, 0));
        TRelogio::DefinirFonte([&Agora] { return Agora; });
        FBanco->Executar(u"UPDATE TB_CONFIG SET ALERTA_DIAS_SEM_BACKUP = 2, "
                         "DT_CADASTRO = '2026-01-01 09:00:00' WHERE ID = 1"_s);
        Iniciar();
        QVERIFY(FForm->Alarme()->Ativo());
        QCOMPARE(Log(u"CATEGORIA = 'AGENDADOR' AND NIVEL = 'AVISO'"_s),
                 QStringList{u"AVISO|AGENDADOR|Nenhum backup bem-sucedido há 2 dias!"_s});
        FForm->AbrirDashboard();
        QCOMPARE(FForm->FrmDashboard()->findChild<QLabel *>(u"lblStatusAgendador"_s)->text(),
                 u"Nenhum backup bem-sucedido há 2 dias!"_s);
    }

    void sobreETextoDoProduto()
    {
        Iniciar();
        FForm->Tray()->TrayMenu()->findChild<QAction *>(u"mniSobre"_s)->trigger();
        QCOMPARE(TCaixaMensagem::Registros().size(), 1);
        QCOMPARE(TCaixaMensagem::Registros()[0].Tipo, TCaixaMensagem::TTipo::Informacao);
        QCOMPARE(TCaixaMensagem::Registros()[0].Botoes, TCaixaMensagem::TBotoes::Ok);
        QVERIFY(TCaixaMensagem::Registros()[0].Texto.startsWith(
            u"Lumivo Backup - Versão " LUMIVO_VERSAO "\r\n\r\nGerenciador automático de backup para o ERP Lumivo.\r\n"_s));
    }

    // A failure escaping one of the program's workers reaches the event log.
    void falhaDeTrabalhadorVaiParaOLog()
    {
        Iniciar();
        TTrabalhadores Grupo(u"teste"_s);
        Grupo.Iniciar([] { throw std::runtime_error("disco cheio"); });
        QVERIFY(Grupo.Aguardar(30000));
        QCOMPARE(Log(u"NIVEL = 'ERRO'"_s),
                 QStringList{u"ERRO|SISTEMA|Erro em tarefa em segundo plano (teste): disco cheio"_s});
    }
};

QTEST_MAIN(TstUiBandeja)
#include "tst_ui_bandeja.moc"
