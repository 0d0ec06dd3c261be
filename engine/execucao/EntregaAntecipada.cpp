#include "engine/execucao/EntregaAntecipada.h"

#include "engine/arquivos/SistemaArquivos.h"
#include "engine/destinos/DestinoPasta.h"
#include "engine/execucao/ContextoExecucao.h"
#include "util/Trabalhadores.h"

#include <QStringList>

using namespace Qt::StringLiterals;

TEntregaAntecipada::TEntregaAntecipada(TContextoExecucao &C)
{
    // The dump exists only inside its archive.
    const TArquivosEntrega Arquivos{C.ArquivoZip, C.ArquivoGbakZip, C.ArquivoGbakZip};
    // The same folders the delivery serves: never the working folder, never
    // a folder an earlier destination already got.
    QStringList Pastas;
    QStringList Dispositivos;
    std::vector<std::vector<TDestinoPasta *>> PorDisco;
    for (const TDestinoConfig &Linha : std::as_const(C.Config.Destinos)) {
        if (!Linha.Ativo)
            continue;
        std::unique_ptr<TDestino> Destino = TDestino::Criar(Linha, C.Config);
        auto *Pasta = dynamic_cast<TDestinoPasta *>(Destino.get());
        const QString Caminho = Destino->PastaLocal();
        if (!Pasta || Caminho.isEmpty() || TSistemaArquivos::MesmoArquivo(Caminho, C.Diario.Pasta()))
            continue;
        bool Repetida = false;
        for (const QString &Anterior : std::as_const(Pastas))
            Repetida = Repetida || TSistemaArquivos::MesmoArquivo(Caminho, Anterior);
        if (Repetida)
            continue;
        Pastas << Caminho;
        for (const QString &Parcial : Destino->Parciais(Arquivos))
            C.Diario.RegistrarParcial(Parcial);
        // A disk that cannot be told shares the one group of the unknown.
        const QString Disco = TSistemaArquivos::Dispositivo(Caminho);
        qsizetype Grupo = Dispositivos.indexOf(Disco);
        if (Grupo < 0) {
            Grupo = Dispositivos.size();
            Dispositivos << Disco;
            PorDisco.emplace_back();
        }
        PorDisco[size_t(Grupo)].push_back(Pasta);
        FItens.push_back({Linha.Numero, std::move(Destino), size_t(Grupo)});
    }
    const std::atomic<bool> *Interrompido = &C.Interrompido();
    try {
        for (const std::vector<TDestinoPasta *> &Destinos : PorDisco) {
            FGrupos.push_back(std::make_unique<TTrabalhadores>(u"Entrega"_s));
            FGrupos.back()->Iniciar([Destinos, Arquivos, Interrompido, &PararCopias = FParar] {
                for (TDestinoPasta *Destino : Destinos) {
                    if (PararCopias.load() || Interrompido->load())
                        return;
                    Destino->Antecipar(Arquivos, Interrompido, PararCopias);
                }
            });
        }
    } catch (const std::exception &) {
        // No destructor runs for a half-built object: the copies already
        // started stop before their destinations go.
        Parar();
        throw;
    }
}

TEntregaAntecipada::~TEntregaAntecipada()
{
    // The destinations not taken are dropped only after their copies
    // stopped: each removes its own hidden copies.
    Parar();
}

void TEntregaAntecipada::Parar()
{
    FParar = true;
    for (const std::unique_ptr<TTrabalhadores> &Grupo : FGrupos)
        Grupo->Aguardar(-1);
}

std::unique_ptr<TDestino> TEntregaAntecipada::Tomar(const TDestinoConfig &ALinha)
{
    for (TItem &Item : FItens) {
        if (Item.Numero != ALinha.Numero || !Item.Destino)
            continue;
        FGrupos[Item.Grupo]->Aguardar(-1);
        return std::move(Item.Destino);
    }
    return nullptr;
}
