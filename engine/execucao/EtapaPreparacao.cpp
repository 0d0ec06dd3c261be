/*
 * Settles the run's working folder and clears what earlier runs left there and in the
 * destinations. Executar begins with LimparSobras, which can also run alone; both get the folder
 * from PastaDeTrabalho, so a configured folder that cannot be created stops them with an exception
 * before anything is cleaned.
 */
#include "engine/execucao/EtapaPreparacao.h"

#include "engine/arquivos/SistemaArquivos.h"
#include "engine/destinos/Destino.h"
#include "engine/execucao/ContextoExecucao.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

QString PastaDeTrabalho(const TContextoExecucao &C)
{
    QString Pasta = C.Config.PastaTemp.trimmed();
    if (Pasta.isEmpty()) {
        // The default belongs to the user alone: the database copy and the
        // archives are readable by nobody else, and nobody else can plant
        // a link there.
        Pasta = TSistemaArquivos::PastaTrabalhoPadrao();
        TSistemaArquivos::PrepararPastaPrivada(Pasta);
        return Pasta;
    }
    // An existing folder is taken as it is; mkpath also creates missing parents.
    if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
        throw EErroArquivo(u"Não foi possível criar a pasta temporária: %1"_s.arg(Pasta));
    if (TSistemaArquivos::AbertaParaOutros(Pasta))
        C.Log(u"AVISO"_s, u"BACKUP"_s, u"A pasta temporária pode ser alterada por outros usuários (sem proteção): "_s + Pasta);
    return Pasta;
}

} // namespace

void TEtapaPreparacao::LimparSobras(TContextoExecucao &C)
{
    C.Diario.Definir(PastaDeTrabalho(C), C.Config.GbakBancoPath);
    QStringList PastasDestino;
    // Inactive destinations are listed too, unlike in Executar, and PastaLocal may add an empty
    // string.
    for (const TDestinoConfig &Linha : std::as_const(C.Config.Destinos))
        PastasDestino << TDestino::Criar(Linha, C.Config)->PastaLocal();
    C.Diario.LimparSobras(C.Ambiente(), PastasDestino);
}

void TEtapaPreparacao::Executar(TContextoExecucao &C)
{
    LimparSobras(C);
    for (const TDestinoConfig &Linha : std::as_const(C.Config.Destinos))
        if (Linha.Ativo)
            TDestino::Criar(Linha, C.Config)->LimparParciais(C.Ambiente());
}
