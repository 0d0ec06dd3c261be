#pragma once

#include <QString>
#include <atomic>

// Copies one file's content to another path, as fast as the platform allows,
// checking AInterromper between large blocks. Throws EErroArquivo with the
// system's error text. A target that turns out to be the source itself is
// refused before anything is written (never truncated).
class TCopiaArquivo
{
public:
    enum class TModo {
        Substituir,   // the target is created or replaced
        Novo          // the target must not exist (no link followed); created owner-only
    };

    enum class TDisco {
        Gravado, // on the disk when the call returns: an archive delivered
        Cache    // may stay in the system's cache: a working copy that lives
                 // for the run only, whose flush would just hold the caller up
    };

    // Returns false when AInterromper (or AParar, a caller's own stop) was
    // set before the copy ended (the target is then incomplete and must be
    // removed by the caller).
    static bool Copiar(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper = nullptr,
                       TModo AModo = TModo::Substituir, const std::atomic<bool> *AParar = nullptr,
                       TDisco ADisco = TDisco::Gravado);
};
