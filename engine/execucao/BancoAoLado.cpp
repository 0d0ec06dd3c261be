/*
 * Runs the database copy and then the dump on one worker thread, while the run's own thread asks
 * how far they are. The worker publishes two one-time announcements in a shared state: how the
 * copy may be read, and that its first bytes are final. AguardarCopia and AguardarInicio sleep on
 * these, while Aguardar waits for the whole worker. The dump's size and the copy's outcome travel
 * beside them as atomics.
 */
#include "engine/execucao/BancoAoLado.h"

#include "engine/banco/CopiaCongelada.h"
#include "engine/comum/AmbienteEtapa.h"
#include "util/ErroLumivo.h"
#include "util/Trabalhadores.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace Qt::StringLiterals;

// Leitura, InicioPronto and Erro are touched only under Mutex, and Mudou signals their changes.
// Tamanho and Fim are atomics because they are read without the lock.
struct TBancoAoLado::TEstado
{
    std::mutex Mutex;
    std::condition_variable Mudou;
    std::optional<TLeitura> Leitura;
    bool InicioPronto = false;
    std::optional<QString> Erro; // the copy's fix-up failed
    std::atomic<qint64> Tamanho{-1};
    std::atomic<TEtapaBanco::TFimCopia> Fim{TEtapaBanco::TFimCopia::Nenhuma};

    // The first value wins, so the closing notice of TAvisoFinal cannot replace what the worker
    // already announced.
    void DefinirLeitura(TLeitura ALeitura)
    {
        {
            const std::lock_guard<std::mutex> Trava(Mutex);
            if (!Leitura)
                Leitura = ALeitura;
        }
        Mudou.notify_all();
    }
    void DefinirInicio(std::optional<QString> AErro)
    {
        {
            const std::lock_guard<std::mutex> Trava(Mutex);
            if (!InicioPronto) {
                InicioPronto = true;
                Erro = std::move(AErro);
            }
        }
        Mudou.notify_all();
    }
};

namespace {

// Whatever way the worker leaves, the run's archive never waits in vain: a
// copy never announced was not made, a start never announced is not usable.
struct TAvisoFinal
{
    std::function<void()> Avisar;
    ~TAvisoFinal() { Avisar(); }
};

} // namespace

TBancoAoLado::TBancoAoLado(const TEtapaBanco::TCopiaBanco &ACopia, const TEtapaBanco::TChamadaGbak &AChamada,
                           bool AComGbak, bool ACongelar, const TAmbienteEtapa &AAmbiente)
    : FEstado(std::make_shared<TEstado>()), FGrupo(std::make_unique<TTrabalhadores>(u"GBak"_s))
{
    // The worker shares ownership of the state but holds AAmbiente by reference, so the
    // environment must outlive this object, whose destructor waits for the worker.
    FGrupo->Iniciar([E = FEstado, ACopia, AChamada, AComGbak, ACongelar, &AAmbiente] {
        // Declared before any work so that its destructor runs on every exit, an exception
        // included; after a normal end both announcements are already set and it changes nothing.
        TAvisoFinal Final;
        Final.Avisar = [&E] {
            E->DefinirLeitura(TLeitura::SemCopia);
            E->DefinirInicio(u"Cópia do banco não concluída."_s);
        };
        const TEtapaBanco::TFimCopia Fim = TEtapaBanco::FazerCopia(ACopia, AAmbiente);
        E->Fim.store(Fim);
        const bool Copiada = Fim == TEtapaBanco::TFimCopia::Copiada;
        if (!Copiada || !AComGbak || !AChamada.LeCopia) {
            // gbak leaves the copy alone (there is none, or a server dumps
            // the live database).
            E->DefinirLeitura(Copiada ? TLeitura::Livre : TLeitura::SemCopia);
            // Announced before the dump, since gbak does not touch the copy here and the archive
            // need not wait for it.
            E->DefinirInicio(std::nullopt);
            // After an interruption no dump is started and the size stays -1.
            if (Fim != TEtapaBanco::TFimCopia::Interrompida && AComGbak)
                E->Tamanho.store(TEtapaBanco::ExecutarDump(AChamada, Copiada, AAmbiente));
            return;
        }
        QString Motivo;
        const TCopiaCongelada::TEstado Estado = ACongelar
                                                    ? TCopiaCongelada::Congelar(ACopia.Alvo, ACopia.Erp, Motivo)
                                                    : TCopiaCongelada::TEstado::Normal;
        if (Estado != TCopiaCongelada::TEstado::Congelada && ACongelar)
            AAmbiente.Log(u"INFO"_s, u"BACKUP"_s, u"Cópia do banco será compactada depois do GBak."_s, Motivo);
        // Must come before the dump: a frozen copy is read while gbak runs, and a reader told
        // DepoisDoDump goes on to wait in Aguardar.
        E->DefinirLeitura(Estado == TCopiaCongelada::TEstado::Congelada ? TLeitura::Congelada
                                                                        : TLeitura::DepoisDoDump);
        E->Tamanho.store(TEtapaBanco::ExecutarDump(AChamada, true, AAmbiente));
        std::optional<QString> Erro;
        // Undoes every state but Normal, not just Congelada. Without ACongelar the state is Normal
        // and there is nothing to undo.
        if (Estado != TCopiaCongelada::TEstado::Normal) {
            QString Texto;
            if (!TCopiaCongelada::Descongelar(ACopia.Nbackup, ACopia.Alvo, ACopia.Erp, Texto))
                Erro = Texto;
        }
        E->DefinirInicio(Erro);
    });
}

TBancoAoLado::~TBancoAoLado()
{
    Aguardar();
}

TBancoAoLado::TLeitura TBancoAoLado::AguardarCopia()
{
    std::unique_lock<std::mutex> Trava(FEstado->Mutex);
    FEstado->Mudou.wait(Trava, [this] { return FEstado->Leitura.has_value(); });
    return *FEstado->Leitura;
}

void TBancoAoLado::AguardarInicio()
{
    std::unique_lock<std::mutex> Trava(FEstado->Mutex);
    FEstado->Mudou.wait(Trava, [this] { return FEstado->InicioPronto; });
    // Also returns quietly when no copy was made but the worker ended normally, so only
    // AguardarCopia tells whether there is a copy to read.
    if (FEstado->Erro)
        throw EErroArquivo(*FEstado->Erro);
}

qint64 TBancoAoLado::Aguardar()
{
    FGrupo->Aguardar(-1);
    return FEstado->Tamanho.load();
}

TEtapaBanco::TFimCopia TBancoAoLado::FimCopia() const
{
    return FEstado->Fim.load();
}

std::optional<QString> TBancoAoLado::ErroCopia() const
{
    const std::lock_guard<std::mutex> Trava(FEstado->Mutex);
    return FEstado->Erro;
}
