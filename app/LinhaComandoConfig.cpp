/*
 * Exports, imports or checks the stored settings from the command line and answers with an exit
 * code. Executar turns the arguments into one action and a file name; the action's function then
 * opens the database through TBancoComando, which claims it, connects it and publishes it as the
 * global DmBackup until the function returns. ProblemasDaConfiguracao reads through that global,
 * so it needs a connected database. Passwords are read before the database is claimed, so the
 * claim is not held while someone types. Results go to standard output; errors, warnings and
 * prompts go to standard error.
 */
#include "app/LinhaComandoConfig.h"

#include "engine/arquivos/ListagemArquivos.h"
#include "engine/destinos/TipoDestino.h"
#include "store/DmBackup.h"
#include "store/TransferenciaConfig.h"
#include "ui/configuracoes/RegrasConfiguracao.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/PastaDados.h"
#include "util/UsoBanco.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

enum class TAcao { Nenhuma, Exportar, Importar, Verificar };

void Saida(const QString &ATexto)
{
    std::fprintf(stdout, "%s\n", ATexto.toUtf8().constData());
    std::fflush(stdout);
}

// Texts built with \r\n, such as the one for a missing database, come out with plain line breaks.
// The copy is needed because replace changes the string in place.
void Erro(const QString &ATexto)
{
    std::fprintf(stderr, "%s\n", QString(ATexto).replace(u"\r\n"_s, u"\n"_s).toUtf8().constData());
    std::fflush(stderr);
}

// Decides whether Exportar asks for the password a second time; outside Unix the answer is false,
// so it is asked once there.
bool EntradaTerminal()
{
#ifdef Q_OS_UNIX
    return isatty(STDIN_FILENO);
#else
    return false;
#endif
}

// A password typed at the terminal without echo; from a pipe, one line.
QString LerSenha(const QString &APergunta)
{
    // The prompt goes to standard error so that redirected standard output carries results only.
    std::fprintf(stderr, "%s", APergunta.toUtf8().constData());
    std::fflush(stderr);
    std::string Linha;
#ifdef Q_OS_UNIX
    termios Antes{};
    const bool Terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &Antes) == 0;
    if (Terminal) {
        // Only the copy loses the echo: Antes keeps the terminal's own settings, which are put
        // back once the line is read.
        termios SemEco = Antes;
        SemEco.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards input not yet read, so keys pressed before the prompt do not
        // become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &SemEco);
    }
    std::getline(std::cin, Linha);
    if (Terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &Antes);
        // The user's Enter was not echoed, so the line break is written here.
        std::fprintf(stderr, "\n");
    }
#else
    std::getline(std::cin, Linha);
#endif
    QString Senha = QString::fromUtf8(Linha.data(), qsizetype(Linha.size()));
    // getline removes only the \n; a line piped with \r\n would otherwise keep the \r as a last
    // character of the password.
    if (Senha.endsWith(QLatin1Char('\r')))
        Senha.chop(1);
    return Senha;
}

// The program's database, claimed and open for the length of one command.
class TBancoComando
{
public:
    // Prepares the data folder, claims the database and only then connects. On false the message
    // has already been written and the caller just returns; the destructor undoes whatever was
    // reached.
    bool Abrir()
    {
        try {
            TPastaDados::Preparar();
        } catch (const std::exception &E) {
            Erro(u"Erro ao preparar a pasta de dados: "_s + MensagemDaExcecao(E));
            return false;
        }
        const QString Banco = TLumivoUtil::PathBanco();
        FUso = std::make_unique<TUsoBanco>(Banco);
        if (!FUso->Reservar(TUsoBanco::TModo::Comando)) {
            Erro(FUso->Erro());
            return false;
        }
        FDm = std::make_unique<TDmBackup>();
        // Published before the connection because ProblemasDaConfiguracao takes its rows through
        // the global, not through Dm().
        DmBackup = FDm.get();
        try {
            if (!QFileInfo::exists(Banco))
                throw EErroLumivo(u"Banco de dados não encontrado:\r\n%1"_s.arg(Banco));
            FDm->ConectarBanco(Banco);
        } catch (const std::exception &E) {
            Erro(u"Erro ao inicializar o banco de dados.\r\n\r\n"_s + MensagemDaExcecao(E));
            return false;
        }
        return true;
    }
    TDmBackup &Dm() { return *FDm; }
    ~TBancoComando()
    {
        // FDm is still null when Abrir stopped at the folder or at the claim. An error while
        // disconnecting is only printed, since an exception that leaves a destructor ends the
        // process.
        if (FDm) {
            try {
                FDm->DesconectarBanco();
            } catch (const std::exception &E) {
                Erro(MensagemDaExcecao(E));
            }
        }
        FDm.reset();
        DmBackup = nullptr;
    }

private:
    // Declared before FDm, so it is destroyed after it: the claim lasts longer than the connection
    // it protects.
    std::unique_ptr<TUsoBanco> FUso;
    std::unique_ptr<TDmBackup> FDm;
};

