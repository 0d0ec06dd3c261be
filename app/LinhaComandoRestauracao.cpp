/*
 * Restores files or a database from an archive at the command line and turns the outcome into an
 * exit code. Executar hands the whole argument list, with the switch at index 0, to one of two
 * functions; each fills an options object, obtains the archive's password and leaves the work to
 * the restore engine. The engine's messages come back through Registrar, which divides them
 * between standard output and standard error.
 */
#include "app/LinhaComandoRestauracao.h"

#include "engine/restauracao/RestauracaoArquivos.h"
#include "engine/restauracao/RestauracaoBanco.h"
#include "engine/zip/ZipVerificador.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The exit codes promised in the header, so the values must stay. Wrong usage shares 2 with a
// restore that achieved nothing.
constexpr int KTudoRestaurado = 0;
constexpr int KParcial = 1;
constexpr int KNadaRestaurado = 2;

void Saida(const QString &ATexto)
{
    std::fprintf(stdout, "%s\n", ATexto.toUtf8().constData());
    std::fflush(stdout);
}

void Erro(const QString &ATexto)
{
    std::fprintf(stderr, "%s\n", ATexto.toUtf8().constData());
    std::fflush(stderr);
}

int Uso()
{
    Erro(u"Uso:\n"
         "  LumivoBackup /restaurar-arquivos <arquivo.zip> <pasta de destino> [<prefixo da entrada>]\n"
         "  LumivoBackup /restaurar-banco <LumivoGBak_....zip> <novo.fdb>"_s);
    return KNadaRestaurado;
}

// Callback for the messages of both restores. INFO goes to standard output without its level;
// other levels go to standard error with the level in front. The third argument is not used.
void Registrar(const QString &ANivel, const QString &AMensagem, const QString &)
{
    if (ANivel == u"INFO"_s)
        Saida(AMensagem);
    else
        Erro(ANivel + u": "_s + AMensagem);
}

// Typed on the terminal with the echo off; empty when the input is no terminal.
QString LerSenhaDoTerminal(const QString &AArquivo)
{
#ifdef Q_OS_WIN
    const HANDLE Entrada = GetStdHandle(STD_INPUT_HANDLE);
    DWORD Modo = 0;
    // GetConsoleMode fails on redirected input, which is how a pipe or a file is told from a
    // console; nothing is read from it then.
    if (!GetConsoleMode(Entrada, &Modo))
        return {};
    Erro(u"Senha de %1: "_s.arg(AArquivo));
    SetConsoleMode(Entrada, Modo & ~DWORD(ENABLE_ECHO_INPUT));
    std::string Linha;
    std::getline(std::cin, Linha);
    SetConsoleMode(Entrada, Modo);
#else
    termios Antes{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &Antes) != 0)
        return {};
    Erro(u"Senha de %1: "_s.arg(AArquivo));
    // The change is made on a copy, so that Antes can restore the terminal after the line is read.
    termios SemEco = Antes;
    SemEco.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &SemEco);
    std::string Linha;
    std::getline(std::cin, Linha);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &Antes);
#endif
    Erro(QString());
    return QString::fromStdString(Linha);
}

// The password of an encrypted archive: LUMIVO_SENHA_ARQUIVO, else typed on
// the terminal. Never an argument: every process list shows the arguments.
QString SenhaDoArquivo(const QString &AArquivo)
{
    // The variable wins without the archive being examined, and it is the way to supply a password
    // when there is no terminal.
    if (qEnvironmentVariableIsSet("LUMIVO_SENHA_ARQUIVO"))
        return qEnvironmentVariable("LUMIVO_SENHA_ARQUIVO");
    try {
        if (!TZipVerificador::Cifrado(AArquivo))
            return {};
    } catch (const std::exception &E) {
        // The restore itself reports an archive it cannot read.
        Erro(u"AVISO: "_s + MensagemDaExcecao(E));
        return {};
    }
    return LerSenhaDoTerminal(QFileInfo(AArquivo).fileName());
}

