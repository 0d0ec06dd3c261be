#pragma once

#include "engine/execucao/EtapaBanco.h"

#include <QString>
#include <memory>
#include <optional>

class TAmbienteEtapa;
class TTrabalhadores;

// The database copy and then the dump, on a worker thread beside the folder
// archive. The run's archive asks when and how it may read the copy: at once
// when gbak does not read it (a server dumps the live database); while gbak
// runs when the copy could be frozen for the dump (all but its first bytes,
// which are final after the fix-up that follows the dump); otherwise after
// the dump. Whoever leaves the run, normally or by an exception, waits for
// the worker first: the copy is deleted only after gbak let go of it (an
// interruption has already ended gbak).
class TBancoAoLado
{
public:
    enum class TLeitura
    {
        SemCopia,     // no copy was made
        Livre,        // the copy is final: read it now
        Congelada,    // read it now, its first bytes after AguardarInicio
        DepoisDoDump, // read it after Aguardar (when CopiaUtilizavel)
    };

    // ACongelar: the copy may be frozen for the dump (nbackup is there and
    // the archive can take an entry whose first bytes come last).
    TBancoAoLado(const TEtapaBanco::TCopiaBanco &ACopia, const TEtapaBanco::TChamadaGbak &AChamada, bool AComGbak,
                 bool ACongelar, const TAmbienteEtapa &AAmbiente);
    ~TBancoAoLado();
    TBancoAoLado(const TBancoAoLado &) = delete;
    TBancoAoLado &operator=(const TBancoAoLado &) = delete;

    // Waits until the copy was made or given up.
    TLeitura AguardarCopia();
    // Waits until the copy's first bytes are final; throws EErroArquivo when
    // the copy ended unusable (its fix-up failed).
    void AguardarInicio();
    // Waits for the worker's end; the dump's size, -1 when it was not made.
    qint64 Aguardar();
    TEtapaBanco::TFimCopia FimCopia() const;
    // After Aguardar: why the copy is not usable (its fix-up failed), or
    // nothing.
    std::optional<QString> ErroCopia() const;

private:
    struct TEstado;
    std::shared_ptr<TEstado> FEstado;
    std::unique_ptr<TTrabalhadores> FGrupo;
};