// Senha stays empty unless AComSenhas is set, and is handed to the export like that. A short or
// mismatched password ends the command before the database is touched.
int Exportar(const QString &AArquivo, bool AComSenhas)
{
    QString Senha;
    if (AComSenhas) {
        Senha = LerSenha(u"Senha para cifrar as senhas no arquivo: "_s);
        if (Senha.size() < TTransferenciaConfig::KSenhaMinima) {
            Erro(u"A senha do arquivo deve ter ao menos %1 caracteres."_s.arg(TTransferenciaConfig::KSenhaMinima));
            return 1;
        }
        // Only a terminal is asked twice: a pipe supplies one line, so a second read would find
        // nothing to match.
        if (EntradaTerminal() && LerSenha(u"Repita a senha: "_s) != Senha) {
            Erro(u"As senhas digitadas não conferem."_s);
            return 1;
        }
    }
    TBancoComando B;
    if (!B.Abrir())
        return 1;
    try {
        const QByteArray Documento = TTransferenciaConfig::Exportar(B.Dm(), Senha);
        // QSaveFile writes to a temporary file and replaces the target in commit, so a failed
        // write leaves an earlier export as it was. Comparing the written size catches a short
        // write.
        QSaveFile F(AArquivo);
        if (!F.open(QIODevice::WriteOnly) || F.write(Documento) != Documento.size() || !F.commit())
            throw EErroArquivo(u"Não foi possível gravar %1: %2"_s.arg(AArquivo, F.errorString()));
        // Settings of a company: readable by its owner only.
        QFile::setPermissions(AArquivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        B.Dm().GravarLog(u"INFO"_s, u"SISTEMA"_s, u"Configurações exportadas para %1."_s.arg(AArquivo),
                         AComSenhas ? u"Com senhas cifradas."_s : u"Sem senhas."_s, 0);
    } catch (const std::exception &E) {
        Erro(u"Erro ao exportar as configurações: "_s + MensagemDaExcecao(E));
        return 1;
    }
    Saida(u"Configurações exportadas para %1."_s.arg(AArquivo));
    return 0;
}

// The file is read, and its password asked for only when the document holds passwords, before the
// database is claimed.
int Importar(const QString &AArquivo)
{
    QFile F(AArquivo);
    if (!F.open(QIODevice::ReadOnly)) {
        Erro(u"Não foi possível ler %1: %2"_s.arg(AArquivo, F.errorString()));
        return 1;
    }
    const QByteArray Documento = F.readAll();
    QString Senha;
    if (TTransferenciaConfig::TemSenhas(Documento))
        Senha = LerSenha(u"Senha do arquivo: "_s);
    TBancoComando B;
    if (!B.Abrir())
        return 1;
    // An import can be refused in two ways, by an exception or by errors listed in V, and both end
    // with code 1. Warnings are printed in front of the errors and do not change the exit code by
    // themselves.
    TTransferenciaConfig::TVerificacao V;
    try {
        V = TTransferenciaConfig::Importar(B.Dm(), Documento, QFileInfo(AArquivo).absoluteFilePath(), Senha);
    } catch (const std::exception &E) {
        Erro(u"Erro ao importar as configurações (nada foi alterado): "_s + MensagemDaExcecao(E));
        return 1;
    }
    for (const QString &A : V.Avisos)
        Erro(u"Aviso: "_s + A);
    if (!V.Ok()) {
        for (const QString &E : V.Erros)
            Erro(u"Erro: "_s + E);
        Erro(u"Nada foi importado."_s);
        return 1;
    }
    Saida(u"Configurações importadas de %1."_s.arg(QFileInfo(AArquivo).absoluteFilePath()));
    return 0;
}

// The problems are this command's result, so they go to standard output, one per line, and a
// single one is enough for exit code 1.
int Verificar()
{
    TBancoComando B;
    if (!B.Abrir())
        return 1;
    QStringList Problemas;
    try {
        Problemas = TLinhaComandoConfig::ProblemasDaConfiguracao();
    } catch (const std::exception &E) {
        Erro(u"Erro ao ler as configurações: "_s + MensagemDaExcecao(E));
        return 1;
    }
    for (const QString &P : Problemas)
        Saida(P);
    if (Problemas.isEmpty())
        Saida(u"Configuração sem problemas."_s);
    return Problemas.isEmpty() ? 0 : 1;
}

} // namespace

