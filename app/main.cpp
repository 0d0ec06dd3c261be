#include "app/FrmMain.h"
#include "app/IdiomaQt.h"
#include "app/InstanciaUnica.h"
#include "app/LinhaComandoConfig.h"
#include "app/LinhaComandoRestauracao.h"
#include "app/ModoServico.h"
#include "app/SinaisEncerramento.h"
#include "engine/execucao/SvcBackup.h"
#include "notify/SvcCrm.h"
#include "notify/SvcEmail.h"
#include "scheduler/SvcAgendador.h"
#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/PastaDados.h"
#include "util/UsoBanco.h"

#include <QApplication>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // The restore switches run on their own, without window, tray or the
    // program's database, and with the ordinary handling of Ctrl+C.
    {
        QStringList Argumentos;
        for (int I = 1; I < argc; ++I)
            Argumentos << QString::fromLocal8Bit(argv[I]);
        if (TLinhaComandoRestauracao::EhRestauracao(Argumentos)) {
            QCoreApplication App(argc, argv);
            return TLinhaComandoRestauracao::Executar(Argumentos);
        }
        // The service for servers without a desktop, and the configuration
        // switches (export, import, check), also without window or tray.
        if (TModoServico::EhServico(Argumentos))
            return TModoServico::Executar(argc, argv);
        if (TLinhaComandoConfig::EhComando(Argumentos)) {
            QCoreApplication App(argc, argv);
            return TLinhaComandoConfig::Executar(Argumentos);
        }
    }

    TSinaisEncerramento::BloquearCedo();

    // Without any display the program still runs (services, "/backup"):
    // Qt's offscreen platform instead of aborting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The four services, created before everything else and released last,
    // in reverse order.
    auto Crm = std::make_unique<TSvcCrm>();
    SvcCrm = Crm.get();
    auto Backup = std::make_unique<TSvcBackup>();
    SvcBackup = Backup.get();

    int Codigo = 0;
    {
        QApplication App(argc, argv);
        QApplication::setApplicationName(u"LumivoBackup"_s);
        // No display name: on X11 Qt would append it to every window title,
        // which already begins with the product's name.
        InstalarIdiomaQt();
        QApplication::setQuitOnLastWindowClosed(false);

        // The data folder of an installed package is the user's own: it is
        // made, with its database, on the first start.
        try {
            TPastaDados::Preparar();
        } catch (const std::exception &E) {
            TCaixaMensagem::Erro(u"Erro ao inicializar o banco de dados.\r\n\r\n"_s + MensagemDaExcecao(E));
            return 1;
        }
        // One program per data folder: a second start hands its arguments
        // to the first and ends before it touches the database.
        TInstanciaUnica Instancia(TPastaDados::Pasta());
        const TInstanciaUnica::TResultado Papel = Instancia.Iniciar(QCoreApplication::arguments().mid(1));
        if (Papel == TInstanciaUnica::TResultado::Entregue)
            return 0;
        if (Papel == TInstanciaUnica::TResultado::Falhou)
            std::fprintf(stderr, "%s\n", Instancia.Erro().toUtf8().constData());
        // The service (or a configuration command) working on the same
        // database: the program says which and ends.
        TUsoBanco Uso(TLumivoUtil::PathBanco());
        if (!Uso.Reservar(TUsoBanco::TModo::Janela)) {
            TCaixaMensagem::Erro(Uso.Erro());
            return 1;
        }

        auto Agendador = std::make_unique<TSvcAgendador>();
        SvcAgendador = Agendador.get();
        auto Email = std::make_unique<TSvcEmail>();
        SvcEmail = Email.get();

        {
            auto Dm = std::make_unique<TDmBackup>();
            DmBackup = Dm.get();
            {
                TFrmMain Form;
                FrmMain = &Form;
                if (!Form.FormCreate()) {
                    Codigo = 1;
                } else {
                    TSinaisEncerramento Sinais;
                    // exit(), not quit(): quit() first asks every window to
                    // close and gives up when one refuses, and the program's
                    // windows only hide when closed. A signal from the system
                    // or the tray's end must end the program all the same.
                    const auto Sair = [] { QCoreApplication::exit(0); };
                    QObject::connect(&Sinais, &TSinaisEncerramento::EncerramentoPedido, &App, Sair);
                    QObject::connect(&Form, &TFrmMain::EncerramentoPedido, &App, Sair);
                    QObject::connect(&Instancia, &TInstanciaUnica::ArgumentosRecebidos, &Form,
                                     &TFrmMain::ReceberArgumentos);
                    Instancia.Receber();
                    Codigo = QApplication::exec();
                    Form.FormDestroy();
                }
            }
            Dm.reset();
            DmBackup = nullptr;
        }

        SvcEmail = nullptr;
        Email.reset();
        SvcAgendador = nullptr;
        Agendador.reset();
    }
    SvcBackup = nullptr;
    Backup.reset();
    SvcCrm = nullptr;
    Crm.reset();
    return Codigo;
}
