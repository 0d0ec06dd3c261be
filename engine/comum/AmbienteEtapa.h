#pragma once

#include "util/ErroLumivo.h"

#include <QString>
#include <atomic>
#include <functional>

struct TResultadoProcesso;

// Raised at the engine's checkpoints once the program asked the run to stop.
class EBackupInterrompido : public EErroLumivo
{
public:
    EBackupInterrompido()
        : EErroLumivo(u"Backup interrompido: o programa foi encerrado durante a execução."_s,
                      u"EBackupInterrompido"_s) {}
};

// What a stage or a destination gets from the run it works for: the run's
// event log, its progress bar and its stop flag.
class TAmbienteEtapa
{
public:
    using TFuncaoLog = std::function<void(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                                          const QString &ADetalhe)>;
    using TFuncaoProgresso = std::function<void(const QString &AMensagem, int AProgresso)>;

    TAmbienteEtapa(TFuncaoLog ALog, TFuncaoProgresso AProgresso, const std::atomic<bool> *AInterrompido)
        : FLog(std::move(ALog)), FProgresso(std::move(AProgresso)), FInterrompido(AInterrompido) {}

    void Log(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
             const QString &ADetalhe = QString()) const
    {
        if (FLog)
            FLog(ANivel, ACategoria, AMensagem, ADetalhe);
    }
    // A milestone: the bar moves and the event log gets the text.
    void Progresso(const QString &AMensagem, int AProgresso) const
    {
        if (FProgresso)
            FProgresso(AMensagem, AProgresso);
    }
    const std::atomic<bool> *Interrompido() const { return FInterrompido; }
    // Throws EBackupInterrompido once the run was asked to stop.
    void VerificarInterrupcao() const
    {
        if (FInterrompido && FInterrompido->load())
            throw EBackupInterrompido();
    }
    // Judges an outside program's end: logs a failed start, a time-out or a
    // non-zero exit code under ACategoria and answers whether it succeeded;
    // an interruption throws.
    bool ProcessoConcluido(const TResultadoProcesso &AResultado, const QString &ACategoria,
                           const QString &AFalhaInicio, const QString &ATempoEsgotado,
                           const QString &AFormatoCodigo) const;

private:
    TFuncaoLog FLog;
    TFuncaoProgresso FProgresso;
    const std::atomic<bool> *FInterrompido = nullptr;
};

// APasta + "/" + ANome, without doubling a separator already there.
QString JuntarCaminho(const QString &APasta, const QString &ANome);
