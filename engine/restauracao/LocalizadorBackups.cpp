/*
 * Builds destination objects from the configuration, asks each for its archives and merges the
 * answers into one list, newest first. Local folders and remote destinations go through the same
 * filter but are listed by separate calls, since remote listing can fail and be slow. An archive
 * found this way carries its destination number, which the fetch uses to get back to the right
 * destination.
 */
#include "engine/restauracao/LocalizadorBackups.h"

#include "engine/destinos/Destino.h"
#include "store/Configuracao.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

void OrdenarRecentesPrimeiro(QList<TArquivoBackup> &ALista)
{
    // Stable, so archives with equal dates keep the order of the configured destinations.
    std::stable_sort(ALista.begin(), ALista.end(),
                     [](const TArquivoBackup &A, const TArquivoBackup &B) { return A.Data > B.Data; });
}

// The active destinations whose kind offers its archives for restore, local
// folders (ALocais) or the others.
std::vector<std::unique_ptr<TDestino>> Procuraveis(const TConfiguracao &AConfig, bool ALocais)
{
    std::vector<std::unique_ptr<TDestino>> R;
    for (const TDestinoConfig &Linha : AConfig.Destinos) {
        if (!Linha.Ativo || !TTiposDestino::DoCodigo(Linha.Tipo).ListadoRestauracao)
            continue;
        auto D = TDestino::Criar(Linha, AConfig);
        // The inequality keeps a destination with a local folder when ALocais is true, and one
        // without when it is false.
        if (D->PastaLocal().isEmpty() != ALocais && D->PodeListar())
            R.push_back(std::move(D));
    }
    return R;
}

} // namespace

QDateTime TLocalizadorBackups::DataDoNome(const QString &ANome, bool *ABanco)
{
    return DataDoNomeBackup(ANome, ABanco);
}

QList<TArquivoBackup> TLocalizadorBackups::ProcurarEmDestinos(const TConfiguracao &AConfig)
{
    QList<TArquivoBackup> Lista;
    QStringList Vistas;
    for (const auto &D : Procuraveis(AConfig, true)) {
        // The canonical path is empty for a folder that does not exist, and equal for two paths
        // that reach the same folder through links.
        const QString Canonica = QFileInfo(D->PastaLocal()).canonicalFilePath();
        if (Canonica.isEmpty() || Vistas.contains(Canonica))
            continue;
        Vistas << Canonica;
        Lista << D->Listar();
    }
    OrdenarRecentesPrimeiro(Lista);
    return Lista;
}

bool TLocalizadorBackups::TemRemotos(const TConfiguracao &AConfig)
{
    return !Procuraveis(AConfig, false).empty();
}

QList<TArquivoBackup> TLocalizadorBackups::ProcurarRemotos(const TConfiguracao &AConfig, QStringList *AErros)
{
    QList<TArquivoBackup> Lista;
    QStringList Vistos;
    for (const auto &D : Procuraveis(AConfig, false)) {
        QList<TArquivoBackup> Achados;
        try {
            Achados = D->Listar();
        } catch (const std::exception &E) {
            // Without AErros the first failure ends the search; with it, Achados stays empty and
            // the next destination is tried.
            if (!AErros)
                throw;
            *AErros << u"Destino %1: %2"_s.arg(D->Numero()).arg(MensagemDaExcecao(E));
        }
        for (const TArquivoBackup &A : std::as_const(Achados)) {
            if (Vistos.contains(A.Caminho))
                continue;
            Vistos << A.Caminho;
            Lista << A;
        }
    }
    OrdenarRecentesPrimeiro(Lista);
    return Lista;
}

QString TLocalizadorBackups::Buscar(const TConfiguracao &AConfig, const TArquivoBackup &AArquivo, const QString &APasta)
{
    // Matched by number alone, so a destination switched off since the listing still serves its
    // archive.
    for (const TDestinoConfig &Linha : AConfig.Destinos)
        if (Linha.Numero == AArquivo.Destino)
            return TDestino::Criar(Linha, AConfig)->Buscar(AArquivo, APasta);
    if (!AArquivo.Nuvem)
        return AArquivo.Caminho;
    throw EErroLumivo(u"O destino de %1 não está mais configurado."_s.arg(AArquivo.Caminho));
}
