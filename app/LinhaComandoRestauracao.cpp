#include "app/LinhaComandoRestauracao.h"

#include "engine/restauracao/RestauracaoArquivos.h"
#include "engine/restauracao/RestauracaoBanco.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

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

void Registrar(const QString &ANivel, const QString &AMensagem, const QString &)
{
    if (ANivel == u"INFO"_s)
        Saida(AMensagem);
    else
        Erro(ANivel + u": "_s + AMensagem);
}

int RestaurarArquivos(const QStringList &A)
{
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
    O.AoProgresso = [&Atual](const QString &AEntrada, qint64 AFeitos, qint64 ATotal) {
        if (AEntrada == Atual)
            return;
        Atual = AEntrada;
        Saida(u"[%1/%2] %3"_s.arg(TLumivoUtil::FormatarBytes(AFeitos), TLumivoUtil::FormatarBytes(ATotal), AEntrada));
    };
    TResultadoRestauracao R;
    try {
        R = TRestauracaoArquivos::Restaurar(A.at(1), O);
    } catch (const std::exception &E) {
        Erro(MensagemDaExcecao(E));
        return KNadaRestaurado;
    }
    if (R.Restaurados == 0 && (R.Recusados + R.Falhas) > 0)
        return KNadaRestaurado;
    if (R.Recusados + R.Falhas > 0)
        return KParcial;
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
    if (O.Gbak.isEmpty())
        O.Gbak = u"gbak"_s;
    O.Usuario = qEnvironmentVariable("ISC_USER");
    O.Senha = qEnvironmentVariable("ISC_PASSWORD");
    O.PastaTrabalho = QFileInfo(QDir(O.NovoBanco).absolutePath()).path();
    O.AoRegistrar = Registrar;
    const TResultadoRestauracaoBanco R = TRestauracaoBanco::Restaurar(O);
    if (!R.Ok)
        return KNadaRestaurado;
    for (const auto &T : R.Tabelas)
        Saida(u"  %1: %2"_s.arg(T.first).arg(T.second));
    return KTudoRestaurado;
}

} // namespace

bool TLinhaComandoRestauracao::EhRestauracao(const QStringList &AArgumentos)
{
    return !AArgumentos.isEmpty() &&
           (AArgumentos.first().compare(u"/restaurar-arquivos"_s, Qt::CaseInsensitive) == 0 ||
            AArgumentos.first().compare(u"/restaurar-banco"_s, Qt::CaseInsensitive) == 0);
}

int TLinhaComandoRestauracao::Executar(const QStringList &AArgumentos)
{
    if (!EhRestauracao(AArgumentos))
        return Uso();
    if (AArgumentos.first().compare(u"/restaurar-banco"_s, Qt::CaseInsensitive) == 0)
        return RestaurarBanco(AArgumentos);
    return RestaurarArquivos(AArgumentos);
}