// Copies the stored rows into a TDadosValidacao, lets ProblemasConfiguracao judge it and adds its
// own check of the folder filters. Inactive destinations, times and folders are left out of that
// structure.
QStringList TLinhaComandoConfig::ProblemasDaConfiguracao()
{
    TRowSet Config = DmBackup->LerConfig();
    TRowSet Destinos = DmBackup->LerDestinos();
    TRowSet Agenda = DmBackup->LerAgendamentos();

    TDadosValidacao D;
    D.Empresa = Config.AsString(u"NOME_EMPRESA"_s);
    D.PastaTemp = Config.AsString(u"PASTA_TEMP"_s);
    D.BancoErp = Config.AsString(u"GBAK_BANCO_PATH"_s);
    for (Destinos.First(); !Destinos.Eof(); Destinos.Next()) {
        if (!Destinos.AsFlag(u"ATIVO"_s))
            continue;
        D.AlgumDestinoAtivo = true;
        // The same folders the destinations page hands to the check.
        const QString Caminho = Destinos.AsString(u"CAMINHO"_s).trimmed();
        // A type without a path, or a blank path, adds no folder here, though the destination
        // already counts as active.
        if (TTiposDestino::DoCodigo(Destinos.AsString(u"TIPO"_s)).TemCaminho && !Caminho.isEmpty())
            D.PastasDestinosAtivos << Caminho;
    }
    QSet<int> Horarios;
    for (Agenda.First(); !Agenda.Eof(); Agenda.Next()) {
        if (!Agenda.AsFlag(u"ATIVO"_s))
            continue;
        D.AlgumDia = true;
        // Minutes since midnight, kept in a set: 22:30 becomes 22 * 60 + 30 = 1350, and the same
        // time stored in two active rows counts once.
        Horarios.insert(Agenda.AsInteger(u"HORA"_s) * 60 + Agenda.AsInteger(u"MINUTO"_s));
    }
    D.Horarios = int(Horarios.size());

    // The folders that go into the archive (folders of the active groups,
    // active fiscal folders with their subfolders), as the window hands
    // them to the check.
    TRowSet Grupos = DmBackup->LerGruposPasta();
    QList<TRowSet> PastasDosGrupos;
    for (Grupos.First(); !Grupos.Eof(); Grupos.Next()) {
        // Stored before the test for an active group, because the filter check further down covers
        // the folders of inactive groups too.
        PastasDosGrupos << DmBackup->LerPastasPorGrupo(Grupos.AsInteger(u"ID"_s));
        if (!Grupos.AsFlag(u"ATIVO"_s))
            continue;
        // A reference into the list, good only until the next append; the next turn of the outer
        // loop appends and takes a new one.
        TRowSet &Pastas = PastasDosGrupos.last();
        for (Pastas.First(); !Pastas.Eof(); Pastas.Next()) {
            if (Pastas.AsFlag(u"ATIVO"_s) && !Pastas.AsString(u"CAMINHO"_s).trimmed().isEmpty())
                D.PastasOrigem.append({Pastas.AsString(u"CAMINHO"_s).trimmed(), Pastas.AsFlag(u"INCLUIR_SUBPASTAS"_s)});
        }
    }
    TRowSet Docs = DmBackup->LerDocsFiscais();
    for (Docs.First(); !Docs.Eof(); Docs.Next()) {
        if (Docs.AsFlag(u"ATIVO"_s) && !Docs.AsString(u"CAMINHO"_s).trimmed().isEmpty())
            D.PastasOrigem.append({Docs.AsString(u"CAMINHO"_s).trimmed(), true});
    }

    QStringList R;
    for (const TFalhaValidacao &F : ProblemasConfiguracao(D))
        R << F.Mensagem;

    // The filters of the folders, read as the run reads them.
    for (TRowSet &Pastas : PastasDosGrupos) {
        // First is needed because the loop above left the folders of active groups at their end.
        // Folders that are not active are checked as well.
        for (Pastas.First(); !Pastas.Eof(); Pastas.Next()) {
            QString Invalido;
            try {
                // The patterns themselves are not used: what counts is whether reading them throws
                // EErroArquivo. Other exceptions pass on to the caller.
                TListagemArquivos::PadroesDoFiltro(Pastas.AsString(u"FILTRO_EXTENSAO"_s), &Invalido);
            } catch (const EErroArquivo &) {
                R << u"Filtro inválido na pasta %1: %2"_s.arg(Pastas.AsString(u"CAMINHO"_s), Invalido);
            }
        }
    }
    return R;
}

