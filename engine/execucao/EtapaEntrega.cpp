#include "engine/execucao/EtapaEntrega.h"

#include "engine/arquivos/SistemaArquivos.h"
#include "engine/destinos/Destino.h"
#include "engine/execucao/ContextoExecucao.h"
#include "engine/execucao/EntregaAntecipada.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Why a destination is not served: its kind needs a path and has none (a
// warning, not counted), or its folder is the working folder (a failure) or
// a folder an earlier destination already got (a warning, not counted).
enum class TImpedimento { Nenhum, Ignorar, Falhar };

TImpedimento Impedimento(const TContextoExecucao &C, const TDestino &ADestino,
                         QList<std::pair<int, QString>> &APastasAtendidas)
{
    const int Numero = ADestino.Numero();
    const QString &Caminho = ADestino.Linha().Caminho;
    if (ADestino.UsaCaminho() && Caminho.isEmpty()) {
        C.Log(u"AVISO"_s, u"DESTINO"_s, u"Destino %1 ativo mas sem caminho configurado."_s.arg(Numero));
        return TImpedimento::Ignorar;
    }
    const QString Pasta = ADestino.PastaLocal();
    if (Pasta.isEmpty())
        return TImpedimento::Nenhum;
    // A folder that is the working folder would receive the archive onto
    // itself and lose it in the cleanup; a folder already served by an
    // earlier destination would only be written twice.
    if (TSistemaArquivos::MesmoArquivo(Pasta, C.Diario.Pasta()))
        return TImpedimento::Falhar;
    for (const auto &[N, Anterior] : std::as_const(APastasAtendidas)) {
        if (TSistemaArquivos::MesmoArquivo(Pasta, Anterior)) {
            C.Log(u"AVISO"_s, u"DESTINO"_s,
                  u"Destino %1 é a mesma pasta do destino %2 (ignorado): %3"_s.arg(Numero).arg(N).arg(Pasta));
            return TImpedimento::Ignorar;
        }
    }
    APastasAtendidas.append({Numero, Pasta});
    return TImpedimento::Nenhum;
}

} // namespace

bool TEtapaEntrega::Executar(TContextoExecucao &C, TEntregaAntecipada *AAntecipada)
{
    C.Resultados.DestinosOk.clear();
    C.Resultados.DestinosFalha.clear();
    C.Progresso(u"Copiando backup para os destinos configurados..."_s, 80);
    // The dump exists only inside its archive: without the archive (a dump
    // that failed, did not restore or read back damaged) nothing of the
    // database is delivered.
    const TArquivosEntrega Arquivos{C.ArquivoZip, C.ArquivoGbakZip, C.ArquivoGbakZip};
    const bool TemZipBanco = Arquivos.TemZipDoBanco();
    QList<std::pair<int, QString>> PastasAtendidas;
    for (const TDestinoConfig &Linha : std::as_const(C.Config.Destinos)) {
        if (!Linha.Ativo)
            continue;
        C.VerificarInterrupcao();
        std::unique_ptr<TDestino> Destino = AAntecipada ? AAntecipada->Tomar(Linha) : nullptr;
        const bool Antecipado = Destino != nullptr;
        if (!Antecipado)
            Destino = TDestino::Criar(Linha, C.Config);
        const int Numero = Destino->Numero();
        const TImpedimento Impedido = Impedimento(C, *Destino, PastasAtendidas);
        if (Impedido == TImpedimento::Ignorar)
            continue;
        C.Progresso(Destino->TextoProgresso(), 82);
        bool Ok = false;
        if (Impedido == TImpedimento::Falhar) {
            C.Log(u"ERRO"_s, u"DESTINO"_s, u"Destino %1 é a pasta temporária: %2"_s.arg(Numero).arg(Linha.Caminho));
        } else {
            if (!Antecipado)
                for (const QString &Parcial : Destino->Parciais(Arquivos))
                    C.Diario.RegistrarParcial(Parcial);
            Ok = Destino->Entregar(Arquivos, C.Ambiente()).Ok;
            for (const QString &E : Destino->Entregues())
                C.Diario.Entregue(E);
        }
        if (Ok) {
            C.Resultados.DestinosOk << Numero;
            C.Log(u"INFO"_s, u"DESTINO"_s, u"Destino %1: cópia/envio concluído."_s.arg(Numero));
            Destino->Podar(QFileInfo(C.ArquivoZip).fileName(), C.Ambiente());
        } else {
            C.Resultados.DestinosFalha << Numero;
            C.Log(u"ERRO"_s, u"DESTINO"_s, u"Destino %1: falha na cópia/envio."_s.arg(Numero));
        }
    }
    // The database archive goes after the last destination (on the other
    // paths the cleanup of the working files takes it).
    if (TemZipBanco) {
        if (!QFile::remove(C.ArquivoGbakZip) && QFileInfo::exists(C.ArquivoGbakZip))
            throw EErroArquivo(u"Não foi possível apagar o arquivo temporário %1"_s.arg(C.ArquivoGbakZip));
        C.ArquivoGbakZip.clear();
    }
    const qsizetype Ok = C.Resultados.DestinosOk.size(), Falhas = C.Resultados.DestinosFalha.size();
    if (Falhas == 0)
        C.Log(u"INFO"_s, u"DESTINO"_s, u"Todos os %1 destino(s) receberam o backup."_s.arg(Ok));
    else
        C.Log(u"AVISO"_s, u"DESTINO"_s, u"%1 destino(s) OK, %2 com falha."_s.arg(Ok).arg(Falhas));
    return Ok > 0;
}