int RestaurarArquivos(const QStringList &A)
{
    // The switch itself counts: three arguments restore the whole archive, and a fourth limits the
    // restore to one prefix.
    if (A.size() < 3 || A.size() > 4)
        return Uso();
    TOpcoesRestauracao O;
    O.PastaDestino = A.at(2);
    if (A.size() == 4)
        O.Selecao = {A.at(3)};
    // An existing file is never replaced from the command line.
    O.AoConflito = [](const QString &) { return TConflitoRestauracao::ManterAmbos; };
    O.AoRegistrar = Registrar;
    QString Atual;
    // Progress may be reported repeatedly for one entry, so a line is printed only when the name
    // changes. Atual is captured by reference and has to outlive the Restaurar call.
    O.AoProgresso = [&Atual](const QString &AEntrada, qint64 AFeitos, qint64 ATotal) {
        if (AEntrada == Atual)
            return;
        Atual = AEntrada;
        Saida(u"[%1/%2] %3"_s.arg(TLumivoUtil::FormatarBytes(AFeitos), TLumivoUtil::FormatarBytes(ATotal), AEntrada));
    };
    O.Senha = SenhaDoArquivo(A.at(1));
    TResultadoRestauracao R;
    try {
        R = TRestauracaoArquivos::Restaurar(A.at(1), O);
    } catch (const std::exception &E) {
        Erro(MensagemDaExcecao(E));
        return KNadaRestaurado;
    }
    // The order of these tests matters. With 0 restored and 2 failed the result is
    // KNadaRestaurado; with 5 restored and 2 failed this test is passed over and the next gives
    // KParcial.
    if (R.Restaurados == 0 && (R.Recusados + R.Falhas) > 0)
        return KNadaRestaurado;
    if (R.Recusados + R.Falhas > 0)
        return KParcial;
    // All four counters are zero here, so no entry matched. Entries that were only ignored still
    // count as success.
    if (R.Restaurados == 0 && R.Ignorados == 0) {
        Erro(u"Nenhuma entrada do arquivo corresponde à seleção."_s);
        return KNadaRestaurado;
    }
    return KTudoRestaurado;
}

int RestaurarBanco(const QStringList &A)
{
    if (A.size() != 3)
        return Uso();
    TOpcoesRestauracaoBanco O;
    O.ArquivoZip = A.at(1);
    O.NovoBanco = A.at(2);
    // Without the program's database: gbak from the PATH and the credentials
    // gbak itself reads from ISC_USER / ISC_PASSWORD.
    O.Gbak = QStandardPaths::findExecutable(u"gbak"_s);
    // The bare name is handed on when the search finds nothing, so the command does not stop here.
    if (O.Gbak.isEmpty())
        O.Gbak = u"gbak"_s;
    O.Usuario = qEnvironmentVariable("ISC_USER");
    O.Senha = qEnvironmentVariable("ISC_PASSWORD");
    // The folder that holds the new database, made absolute: /dados/novo.fdb gives /dados.
    O.PastaTrabalho = QFileInfo(QDir(O.NovoBanco).absolutePath()).path();
    O.SenhaArquivo = SenhaDoArquivo(O.ArquivoZip);
    O.AoRegistrar = Registrar;
    const TResultadoRestauracaoBanco R = TRestauracaoBanco::Restaurar(O);
    // There is no partial result for a database: past the usage check, the code is 2 or 0.
    if (!R.Ok)
        return KNadaRestaurado;
    for (const auto &T : R.Tabelas)
        Saida(u"  %1: %2"_s.arg(T.first).arg(T.second));
    return KTudoRestaurado;
}

} // namespace

// Only the first argument counts, so a restore switch further along does not start a restore.
bool TLinhaComandoRestauracao::EhRestauracao(const QStringList &AArgumentos)
{
    return !AArgumentos.isEmpty() &&
           (AArgumentos.first().compare(u"/restaurar-arquivos"_s, Qt::CaseInsensitive) == 0 ||
            AArgumentos.first().compare(u"/restaurar-banco"_s, Qt::CaseInsensitive) == 0);
}

int TLinhaComandoRestauracao::Executar(const QStringList &AArgumentos)
{
    // Also covers an empty list, on which first() below would not be valid.
    if (!EhRestauracao(AArgumentos))
        return Uso();
    if (AArgumentos.first().compare(u"/restaurar-banco"_s, Qt::CaseInsensitive) == 0)
        return RestaurarBanco(AArgumentos);
    return RestaurarArquivos(AArgumentos);
}