// A switch is recognised at any position and in any letter case.
bool TLinhaComandoConfig::EhComando(const QStringList &AArgumentos)
{
    for (const QString &A : AArgumentos) {
        for (const QString &C : {u"/exportar-config"_s, u"/importar-config"_s, u"/verificar-config"_s}) {
            if (A.compare(C, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

int TLinhaComandoConfig::Executar(const QStringList &AArgumentos)
{
    TAcao Acao = TAcao::Nenhuma;
    QString Arquivo;
    bool ComSenhas = false;
    for (qsizetype I = 0; I < AArgumentos.size(); ++I) {
        const QString &A = AArgumentos[I];
        if (A.compare(u"--com-senhas"_s, Qt::CaseInsensitive) == 0) {
            ComSenhas = true;
        } else if (A.compare(u"/verificar-config"_s, Qt::CaseInsensitive) == 0) {
            Acao = TAcao::Verificar;
        } else if (A.compare(u"/exportar-config"_s, Qt::CaseInsensitive) == 0
                   || A.compare(u"/importar-config"_s, Qt::CaseInsensitive) == 0) {
            Acao = A.compare(u"/exportar-config"_s, Qt::CaseInsensitive) == 0 ? TAcao::Exportar : TAcao::Importar;
            // The file must stand directly after its switch. When the switch is the last argument,
            // Arquivo stays empty and the usage text follows.
            if (I + 1 < AArgumentos.size())
                Arquivo = AArgumentos[++I];
        }
    }
    if ((Acao == TAcao::Exportar || Acao == TAcao::Importar) && Arquivo.isEmpty()) {
        Erro(u"uso: lumivo-backup /exportar-config <arquivo.json> [--com-senhas]\n"
             u"     lumivo-backup /importar-config <arquivo.json>\n"
             u"     lumivo-backup /verificar-config"_s);
        return 2;
    }
    switch (Acao) {
    case TAcao::Exportar:
        return Exportar(Arquivo, ComSenhas);
    case TAcao::Importar:
        return Importar(Arquivo);
    case TAcao::Verificar:
        return Verificar();
    case TAcao::Nenhuma:
        break;
    }
    // Reached when no switch was found, which a caller that asked EhComando first has already
    // ruled out.
    return 2;
}
